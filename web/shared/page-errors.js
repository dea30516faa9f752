// Reports a page's own script errors to the core, which logs them and decides
// whether to send them. Installed first, so errors of the page's start are
// caught too.

import { invoke } from "/lib/ipc.js";

export function rejectionText(reason) {
  if (reason instanceof Error) return `${reason.name}: ${reason.message}`;
  if (typeof reason === "string") return reason;
  return String(reason);
}

function report(kind, message) {
  // A report that cannot be delivered must not raise another report.
  try {
    invoke("report_error", { kind, message }).catch(() => {});
  } catch {
    // The bridge itself is missing; nothing more can be done.
  }
}

// kind: "main" or "overlay".
export function installPageErrorHooks(kind) {
  window.addEventListener("error", (event) => {
    report(kind, `${event.message} at ${event.filename}:${event.lineno}`);
  });
  window.addEventListener("unhandledrejection", (event) => {
    report(kind, rejectionText(event.reason));
  });
}
