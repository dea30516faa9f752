// The page side of the bridge to the core. Pages import only this module to
// talk to the core; nothing else in a page knows how messages travel.
//
// Transport: window.webkit.messageHandlers.auro.postMessage(message) returns a
// Promise of the core's reply. The core delivers events by calling
// window.__auroDispatch(event, payload).
//
// Messages:
//   {kind: "invoke", cmd, args}          -> {ok: value} | {err: text}
//   {kind: "emit", event, payload, to?}  -> {ok: null}   (to: a window label)
//   {kind: "window", op, args}           -> {ok: value} | {err: text}

const listeners = new Map(); // event name -> Set of handlers

function transport() {
  const handler = window.webkit?.messageHandlers?.auro;
  if (!handler) throw new Error("IPC is not available on this page");
  return handler;
}

async function send(message) {
  const reply = await transport().postMessage(message);
  const answer = typeof reply === "string" ? JSON.parse(reply) : reply;
  if (answer && Object.hasOwn(answer, "err")) throw answer.err;
  return answer ? answer.ok : undefined;
}

// Calls a core command; resolves with its value, rejects with its error text.
export function invoke(cmd, args = {}) {
  return send({ kind: "invoke", cmd, args });
}

// Subscribes to an event; resolves with a function that unsubscribes.
export async function listen(event, handler) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const wrapped = (payload) => handler({ event, payload });
  listeners.get(event).add(wrapped);
  return () => unlisten(event, wrapped);
}

function unlisten(event, wrapped) {
  listeners.get(event)?.delete(wrapped);
}

// Sends an event through the core to every window, or to one label.
export function emit(event, payload = null, to = undefined) {
  const message = { kind: "emit", event, payload };
  if (to !== undefined) message.to = to;
  return send(message);
}

// Operations on the page's own window (show, hide, setFocus, startDragging, ...).
export function windowOp(op, args = {}) {
  return send({ kind: "window", op, args });
}

window.__auroDispatch = (event, payload) => {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (e) {
      // One broken listener must not starve the others.
      console.error(e);
    }
  }
};
