// The stage column's previews and transcript: the full-size sample with its
// scripted phrase, the scaled screen with the overlay drawn where it lies, the
// demo button and the list of everything said.

import { invoke } from "/lib/ipc.js";
import { CaptionView, SAMPLE_LINE, soundLabel } from "/caption/view.js";
import { reducedMotion } from "./frame.js";
import { $, page } from "./page.js";
import {
  SAMPLE_TICKS, SAMPLE_TICK_MS, atEnd, clockText, previewRect, sampleGreeting, sampleHeight, sampleSettings,
  sampleStep,
} from "./preview-logic.js";

const PLACEHOLDER_MS = 1500;
const GREETING_ID = 1;
// The tick whose line stands still under reduced motion: the finished phrase
// without the laughter tag. From there the script goes on at its start.
const STILL_TICK = SAMPLE_TICKS - 1;

let preview = null;
let sample = null;
let sampleTick = 0;
let sampleFloor = 0;
let floorSize = null;
let overlayRect = null;
const rows = new Map();

// ---- renderers

export function buildPreviews(snapshot) {
  overlayRect = snapshot.settings?.overlay_rect ?? null;
  preview = new CaptionView($("preview"), page.settings, $("preview-view"));
  sample = new CaptionView($("sample"), sampleSettings(page.settings), $("sample-view"));
  pushGreeting();
  followMotion();
  reducedMotion.addEventListener("change", followMotion);
  fitSample();
  followSampleHeight();
  setInterval(nextSampleTick, SAMPLE_TICK_MS);
  setInterval(() => {
    if (preview.items.size === 0) preview.push(SAMPLE_LINE);
  }, PLACEHOLDER_MS);
}

// Both renderers follow the working settings at once.
export function redrawPreviews() {
  preview.set(page.settings);
  sample.set(sampleSettings(page.settings));
  // The still phrase's spoken-text line follows the settings as a step would.
  if (reducedMotion.matches) pushSampleStep();
  fitSample();
}

export function pushGreeting() {
  sample.push({ id: GREETING_ID, text: sampleGreeting(page.settings.names), final: true });
}

// The sample holds still while the window is in the background or hidden:
// nobody watches it then, and each of its steps repaints outlined text. It
// holds still too where the desktop asks for reduced motion, showing its
// finished phrase.
function nextSampleTick() {
  if (reducedMotion.matches || document.documentElement.classList.contains("is-away")) return;
  sampleTick = (sampleTick + 1) % SAMPLE_TICKS;
  pushSampleStep();
}

function pushSampleStep() {
  for (const caption of sampleStep(sampleTick, page.settings)) sample.push(caption);
}

function followMotion() {
  if (!reducedMotion.matches) return;
  sampleTick = STILL_TICK;
  pushSampleStep();
}

let fitStage = () => {};

export function fitSample() {
  const height = sampleHeight(page.settings.size);
  document.querySelector(".sample-stage").style.minHeight = `min(46vh, ${height}px)`;
  // Another caption size is the user's own change, which the stage follows
  // both ways; the script's lines alone only ever make it taller.
  if (floorSize !== null && floorSize !== height) {
    sampleFloor = 0;
    fitStage();
  }
  floorSize = height;
}

// The stage is as tall as the tallest its lines have been since the page
// opened or the caption size last changed (within its minimum and maximum):
// the script's second line wraps and unwraps every cycle, and a stage that
// followed it down would move the screen preview, the demo button and the
// transcript under the pointer. The height is set from here: laid out on its
// own (`contain: strict`), a line that changes inside it every 420 ms
// repaints the stage alone rather than the whole column around it. Its
// maximum stays in the style sheet, so a smaller window still caps it.
function followSampleHeight() {
  const stage = document.querySelector(".sample-stage");
  const lines = $("sample-view");
  fitStage = () => {
    const style = getComputedStyle(stage);
    sampleFloor = Math.max(sampleFloor,
      Math.ceil(lines.offsetHeight + parseFloat(style.paddingTop) + parseFloat(style.paddingBottom)));
    const height = `${sampleFloor}px`;
    if (stage.style.height !== height) stage.style.height = height;
  };
  new ResizeObserver(() => fitStage()).observe(lines);
  fitStage();
}

// ---- screen preview

export function setupScreen() {
  $("screen").style.setProperty("--screen-ar", String(screen.width / screen.height));
  new ResizeObserver(() => placePreview()).observe($("screen"));
  placePreview();
}

// Draws the overlay at its place; a given rectangle becomes the known one.
export function placePreview(rect) {
  if (rect) overlayRect = rect;
  const k = $("screen").offsetWidth / screen.width;
  const r = previewRect(overlayRect, screen.width, screen.height, window.devicePixelRatio);
  const box = $("preview-overlay");
  // Unscaled size, so that lines break as they do on the real overlay.
  box.style.width = `${r.w}px`;
  box.style.height = `${r.h}px`;
  box.style.transform = `translate(${r.x * k}px, ${r.y * k}px) scale(${k})`;
}

export function bindDemo() {
  $("demo").addEventListener("click", () => invoke("demo"));
}

// ---- live events

export function onCaption(caption) {
  preview.remove(SAMPLE_LINE.id, true);
  preview.push(caption);
  logCaption(caption);
}

export function onSound(key) {
  if (!page.settings.soundTags) return;
  preview.remove(SAMPLE_LINE.id, true);
  preview.pushTag(key, page.lang);
  // Sounds have no id of their own; two in one millisecond share a row.
  logCaption({ id: `sound-${Date.now()}`, text: `[${soundLabel(key, page.lang)}]`, final: true });
}

// ---- transcript

export function logCaption(caption) {
  const list = $("log");
  const id = caption.id;
  if (caption.final === true && !caption.text) {
    rows.get(id)?.remove();
    rows.delete(id);
  } else {
    let row = rows.get(id);
    const fresh = !row;
    if (fresh) {
      row = document.createElement("li");
      const time = document.createElement("time");
      time.textContent = clockText(new Date());
      row.append(time, document.createElement("span"));
      rows.set(id, row);
    }
    row.lastChild.textContent = caption.text == null ? "" : String(caption.text);
    row.classList.toggle("draft", caption.final !== true);
    if (fresh) {
      // Measured before the row goes in: a reader at the end follows it.
      const follow = atEnd(list.scrollHeight, list.scrollTop, list.clientHeight);
      list.appendChild(row);
      if (follow) list.scrollTop = list.scrollHeight;
    }
  }
  $("log-empty").hidden = rows.size > 0;
}

export function bindTranscript() {
  $("log-clear").addEventListener("click", () => {
    $("log").replaceChildren();
    rows.clear();
    $("log-empty").hidden = false;
  });
}
