// The page frame: window buttons, background embers, the away state and tabs.

import { windowOp } from "/lib/ipc.js";
import { $ } from "./page.js";
import { TABS, emberParams } from "./logic.js";

const EMBER_COUNT = 26;

// Inside the program the shell draws the embers over the page (its own
// layer costs a few pixels per step, where each step of the page's embers
// repaints the page around them). The page then keeps its own hidden, and
// tells the shell their colours, whether they may move, and where its
// panels lie, so that an ember is dimmed behind glass and hidden behind an
// opaque panel as it would be behind the page.
const shellEmbers = globalThis.webkit?.messageHandlers?.embers ?? null;
const COVERS = "#tabs, #net, .group, .glass, .seg, #sources, .steps li, .primary, .secondary, .sample-stage, .scene";
const SCROLLERS = "#controls, #stage";
// The accent colours change over 1.1 s with the tab; the shell follows them
// for a little longer than that.
const TONES_FOLLOW_MS = 1200;

export function bindWindowButtons() {
  $("win-min").addEventListener("click", () => windowOp("minimize"));
  $("win-close").addEventListener("click", () => windowOp("close"));
}

export function createEmbers() {
  const holder = $("embers");
  for (let n = 0; n < EMBER_COUNT; n++) {
    const p = emberParams(n);
    const ember = document.createElement("span");
    ember.className = "ember";
    ember.dataset.tone = String(p.tone);
    ember.style.width = `${p.size}px`;
    ember.style.height = `${p.size}px`;
    ember.style.left = `${p.left}%`;
    ember.style.animationDuration = `${p.duration}s`;
    ember.style.animationDelay = `${p.delay}s`;
    ember.style.setProperty("--dx", `${p.dx}px`);
    holder.appendChild(ember);
  }
  if (shellEmbers) {
    document.documentElement.classList.add("shell-embers");
    watchLayout();
  }
}

// The numbers of a computed colour ("rgb(200, 255, 61)", "rgba(22, 19, 34, 0.58)",
// "transparent").
function colourNumbers(text) {
  return text === "transparent" ? [0, 0, 0, 0] : (String(text).match(/-?[\d.]+/g) ?? []).map(Number);
}

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function channels(text) {
  const n = colourNumbers(text);
  return n.length >= 3 ? n.slice(0, 3).map((v) => clamp(Math.round(v), 0, 255)) : [0, 0, 0];
}

function alphaOf(text) {
  return clamp(colourNumbers(text)[3] ?? 1, 0, 1);
}

const round = (v) => Math.round(v * 10) / 10;

function covers() {
  const out = [];
  for (const el of document.querySelectorAll(COVERS)) {
    const r = el.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) continue;
    const style = getComputedStyle(el);
    const show = style.backgroundImage !== "none" ? 0 : 1 - alphaOf(style.backgroundColor);
    if (show >= 1) continue;
    // What a scrolling column hides of a panel covers nothing.
    const clip = el.closest(SCROLLERS)?.getBoundingClientRect();
    const x0 = Math.max(r.left, clip?.left ?? -Infinity), y0 = Math.max(r.top, clip?.top ?? -Infinity);
    const x1 = Math.min(r.right, clip?.right ?? Infinity), y1 = Math.min(r.bottom, clip?.bottom ?? Infinity);
    if (x1 <= x0 || y1 <= y0) continue;
    out.push([round(x0), round(y0), round(x1 - x0), round(y1 - y0), Math.round(show * 1000) / 1000]);
  }
  return out;
}

let sentScene = "";

function tellShell() {
  if (!shellEmbers) return;
  const root = getComputedStyle(document.documentElement);
  const message = {
    run: motionAllowed(),
    // Without motion the page's embers are not seen at all.
    hidden: reducedMotion.matches,
    tones: ["--c1", "--c2", "--c3"].map((name) => channels(root.getPropertyValue(name))),
    covers: document.hidden ? [] : covers(),
  };
  const scene = JSON.stringify(message);
  if (scene === sentScene) return;
  sentScene = scene;
  // A refusal reaches the page's error hooks as an unhandled rejection.
  shellEmbers.postMessage(message).catch((error) => {
    sentScene = "";
    throw error;
  });
}

let tellQueued = false;

