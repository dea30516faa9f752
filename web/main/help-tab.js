// The help tab: the feedback form, the switch for automatic error reports,
// and the footer with the version, the way to the form and the diagnostics
// copy. The core does all the sending; the page collects, checks and shows.

import { getVersion, invoke } from "/lib/ipc.js";
import { $, page } from "./page.js";
import { showTab } from "./frame.js";

const MIN_MESSAGE = 3;
const FOCUS_AFTER_MS = 400;
const REPORT_NOTE_MS = 8000;

let category = "problem";

function drawCategory() {
  for (const button of $("fb-category").querySelectorAll("button")) {
    button.setAttribute("aria-pressed", String(button.dataset.value === category));
  }
}

function setStatus(text, tone = "") {
  const status = $("fb-status");
  status.classList.toggle("warn", tone === "warn");
  status.classList.toggle("ok", tone === "ok");
  status.textContent = text;
}

async function sendFeedback() {
  const message = $("fb-message").value.trim();
  $("fb-status").classList.remove("warn", "ok");
  if (message.length < MIN_MESSAGE) {
    setStatus("Напишите хотя бы пару слов.", "warn");
    return;
  }
  const send = $("fb-send");
  send.disabled = true;
  setStatus("Отправляю…");
  try {
    const ticket = await invoke("send_feedback", {
      category,
      message,
      contact: $("fb-contact").value.trim(),
      attach: $("fb-attach").checked,
    });
    setStatus(`Отправлено, спасибо! Номер обращения: ${ticket}.`, "ok");
    $("fb-message").value = "";
  } catch (error) {
    // The message stays, so the user can send it again.
    setStatus(`Не отправилось: ${error}.`, "warn");
  } finally {
    send.disabled = false;
  }
}

// The clipboard is written while the click is still being handled, with the
// text to follow: a write that waited for the core's answer first would no
// longer count as the user's own act, and WebKit refuses it.
async function copyReport() {
  const done = $("report-done");
  // Each click empties the note 8 s after itself, also a later click's note.
  setTimeout(() => { done.textContent = ""; }, REPORT_NOTE_MS);
  let failure = null;
  const text = invoke("diag_report").then(
    (report) => new Blob([String(report)], { type: "text/plain" }),
    (error) => {
      failure = error;
      throw error;
    });
  // The failure is shown below, whether or not the clipboard got to it.
  text.catch(() => {});
  try {
    await navigator.clipboard.write([new ClipboardItem({ "text/plain": text })]);
    done.textContent = "Скопировано. Отправьте этот текст тому, кто помогает с Auro.";
  } catch (error) {
    done.textContent = `Не получилось скопировать: ${failure ?? error}`;
  }
}

export function bindHelpTab() {
  drawCategory();
  $("fb-category").addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (!button || !$("fb-category").contains(button)) return;
    category = button.dataset.value;
    drawCategory();
    $("fb-attach").checked = category === "problem";
  });
  $("fb-send").addEventListener("click", sendFeedback);

  // Missing means reports are allowed, as the core reads it.
  const sendErrors = $("send-errors");
  sendErrors.checked = page.settings.send_errors !== false;
  sendErrors.addEventListener("change", () => {
    invoke("save_settings", { settings: { send_errors: sendErrors.checked } });
  });

  $("to-support").addEventListener("click", () => {
    showTab("help");
    setTimeout(() => $("fb-message").focus({ preventScroll: true }), FOCUS_AFTER_MS);
  });
  $("report").addEventListener("click", copyReport);
}

// The product name stays alone when the version cannot be had.
export async function showVersion() {
  try {
    $("app-version").textContent = `Auro ${await getVersion()}`;
  } catch {
    // "Auro" as written in the page.
  }
}
