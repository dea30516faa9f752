// The listening tab: speech language, the source list, the Listen button with
// its note, the level meter, the no-audio hint and the status pill.

import { invoke } from "/lib/ipc.js";
import { $, page, setText } from "./page.js";
import {
  ALL_DEVICES, METER_HOT_FROM, METER_SEGMENTS, autoPickName, chosenSource, litSegments,
} from "./logic.js";
import { renderOnboarding, renderTranslationCard, saveFlags } from "./cards.js";

const REFRESH_MS = 3000;
const HINT_MS = 2000;
const HINT_AFTER_MS = 20000;
const HEARD_LEVEL = 0.02;
const METER_DROP_MS = 400;

export function currentSource() {
  return chosenSource(page.chosenName, page.programs, page.devices);
}

// ---- language

export function drawLanguage() {
  for (const button of $("lang").querySelectorAll("button")) {
    button.setAttribute("aria-pressed", String(button.dataset.value === page.lang));
  }
  page.settings = { ...page.settings, lang: page.lang };
  renderTranslationCard();
}

export function bindLanguage() {
  $("lang").addEventListener("click", (event) => {
    const button = event.target.closest("button");
    if (!button || button.dataset.value === page.lang) return;
    invoke("set_language", { lang: button.dataset.value });
  });
}

// The core confirms a switch; the new engine must load before Listen works.
export function onLanguage(lang) {
  page.lang = lang;
  drawLanguage();
  page.engineReady = false;
  renderListenButton();
}

// ---- sources

export async function refreshSources() {
  let programs = [];
  let devices = [];
  try {
    [programs, devices] = await Promise.all([invoke("list_sources"), invoke("list_devices")]);
  } catch {
    programs = [];
    devices = [];
  }
  page.programs = Array.isArray(programs) ? programs : [];
  page.devices = Array.isArray(devices) ? devices : [];
  autoPickSource();
  renderSources();
  renderListenButton();
}

export function startRefreshTimer() {
  setInterval(() => {
    if (!page.listening && document.visibilityState === "visible") refreshSources();
  }, REFRESH_MS);
}

function autoPickSource() {
  if (page.chosenName != null || page.listening || page.waiting) return;
  page.chosenName = autoPickName(page.programs);
}

function sourceRow(key, name) {
  const row = document.createElement("div");
  row.className = "source";
  row.setAttribute("role", "option");
  row.tabIndex = 0;
  row.dataset.key = key;
  row.setAttribute("aria-selected", String(name === page.chosenName));
  const pick = document.createElement("span");
  pick.className = "pick";
  const label = document.createElement("span");
  label.className = "name";
  label.textContent = name;
  const state = document.createElement("span");
  state.className = "state";
  row.append(pick, label, state);
  const choose = () => {
    page.chosenName = name;
    renderSources();
    renderListenButton();
  };
  row.addEventListener("click", choose);
  row.addEventListener("keydown", (event) => {
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      choose();
    }
  });
  return { row, state };
}

function textRow(className, text) {
  const row = document.createElement("div");
  row.className = className;
  row.textContent = text;
  return row;
}

// What the list shows now. The list is asked for every 3 s and is mostly the
// same: rebuilt anyway, it would lay out and repaint both columns each time
// and take the keyboard focus away from the row that has it.
let shownSources = "";

export function renderSources() {
  const list = $("sources");
  const shown = JSON.stringify([page.programs, page.devices, page.chosenName]);
  if (shown === shownSources && list.childElementCount > 0) return;
  shownSources = shown;
  const rows = [];
  if (page.programs.length === 0) {
    rows.push(textRow("empty-row",
      "Программы со звуком не найдены. Запустите Discord или Steam и нажмите «Обновить список»."));
  }
  for (const program of page.programs) {
    const { row, state } = sourceRow(`app:${program.name}`, program.name);
    if (program.playing) {
      state.classList.add("playing");
      const eq = document.createElement("span");
      eq.className = "eq";
      for (let i = 0; i < 3; i++) eq.appendChild(document.createElement("i"));
      state.append(eq, "есть звук");
    } else {
      state.textContent = "тихо";
    }
    rows.push(row);
  }
  rows.push(textRow("group-row", "Или устройство, куда выводится звук"));
  for (const device of page.devices) {
    const { row, state } = sourceRow(`device:${device.id}`, device.name);
    if (device.default) state.textContent = "по умолчанию";
    rows.push(row);
  }
  rows.push(sourceRow(ALL_DEVICES.key, ALL_DEVICES.name).row);
  list.replaceChildren(...rows);
}