// Once the current task is over, with the layout it leaves: waiting for the
// next animation frame would draw one more frame of its own.
function tellShellSoon() {
  if (tellQueued) return;
  tellQueued = true;
  queueMicrotask(() => {
    tellQueued = false;
    tellShell();
  });
}

// The captions inside the previews change every few hundred milliseconds and
// move no panel: their stages keep their place unless their own size changes.
const inCaptions = (record) => record.target.closest?.(".auro-view");

// Panels move with scrolling, tabs, cards that come and go, and the window's size.
function watchLayout() {
  for (const scroller of document.querySelectorAll(SCROLLERS)) {
    scroller.addEventListener("scroll", tellShellSoon, { passive: true });
  }
  window.addEventListener("resize", tellShellSoon);
  document.addEventListener("animationend", tellShellSoon);
  document.addEventListener("transitionend", tellShellSoon);
  new MutationObserver((records) => {
    if (!records.every(inCaptions)) tellShellSoon();
  }).observe(document.body, {
    subtree: true, childList: true, attributes: true, attributeFilter: ["class", "hidden", "style"],
  });
}

let tonesUntil = 0;

function followTones() {
  tellShell();
  if (performance.now() < tonesUntil) requestAnimationFrame(followTones);
}

// Where nothing draws on a GPU, each frame of the background repaints most
// of the window in software: at the display's rate the embers alone would
// keep a core busy. So the endless decorations stay paused in the style
// sheet, and one painter moves them all together a few times a second.
const FRAME_MS = 125;
const STEPPED = new Set(["rise", "sheen", "shine", "pulse", "eq"]);
export const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
let painter = 0;
let shownMs = 0;
let lastTick = 0;

// The glows drift a few pixels a second with edges hundreds of pixels soft,
// so a step every four seconds looks no different from a smooth drift; each
// of their steps repaints the whole window, the outlined sample included.
const GLOW_STEP_MS = 4000;
let glowsAt = -Infinity;

function paintFrame() {
  const now = performance.now();
  shownMs += now - lastTick;
  lastTick = now;
  const glows = shownMs - glowsAt >= GLOW_STEP_MS;
  if (glows) glowsAt = shownMs;
  for (const animation of document.getAnimations()) {
    if (animation.animationName === "drift" ? glows : STEPPED.has(animation.animationName)) {
      animation.currentTime = shownMs;
    }
  }
}

function motionAllowed() {
  return !reducedMotion.matches && !document.documentElement.classList.contains("is-away");
}

function updatePainter() {
  const run = motionAllowed();
  tellShell();
  if (run && !painter) {
    lastTick = performance.now();
    painter = setInterval(paintFrame, FRAME_MS);
  } else if (!run && painter) {
    clearInterval(painter);
    painter = 0;
  }
}

// Animations pause while the window is in the background, so that Auro
// costs the game nothing it does not need.
export function setupAwayState() {
  const update = () => {
    document.documentElement.classList.toggle("is-away", !document.hasFocus() || document.hidden);
    updatePainter();
  };
  window.addEventListener("focus", update);
  window.addEventListener("blur", update);
  document.addEventListener("visibilitychange", update);
  reducedMotion.addEventListener("change", updatePainter);
  update();
}

let currentTab = "listen";

export function showTab(tab) {
  const previous = TABS.indexOf(currentTab);
  const next = TABS.indexOf(tab);
  currentTab = tab;
  document.documentElement.dataset.tab = tab;
  $("pill").style.transform = `translateX(${Math.max(0, next) * 100}%)`;
  for (const button of document.querySelectorAll("#tabs .tab")) {
    button.classList.toggle("is-on", button.dataset.tab === tab);
  }
  for (const group of document.querySelectorAll("[data-pane]")) {
    const on = group.dataset.pane === tab;
    group.classList.toggle("is-on", on);
    group.classList.toggle("from-left", on && next < previous);
  }
  $("controls").scrollTop = 0;
  if (shellEmbers) {
    const following = performance.now() < tonesUntil;
    tonesUntil = performance.now() + TONES_FOLLOW_MS;
    if (!following) requestAnimationFrame(followTones);
  }
}

export function bindTabs() {
  for (const button of document.querySelectorAll("#tabs .tab")) {
    button.addEventListener("click", () => showTab(button.dataset.tab));
  }
  showTab("listen");
}
