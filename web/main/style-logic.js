// Pure rules of the caption-style, translation and window tabs, kept free of
// the DOM so that they can be tested directly.

import { DEFAULT_SETTINGS } from "../caption/settings.js";

// The caption keys, in the order in which they are saved.
export const CAPTION_KEYS = Object.freeze(Object.keys(DEFAULT_SETTINGS));

// Exactly the caption keys of the working settings; other keys (`lang`,
// `overlay_rect` and the rest) belong to the core and are never sent back.
export function settingsToSave(settings) {
  const saved = {};
  for (const key of CAPTION_KEYS) saved[key] = settings[key];
  return saved;
}

// The text a slider's output shows. `output` holds the output's data
// attributes: `zero` (text for the number 0), `percent` (present or not) and
// `unit` (written after the value).
export function outputText(value, output) {
  if (output.zero !== undefined && value === 0) return output.zero;
  if (output.percent !== undefined) return `${Math.round(value * 100)}%`;
  return `${value}${output.unit ?? ""}`;
}

// How much of a slider's track is filled, as a CSS percentage.
export function sliderFill(value, min, max) {
  return `${((value - min) / (max - min)) * 100}%`;
}

// A swatch row compares colours in lower case, so "#FFFFFF" presses white.
export function swatchValue(value) {
  return String(value).toLowerCase();
}

// What the translation tab shows for a mode: elements that only matter while
// translating, and those that only matter for the server.
export function translationVisibility(mode) {
  return { whenTranslate: mode !== "off", cloudOnly: mode === "cloud" };
}
