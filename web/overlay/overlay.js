// The caption overlay: one caption view fed by the core's events, plus the
// edit mode in which the user moves and resizes the window.

import { installPageErrorHooks } from "/shared/page-errors.js";
import { invoke, listen, windowOp } from "/lib/ipc.js";
import { CaptionView, SAMPLE_LINE } from "/caption/view.js";

installPageErrorHooks("overlay");

const SAMPLE_MS = 4000;
const CLEAR_AFTER_STOP_MS = 4000;

const view = new CaptionView(document.getElementById("captions"), {}, document.getElementById("view"));
let tagLang = "ru";
let editing = false;
let sampleTimer = 0;

function onlySampleOrNothing() {
  return view.items.size === 0 || (view.items.size === 1 && view.items.has(SAMPLE_LINE.id));
}

function dropSample() {
  view.remove(SAMPLE_LINE.id, true);
}

function applyEdit(on) {
  editing = Boolean(on);
  document.body.classList.toggle("edit", editing);
  if (editing && view.items.size === 0) view.push(SAMPLE_LINE);
  if (!editing) dropSample();
}

// A settings change with nothing real on screen shows the sample line for a
// moment, so the user sees the new look over the game.
function onSettings(settings) {
  view.set(settings);
  if (editing || !onlySampleOrNothing()) return;
  view.push(SAMPLE_LINE);
  clearTimeout(sampleTimer);
  sampleTimer = setTimeout(() => view.remove(SAMPLE_LINE.id), SAMPLE_MS);
}

function onListen(payload) {
  if (payload?.on) return;
  setTimeout(() => {
    if (view.items.size > 0 && !editing) view.clear();
  }, CLEAR_AFTER_STOP_MS);
}

const state = await invoke("get_state");
view.set(state.settings);
tagLang = state.settings?.lang ?? "ru";
applyEdit(state.edit);

await Promise.all([
  listen("settings", ({ payload }) => onSettings(payload)),
  listen("language", ({ payload }) => { tagLang = payload; }),
  listen("caption", ({ payload }) => { dropSample(); view.push(payload); }),
  listen("translation", ({ payload }) => { dropSample(); view.translated(payload); }),
  listen("sound", ({ payload }) => { dropSample(); view.pushTag(payload, tagLang); }),
  listen("edit", ({ payload }) => applyEdit(payload)),
  listen("listen", ({ payload }) => onListen(payload)),
]);

document.getElementById("done").addEventListener("click", () => {
  invoke("set_edit", { on: false });
});

for (const grip of document.querySelectorAll(".grip")) {
  grip.addEventListener("mousedown", (event) => {
    if (event.button !== 0) return;
    // The frame around the grip is a move region; this press must resize.
    event.preventDefault();
    event.stopPropagation();
    windowOp("start_resize_dragging", { direction: grip.dataset.dir });
  });
}

document.documentElement.dataset.ready = "true";
