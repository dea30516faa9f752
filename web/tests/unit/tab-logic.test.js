import { test } from "node:test";
import assert from "node:assert/strict";

import { DEFAULT_SETTINGS } from "../../caption/settings.js";
import { outputText, settingsToSave, sliderFill, swatchValue, translationVisibility } from "../../main/style-logic.js";
import {
  atEnd, clockText, previewRect, sampleGreeting, sampleHeight, sampleSettings, sampleStep,
} from "../../main/preview-logic.js";

test("settingsToSave keeps exactly the caption keys, in their order", () => {
  const working = { lang: "en", overlay_rect: { x: 0 }, send_errors: false, ...DEFAULT_SETTINGS, size: 60, color: "#FFFFFF" };
  const saved = settingsToSave(working);
  assert.deepEqual(Object.keys(saved), [
    "font", "size", "weight", "color", "outline", "bgColor", "bgOpacity", "lines", "fade", "align", "drafts",
    "caps", "mode", "signSpeed", "signStyle", "soundTags", "names", "translate", "translateTo", "game", "showOriginal",
  ]);
  assert.equal(saved.size, 60);
  assert.equal(saved.color, "#FFFFFF");
});

test("slider outputs and fills", () => {
  const cases = [
    [0, { zero: "никогда", unit: " с" }, "никогда"],
    [12, { zero: "никогда", unit: " с" }, "12 с"],
    [0.35, { percent: "" }, "35%"],
    [0, { percent: "" }, "0%"],
    [34, { unit: " px" }, "34 px"],
    [600, {}, "600"],
    ["0", { zero: "никогда", unit: " с" }, "0 с"],
  ];
  for (const [value, output, want] of cases) assert.equal(outputText(value, output), want, `${value}`);
  assert.equal(sliderFill(34, 16, 96), "22.5%");
  assert.equal(sliderFill(0, 0, 30), "0%");
  assert.equal(sliderFill(1, 0, 1), "100%");
});

test("swatch values and translation visibility", () => {
  assert.equal(swatchValue("#FFF27A"), "#fff27a");
  assert.deepEqual(translationVisibility("off"), { whenTranslate: false, cloudOnly: false });
  assert.deepEqual(translationVisibility("cloud"), { whenTranslate: true, cloudOnly: true });
  assert.deepEqual(translationVisibility("local"), { whenTranslate: true, cloudOnly: false });
});

test("sample greeting, settings and stage height", () => {
  const cases = [
    ["", "Привет! Слышишь меня? Заходи в голосовой канал."],
    [null, "Привет! Слышишь меня? Заходи в голосовой канал."],
    [" , Саша", "Привет! Слышишь меня? Заходи в голосовой канал."],
    ["Саша, Санёк", "Привет, Саша! Слышишь меня? Заходи в канал."],
    ["  xXSashaXx ; Саша", "Привет, xXSashaXx! Слышишь меня? Заходи в канал."],
  ];
  for (const [names, want] of cases) assert.equal(sampleGreeting(names), want, String(names));
  assert.deepEqual(sampleSettings({ ...DEFAULT_SETTINGS, fade: 5, lines: 4, lang: "en" }),
    { ...DEFAULT_SETTINGS, fade: 0, lines: 2, mode: "text", lang: "en" });
  assert.equal(sampleHeight(34), 147);
  assert.equal(sampleHeight(0), 147);
  assert.equal(sampleHeight(undefined), 147);
  assert.equal(sampleHeight(96), 353);
});

test("the sample's twelve-tick cycle", () => {
  const spoken = "EN · im going mid, cover me on the right";
  const phrase = "Я иду на центральную линию, прикрой меня справа.";
  const s = { ...DEFAULT_SETTINGS, translate: "cloud", showOriginal: true, soundTags: true };
  const texts = [];
  for (let q = 0; q < 12; q++) texts.push(sampleStep(q, s).map((c) => `${c.final ? "F" : "d"}${c.tag ? "T" : ""}:${c.text}|${c.orig ?? ""}`));
  assert.deepEqual(texts, [
    [],
    ["d:я|"],
    ["d:я иду|"],
    ["d:я иду на|"],
    ["d:я иду на центральную|"],
    ["d:я иду на центральную линию|"],
    ["d:я иду на центральную линию прикрой|"],
    ["d:я иду на центральную линию прикрой меня|"],
    ["d:я иду на центральную линию прикрой меня справа|"],
    [`F:${phrase}|${spoken}`],
    [`F:${phrase}|${spoken}`, "FT:[смех]|"],
    [`F:${phrase}|${spoken}`],
  ]);
  for (const c of [...Array(12).keys()].flatMap((q) => sampleStep(q, s))) assert.equal(c.id, 2);
  const cases = [
    [{ translate: "off", showOriginal: true }, ""],
    [{ translate: "local", showOriginal: true }, spoken],
    [{ translate: "cloud", showOriginal: false }, ""],
  ];
  for (const [change, orig] of cases) assert.equal(sampleStep(9, { ...s, ...change })[0].orig, orig, JSON.stringify(change));
  assert.equal(sampleStep(10, { ...s, soundTags: false }).length, 1);
});

test("preview rectangle", () => {
  assert.deepEqual(previewRect(null, 1920, 1080, 1), { x: 0.22 * 1920, y: 0.7 * 1080, w: 0.56 * 1920, h: 0.2 * 1080 });
  const r = previewRect(undefined, 1920, 1080, undefined);
  assert.ok(Math.abs(r.w - 1075.2) < 1e-9 && r.h === 216 && Math.abs(r.x - 422.4) < 1e-9 && r.y === 756);
  assert.deepEqual(previewRect({ x: 100, y: 200, w: 800, h: 300 }, 1920, 1080, 2), { x: 50, y: 100, w: 400, h: 150 });
  assert.deepEqual(previewRect({ x: 100, y: 200, w: 800, h: 300 }, 1920, 1080, 0), { x: 100, y: 200, w: 800, h: 300 });
});

test("the transcript follows within 40 px of its end", () => {
  const cases = [[1000, 600, 400, true], [1000, 561, 400, true], [1000, 560, 400, false], [400, 0, 400, true]];
  for (const [height, top, visible, want] of cases) assert.equal(atEnd(height, top, visible), want, `${height} ${top} ${visible}`);
  assert.equal(clockText(new Date(2025, 4, 1, 9, 3, 7)), "09:03:07");
  assert.equal(clockText(new Date(2025, 4, 1, 14, 30, 59)), "14:30:59");
});
