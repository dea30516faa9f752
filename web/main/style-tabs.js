// The caption-style and translation tabs: every bound control, the one way a
// control changes a setting, and the names field.
//
// A control is bound to a settings key by its data-key attribute: sliders
// (range inputs, with an output whose data-for names the key), switches
// (check boxes), segmented controls (.seg; data-number marks numeric values)
// and swatch rows (.swatches, with one colour picker in a .custom label).

import { invoke } from "/lib/ipc.js";
import { $, page } from "./page.js";
import { outputText, settingsToSave, sliderFill, swatchValue, translationVisibility } from "./style-logic.js";
import { renderTranslationCard } from "./cards.js";
import { pushGreeting, redrawPreviews } from "./previews.js";

const SAVE_MS = 60;
const NAMES_MS = 250;

let saveTimer = 0;
let namesTimer = 0;

const bound = (selector) => $("controls").querySelectorAll(selector);

// The working settings change at once; the core hears of it once the
// changes stop, so a slider drag is saved once.
export function setSetting(key, value) {
  page.settings = { ...page.settings, [key]: value };
  redrawPreviews();
  syncControls();
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    invoke("save_settings", { settings: settingsToSave(page.settings) });
  }, SAVE_MS);
}

export function syncControls() {
  const s = page.settings;
  for (const slider of bound('input[type="range"][data-key]')) {
    const value = s[slider.dataset.key];
    slider.value = String(value);
    slider.style.setProperty("--fill", sliderFill(value, Number(slider.min), Number(slider.max)));
    const output = $("controls").querySelector(`output[data-for="${slider.dataset.key}"]`);
    if (output) output.textContent = outputText(value, output.dataset);
  }
  for (const box of bound('input[type="checkbox"][data-key]')) {
    box.checked = Boolean(s[box.dataset.key]);
  }
  for (const seg of bound(".seg[data-key]")) {
    const value = String(s[seg.dataset.key]);
    for (const button of seg.querySelectorAll("button")) {
      button.setAttribute("aria-pressed", String(button.dataset.value === value));
    }
  }
  for (const row of bound(".swatches[data-key]")) {
    const value = swatchValue(s[row.dataset.key]);
    let matched = false;
    for (const button of row.querySelectorAll("button")) {
      const on = button.dataset.value === value;
      button.setAttribute("aria-pressed", String(on));
      matched ||= on;
    }
    row.querySelector(".custom").classList.toggle("on", !matched);
    row.querySelector('input[type="color"]').value = value;
  }
  const shown = translationVisibility(s.translate);
  for (const el of bound("[data-when-translate], [data-cloud-only]")) {
    el.hidden = (el.hasAttribute("data-when-translate") && !shown.whenTranslate) ||
      (el.hasAttribute("data-cloud-only") && !shown.cloudOnly);
  }
  renderTranslationCard();
}

export function bindControls() {
  for (const slider of bound('input[type="range"][data-key]')) {
    slider.addEventListener("input", () => setSetting(slider.dataset.key, Number(slider.value)));
  }
  for (const box of bound('input[type="checkbox"][data-key]')) {
    box.addEventListener("change", () => setSetting(box.dataset.key, box.checked));
  }
  for (const seg of bound(".seg[data-key]")) {
    seg.addEventListener("click", (event) => {
      const button = event.target.closest("button");
      if (!button || !seg.contains(button)) return;
      const raw = button.dataset.value;
      setSetting(seg.dataset.key, seg.hasAttribute("data-number") ? Number(raw) : raw);
    });
  }
  for (const row of bound(".swatches[data-key]")) {
    row.addEventListener("click", (event) => {
      const button = event.target.closest("button");
      if (button && row.contains(button)) setSetting(row.dataset.key, button.dataset.value);
    });
    const picker = row.querySelector('input[type="color"]');
    picker.addEventListener("input", () => setSetting(row.dataset.key, picker.value));
  }
  syncControls();
}

// Typing waits for a pause, so the previews and the core follow whole names.
export function bindNames() {
  const field = $("names");
  field.value = page.settings.names == null ? "" : String(page.settings.names);
  field.addEventListener("input", () => {
    clearTimeout(namesTimer);
    namesTimer = setTimeout(() => {
      setSetting("names", field.value);
      pushGreeting();
    }, NAMES_MS);
  });
}
