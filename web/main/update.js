// Updates, as the main page drives them: a check at start and every hour, a
// version found within the first 90 s installed at once, a later one offered
// in the banner and in the notice window, and the install with its progress.

import { UpdateRefused, checkUpdate, emit, invoke, listen, relaunch } from "/lib/ipc.js";
import { INSTALLING_TEXT, NOTHING_TO_INSTALL_TEXT, downloadText, failureText } from "/shared/update-texts.js";
import { $ } from "./page.js";

// Measured on the page's own clock, which starts with the navigation.
const INSTALL_AT_ONCE_MS = 90_000;
const CHECK_EVERY_MS = 3_600_000;

// The update handle of the first check that found one; kept until reload.
let known = null;
let installing = false;

function setStatus(text) {
  $("update-check-status").textContent = text;
}

function knownText(version) {
  return `Есть версия ${version}, нажмите «Обновить» вверху`;
}

function showBanner(text) {
  $("update-text").textContent = text;
  $("update").hidden = false;
}

// The banner's text, also sent to the notice window.
function report(text) {
  $("update-text").textContent = text;
  emit("update-progress", text).catch(() => {});
}

export async function checkForUpdate(manual = false) {
  if (known) {
    if (manual) setStatus(knownText(known.version));
    return;
  }
  if (manual) setStatus("Проверяю…");
  let update;
  try {
    update = await checkUpdate(manual);
  } catch (error) {
    // A refusal is named only when asked for: it was shown once already.
    if (manual && error instanceof UpdateRefused) setStatus(`Не удалось проверить: ${error.reason}`);
    else if (manual) setStatus("Не удалось проверить: нет связи с сайтом");
    return;
  }
  if (!update) {
    if (manual) setStatus("У вас последняя версия");
    return;
  }
  // The hourly check and the button can both be waiting for an answer; only
  // the first to find the update acts on it.
  if (known) {
    if (manual) setStatus(knownText(known.version));
    return;
  }
  known = update;
  if (performance.now() < INSTALL_AT_ONCE_MS) {
    showBanner(`Обновляю Auro до версии ${update.version}…`);
    installUpdate(update);
    return;
  }
  showBanner(`Вышла новая версия Auro ${update.version}`);
  if (manual) setStatus(knownText(update.version));
  invoke("update_available", { version: update.version }).catch(() => {});
}

export async function installUpdate(update) {
  // One install at a time: a click or an "update-now" while one runs is
  // ignored, not a second download.
  if (installing) return;
  installing = true;
  const go = $("update-go");
  go.disabled = true;
  let received = 0;
  let total = 0;
  try {
    await update.downloadAndInstall((progress) => {
      switch (progress?.event) {
        case "Started":
          total = progress.data?.contentLength ?? 0;
          break;
        case "Progress":
          received += progress.data?.chunkLength ?? 0;
          report(downloadText(received, total));
          break;
        case "Finished":
          report(INSTALLING_TEXT);
          break;
        default:
          break;
      }
    });
    await relaunch();
  } catch (error) {
    const text = failureText(error);
    $("update-text").textContent = text;
    invoke("report_error", { kind: "update", message: String(error) }).catch(() => {});
    report(text);
    go.disabled = false;
    installing = false;
  }
}

function installKnown() {
  if (known) installUpdate(known);
}

// The notice's "Обновить": without a known update the notice is told so,
// or it would wait for progress that never comes.
function onUpdateNow() {
  if (known) installUpdate(known);
  else emit("update-progress", NOTHING_TO_INSTALL_TEXT).catch(() => {});
}

// The last step of the page's start: the first check (not waited for), the
// hourly schedule, the buttons, and the notice's "Обновить".
export function startUpdates() {
  $("update-go").addEventListener("click", installKnown);
  $("update-check").addEventListener("click", () => checkForUpdate(true));
  checkForUpdate();
  setInterval(() => checkForUpdate(), CHECK_EVERY_MS);
  listen("update-now", onUpdateNow);
}
