import { test } from "node:test";
import assert from "node:assert/strict";

import {
  CAPTION_FONTS,
  DEFAULT_SETTINGS,
  applyCaptionLook,
  nameStems,
  normalizeSettings,
  outlineShadow,
  soundLabel,
} from "../../caption/settings.js";
import { FakeElement } from "./fake-env.js";

const CAPTION_KEYS = [
  "font", "size", "weight", "color", "outline", "bgColor", "bgOpacity", "lines", "fade", "align",
  "drafts", "caps", "mode", "signSpeed", "signStyle", "soundTags", "names", "translate",
  "translateTo", "game", "showOriginal",
];

test("defaults hold the 21 caption keys in saving order", () => {
  assert.deepEqual(Object.keys(DEFAULT_SETTINGS), CAPTION_KEYS);
  assert.equal(DEFAULT_SETTINGS.lines, 3);
  assert.equal(typeof DEFAULT_SETTINGS.lines, "number");
  assert.equal(DEFAULT_SETTINGS.bgOpacity, 0.62);
  assert.equal(DEFAULT_SETTINGS.names, "");
});

test("normalizeSettings", async (t) => {
  const cases = [
    { name: "nothing", given: undefined, want: { ...DEFAULT_SETTINGS } },
    { name: "null", given: null, want: { ...DEFAULT_SETTINGS } },
    { name: "mode forced to text", given: { mode: "signs", size: 50 }, want: { ...DEFAULT_SETTINGS, size: 50 } },
    { name: "out-of-range values kept", given: { lines: 5, size: 120 }, want: { ...DEFAULT_SETTINGS, lines: 5, size: 120 } },
    {
      name: "other keys pass through",
      given: { lang: "en", overlay_rect: { x: 1, y: 2, w: 3, h: 4 }, send_errors: false },
      want: { ...DEFAULT_SETTINGS, lang: "en", overlay_rect: { x: 1, y: 2, w: 3, h: 4 }, send_errors: false },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, () => assert.deepEqual(normalizeSettings(c.given), c.want));
  }
  const given = { size: 40 };
  const out = normalizeSettings(given);
  assert.notEqual(out, given);
  assert.deepEqual(given, { size: 40 });
});

test("soundLabel", () => {
  const cases = [
    ["dog", "en", "dog barking"],
    ["dog", "de", "лает собака"],
    ["dog", undefined, "лает собака"],
    ["owl", "ru", "owl"],
    ["cough", "en", "coughing"],
    ["cheering", "ru", "аплодисменты"],
    ["laughter", "ru", "смех"],
    ["toString", "ru", "toString"],
  ];
  for (const [key, lang, want] of cases) assert.equal(soundLabel(key, lang), want, `${key}/${lang}`);
});

test("nameStems", () => {
  const cases = [
    ["Саша, Санёк, xXSashaXx", ["саш", "санек", "xxsashaxx"]],
    [" ; ,A, Ёжик", ["ежик"]],
    ["Оля", ["оля"]],
    ["Маша", ["маш"]],
    ["Alex", ["alex"]],
    ["Anna;Anna", ["ann", "ann"]],
    ["", []],
    [undefined, []],
    ["Мария", ["мари"]],
  ];
  for (const [names, want] of cases) assert.deepEqual(nameStems(names), want, String(names));
});

test("outlineShadow", () => {
  assert.equal(outlineShadow(0), "none");
  assert.equal(outlineShadow(0.299), "none");
  assert.equal(outlineShadow(0.6 * 34 * 0.09 * (0.05 / 0.6)), "none"); // outline 0.05 at size 34
  assert.equal(outlineShadow(0.05 * 66 * 0.09), "none");
  assert.notEqual(outlineShadow(0.05 * 67 * 0.09), "none");
  assert.notEqual(outlineShadow(0.3), "none");
  assert.notEqual(outlineShadow(0.1 * 34 * 0.09), "none");

  const shadows = outlineShadow(0.6 * 34 * 0.09).split(", ");
  assert.equal(shadows.length, 32);
  assert.equal(shadows[0], "0.92px 0.00px 0 #000");
  assert.equal(shadows[1], "0.85px 0.35px 0 #000");
  assert.equal(shadows[2], "0.65px 0.65px 0 #000");
  assert.equal(shadows[12], "-0.00px -0.92px 0 #000");
  assert.equal(shadows[16], "1.84px 0.00px 0 #000");
  assert.equal(shadows[8], "-0.92px 0.00px 0 #000");
});

test("applyCaptionLook", async (t) => {
  const look = (settings) => {
    const el = new FakeElement("div");
    applyCaptionLook(el, normalizeSettings(settings));
    return (name) => el.style.getPropertyValue(name);
  };
  await t.test("defaults", () => {
    const get = look({});
    assert.equal(get("--cap-font"), CAPTION_FONTS.onest);
    assert.equal(get("--cap-size"), "34px");
    assert.equal(get("--cap-weight"), "600");
    assert.equal(get("--cap-color"), "#ffffff");
    assert.equal(get("--cap-bg"), "rgb(0 0 0 / 0.62)");
    assert.equal(get("--cap-align"), "center");
    assert.equal(get("--cap-transform"), "none");
    assert.equal(get("--cap-shadow"), outlineShadow(0.6 * 34 * 0.09));
  });
  const cases = [
    [{ bgColor: "#101b3d", bgOpacity: 0.5 }, "--cap-bg", "rgb(16 27 61 / 0.5)"],
    [{ bgColor: "not a colour" }, "--cap-bg", "rgb(0 0 0 / 0.62)"],
    [{ bgColor: "#FFFFFF", bgOpacity: 1 }, "--cap-bg", "rgb(255 255 255 / 1)"],
    [{ font: "rubik" }, "--cap-font", "'Rubik Variable', sans-serif"],
    [{ font: "nunito" }, "--cap-font", "'Nunito Variable', sans-serif"],
    [{ font: "comic" }, "--cap-font", "'Onest Variable', sans-serif"],
    [{ caps: true }, "--cap-transform", "uppercase"],
    [{ outline: 0 }, "--cap-shadow", "none"],
    [{ outline: 0.05, size: 34 }, "--cap-shadow", "none"],
    [{ size: 120 }, "--cap-size", "120px"],
  ];
  for (const [settings, prop, want] of cases) {
    await t.test(`${JSON.stringify(settings)} ${prop}`, () => assert.equal(look(settings)(prop), want));
  }
  await t.test("outline 0.1 at size 34 draws", () => {
    assert.equal(look({ outline: 0.1, size: 34 })("--cap-shadow").split(", ").length, 32);
  });
});