export function bindRefresh() {
  $("refresh").addEventListener("click", () => refreshSources());
}

// ---- Listen button, note and pill

export function renderNetPill() {
  const net = $("net");
  const text = $("net-text");
  if (page.listening) {
    net.dataset.tone = "ok";
    setText(text, `Слушаю: ${page.listening.name}`);
  } else if (page.waiting) {
    net.dataset.tone = "wait";
    setText(text, `Жду ${page.waiting}`);
  } else {
    net.dataset.tone = "idle";
    setText(text, "Не слушает");
  }
}

export function renderListenButton() {
  const button = $("listen");
  const note = $("listen-note");
  if (page.listening || page.waiting) {
    setText(button, "Остановить");
    button.classList.add("stop");
    button.disabled = false;
    note.classList.remove("warn");
    setText(note, page.listening
      ? `Слушаю: ${page.listening.name}`
      : `${page.waiting} закрыт. Субтитры включатся сами, когда он снова запустится.`);
  } else {
    const source = currentSource();
    setText(button, "Слушать");
    button.classList.remove("stop");
    button.disabled = !(page.engineReady && source);
    if (!note.classList.contains("warn")) {
      if (!page.engineReady) setText(note, "Сначала нужна модель распознавания, она справа.");
      else if (!source) setText(note, "Выберите, кого слушать.");
      else setText(note, "");
    }
  }
  renderOnboarding();
  renderNetPill();
}

export function bindListen() {
  $("listen").addEventListener("click", async () => {
    const note = $("listen-note");
    note.classList.remove("warn");
    if (page.listening || page.waiting) {
      invoke("stop_listening");
      return;
    }
    const source = currentSource();
    if (!source) return;
    try {
      await invoke("start_listening", { target: source.target, name: source.name, exe: source.exe ?? null });
    } catch (error) {
      note.classList.add("warn");
      note.textContent = String(error);
      renderListenButton();
    }
  });
}

export function onListen(payload) {
  page.listening = payload?.on ? payload : null;
  page.waiting = payload?.waiting ?? null;
  if (page.listening) {
    page.chosenName = payload.name;
    page.everListened = true;
    saveFlags();
  }
  page.heard = false;
  page.lastListenAt = performance.now();
  const note = $("listen-note");
  if (!payload?.on && payload?.reason) {
    note.classList.add("warn");
    note.textContent = String(payload.reason);
  } else {
    note.classList.remove("warn");
  }
  renderListenButton();
  if (!page.listening) refreshSources();
}

export function startHintTimer() {
  setInterval(() => {
    const note = $("listen-note");
    if (!page.listening || page.heard || note.classList.contains("warn")) return;
    if (performance.now() - page.lastListenAt <= HINT_AFTER_MS) return;
    note.textContent =
      `Слушаю: ${page.listening.name}. Звука пока нет: субтитры появятся, когда кто-нибудь заговорит.`;
  }, HINT_MS);
}

// ---- level meter

let meterDrop = 0;

export function buildMeter() {
  const meter = $("meter");
  const segments = [];
  for (let k = 0; k < METER_SEGMENTS; k++) {
    const segment = document.createElement("i");
    segment.className = "seg-led";
    segments.push(segment);
  }
  meter.replaceChildren(...segments);
}

export function showLevel(level) {
  if (level > HEARD_LEVEL && page.listening && !page.heard) {
    page.heard = true;
    renderListenButton();
  }
  drawMeter(litSegments(level));
  // The meter falls to nothing when levels stop; the drop itself does not
  // re-arm, so an idle page wakes no timer.
  clearTimeout(meterDrop);
  meterDrop = setTimeout(() => drawMeter(litSegments(0)), METER_DROP_MS);
}

function drawMeter(lit) {
  const segments = $("meter").children;
  for (let k = 0; k < segments.length; k++) {
    segments[k].classList.toggle("lit", k < lit);
    segments[k].classList.toggle("hot", k < lit && k >= METER_HOT_FROM);
  }
}
