// The page frame: window buttons, background embers, the away state and tabs.

import { windowOp } from "/lib/ipc.js";
import { $ } from "./page.js";
import { TABS, emberParams } from "./logic.js";

const EMBER_COUNT = 26;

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
}

// Where nothing draws on a GPU, each frame of the background repaints most
// of the window in software: at the display's rate the embers alone would
// keep a core busy. So the endless decorations stay paused in the style
// sheet, and one painter moves them all together a few times a second.
const FRAME_MS = 125;
const STEPPED = new Set(["drift", "rise", "sheen", "shine", "pulse", "eq"]);
const reducedMotion = window.matchMedia("(prefers-reduced-motion: reduce)");
let painter = 0;
let shownMs = 0;
let lastTick = 0;

function paintFrame() {
  const now = performance.now();
  shownMs += now - lastTick;
  lastTick = now;
  for (const animation of document.getAnimations()) {
    if (STEPPED.has(animation.animationName)) animation.currentTime = shownMs;
  }
}

function updatePainter() {
  const run = !reducedMotion.matches && !document.documentElement.classList.contains("is-away");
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
}

export function bindTabs() {
  for (const button of document.querySelectorAll("#tabs .tab")) {
    button.addEventListener("click", () => showTab(button.dataset.tab));
  }
  showTab("listen");
}
