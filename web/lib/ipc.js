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
//
// A command whose name begins with "plugin:" is the framework's; the core
// refuses it with "Command <name> not allowed by ACL" unless the calling
// window holds the permission. Window operations are the commands
// "plugin:window|<op>" on the page's own window.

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

// Operations on the page's own window: "minimize", "close", "start_dragging",
// "internal_toggle_maximize", "start_resize_dragging" ({direction: "SouthEast"}).
export function windowOp(op, args = {}) {
  return send({ kind: "window", op, args });
}

// The application's version text, "0.1.16".
export function getVersion() {
  return invoke("plugin:app|version");
}

// A newer version that the updater found. `version` is the new version;
// `currentVersion`, `date` and `body` (release notes) come from the update
// manifest. `rid` names the updater's record of it in the core.
export class Update {
  constructor(found) {
    this.rid = found.rid;
    this.currentVersion = found.currentVersion;
    this.version = found.version;
    this.date = found.date;
    this.body = found.body;
  }

  // Downloads the package, has its signature checked and installs it.
  // `onEvent` receives the progress in order: {event: "Started", data:
  // {contentLength}} (contentLength absent when the server does not say),
  // {event: "Progress", data: {chunkLength}} per chunk, {event: "Finished"}.
  // Resolves once installed; rejects with the updater's error text.
  async downloadAndInstall(onEvent = () => {}) {
    // The core sends every progress event before its answer.
    const stop = await listen("updater-progress", ({ payload }) => onEvent(payload));
    try {
      await invoke("plugin:updater|download_and_install", { rid: this.rid });
    } finally {
      stop();
    }
  }
}

// Why this copy of Auro cannot update itself (its folder may not be changed
// by this user, or its file system cannot swap two folders), as a check that
// the user asked for learns it: `reason` is the updater's text.
export class UpdateRefused extends Error {
  constructor(reason) {
    super(reason);
    this.name = "UpdateRefused";
    this.reason = reason;
  }
}

// Asks the updater whether a newer version is published: an Update, or null.
// Rejects with the error text when the manifest cannot be fetched or read.
// While an earlier refusal still holds, nothing is fetched and the check
// rejects with its text; a `manual` check (the user asked for it) rejects
// with an UpdateRefused instead, so that the reason can be shown.
export async function checkUpdate(manual = false) {
  const found = await invoke("plugin:updater|check", manual ? { manual: true } : {});
  if (found && Object.hasOwn(found, "refused")) throw new UpdateRefused(String(found.refused));
  return found ? new Update(found) : null;
}

// Replaces the running program with a fresh start of the installed version;
// rejects with the error text when that cannot be done.
export function relaunch() {
  return invoke("plugin:process|restart");
}

// Drag regions. An element with the attribute data-auro-drag-region moves the
// window on a left press and toggles maximisation on a double click. The value
// "" or "true" counts presses on the element itself only, "deep" presses
// anywhere inside it, "false" blocks dragging; a clickable element without the
// attribute blocks it too.
const DRAG_ATTRIBUTE = "data-auro-drag-region";
const CLICKABLE = "button, a, input, select, textarea, label, summary, option, [contenteditable]";
const INTERACTIVE_ROLES = new Set([
  "button", "checkbox", "link", "menuitem", "menuitemcheckbox", "menuitemradio", "option",
  "radio", "scrollbar", "searchbox", "slider", "spinbutton", "switch", "tab", "textbox",
  "combobox", "listbox", "treeitem",
]);

function isClickable(el) {
  if (el.matches(CLICKABLE)) return true;
  const role = el.getAttribute("role");
  if (role && INTERACTIVE_ROLES.has(role)) return true;
  const tabIndex = el.getAttribute("tabindex");
  return tabIndex !== null && Number(tabIndex) >= 0;
}

export function isDragTarget(target) {
  for (let el = target; el instanceof Element; el = el.parentElement) {
    if (el.hasAttribute(DRAG_ATTRIBUTE)) {
      const value = el.getAttribute(DRAG_ATTRIBUTE);
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === target;
      return false;
    }
    if (isClickable(el)) return false;
  }
  return false;
}

document.addEventListener("mousedown", (e) => {
  if (e.button !== 0 || !isDragTarget(e.target)) return;
  e.preventDefault();
  const op = e.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
  windowOp(op).catch((err) => console.error(err));
});

// A listener's error is reported as the page's own uncaught error would be:
// the window's "error" event, which the page's error hooks send on to the
// core. Reported, not thrown, so one broken listener does not starve the
// others.
function reportListenerError(error) {
  if (typeof window.reportError === "function") {
    window.reportError(error);
  } else {
    setTimeout(() => { throw error; });
  }
}

window.__auroDispatch = (event, payload) => {
  for (const handler of [...(listeners.get(event) ?? [])]) {
    try {
      handler(payload);
    } catch (e) {
      reportListenerError(e);
    }
  }
};
