// The window tab: the overlay's visibility, moving and resetting it, and
// autostart; what closing the window does; plus the old-system banner of the
// stage column.
//
// The page changes the overlay only through the core and draws what the core
// confirms: the move button follows the `edit` event, whoever switched edit
// mode (this button, the hotkey or the overlay's own "Готово").

import { invoke } from "/lib/ipc.js";
import { $, page } from "./page.js";
import { placePreview } from "./previews.js";

let editing = false;

// Without a tray host there is no icon to come back by, and closing the
// window quits the program.
const CLOSE_KEEPS_RUNNING =
  "Если закрыть это окно, субтитры продолжат работать. Auro останется в трее возле часов, оттуда же его можно выключить.";
const CLOSE_QUITS =
  "Если закрыть это окно, Auro выключится и субтитры пропадут. Чтобы субтитры продолжали работать, сверните окно.";

function drawMoveButton() {
  const button = $("edit");
  button.classList.toggle("on", editing);
  button.textContent = editing ? "Готово" : "Переместить";
}

// The rectangle the core holds now; without one the preview keeps the one
// it knows.
async function refreshOverlayRect() {
  const snapshot = await invoke("get_state");
  placePreview(snapshot?.settings?.overlay_rect ?? null);
  // A tray host may have come or gone since the page loaded.
  if (snapshot) drawCloseNote(snapshot);
}

export function bindWindowTab(snapshot) {
  editing = snapshot.edit === true;
  drawMoveButton();
  $("edit").addEventListener("click", () => invoke("set_edit", { on: !editing }));
  $("reset-pos").addEventListener("click", async () => {
    await invoke("reset_overlay");
    await refreshOverlayRect();
  });

  const visible = $("overlay-visible");
  visible.checked = page.settings.overlay_visible !== false;
  visible.addEventListener("change", () => invoke("set_overlay_visible", { visible: visible.checked }));

  const autostart = $("autostart");
  autostart.addEventListener("change", async () => {
    const wanted = autostart.checked;
    try {
      await invoke("set_autostart", { on: wanted });
    } catch {
      // The switch goes back to what is in effect; the page shows no error.
      autostart.checked = !wanted;
    }
  });
}

export function onEdit(on) {
  editing = on === true;
  drawMoveButton();
  if (!editing) refreshOverlayRect();
}

export function onOverlayVisible(visible) {
  $("overlay-visible").checked = visible === true;
}

export function drawAutostart(snapshot) {
  $("autostart").checked = snapshot.autostart !== false;
}

export function drawCloseNote(snapshot) {
  $("close-note").textContent = snapshot.tray_host === false ? CLOSE_QUITS : CLOSE_KEEPS_RUNNING;
}

// A tray host came or went after the snapshot was taken (at sign-in the panel
// often starts after Auro). The snapshot keeps the newer answer, so the start
// draws that one if it has not drawn the note yet.
export function onTrayHost(present) {
  page.snapshot.tray_host = present;
  drawCloseNote(page.snapshot);
}

export function drawOldSystemBanner(snapshot) {
  $("old-windows").hidden = snapshot.windows_ok !== false;
}
