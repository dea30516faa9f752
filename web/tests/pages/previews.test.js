// The main page's full-size sample, screen preview and transcript.

import { test } from "node:test";
import assert from "node:assert/strict";

import { screenshot, usePages } from "./harness.js";
import { openMain } from "./main-page.js";

const pages = usePages();

const main = (options) => openMain(pages.browser, pages.server, options);
// The sample plays its script only where the desktop wants motion.
const moving = (options) => main({ ...options, reducedMotion: "no-preference" });
const SAMPLE_LINE = "Так будут выглядеть субтитры";
const GREETING = "Привет! Слышишь меня? Заходи в голосовой канал.";
const PHRASE = "Я иду на центральную линию, прикрой меня справа.";
const SPOKEN = "EN · im going mid, cover me on the right";

// The overlay box in the screen picture: its unscaled size, its offset and
// scale, and the picture's scale against the display.
function overlayBox(m) {
  return m.page.evaluate(() => {
    const box = document.getElementById("preview-overlay");
    const [, x, y, k] = box.style.transform.match(/^translate\(([-\d.e]+)px, ([-\d.e]+)px\) scale\(([\d.e]+)\)$/).map(Number);
    return {
      w: parseFloat(box.style.width), h: parseFloat(box.style.height), x, y, k,
      screen: document.getElementById("screen").offsetWidth / screen.width,
      ratio: document.getElementById("screen").style.getPropertyValue("--screen-ar"),
    };
  });
}

const near = (a, b) => Math.abs(a - b) < 1e-6;

test("the screen preview places the overlay by the default rule and by a stored rectangle", async () => {
  const m = await main({ display: { width: 1920, height: 1080 } });
  const b = await overlayBox(m);
  assert.equal(b.ratio, String(1920 / 1080));
  assert.ok(b.screen > 0 && Math.abs(b.k / b.screen - 1) < 1e-5, `scale ${b.k} for a picture at ${b.screen}`);
  assert.ok(near(b.w, 1075.2) && near(b.h, 216), `${b.w} × ${b.h}`);
  // The page keeps some six digits of each number of the transform.
  assert.ok(Math.abs(b.x - 422.4 * b.k) < 0.01 && Math.abs(b.y - 756 * b.k) < 0.01, `at ${b.x}, ${b.y}`);
  await m.page.close();

  // A stored rectangle is in physical pixels.
  const hi = await main({
    display: { width: 1920, height: 1080, scale: 2 },
    snapshot: { settings: { overlay_rect: { x: 100, y: 200, w: 800, h: 300 } } },
  });
  const r = await overlayBox(hi);
  assert.deepEqual([r.w, r.h], [400, 150]);
  assert.ok(Math.abs(r.x - 50 * r.k) < 0.01 && Math.abs(r.y - 100 * r.k) < 0.01, `at ${r.x}, ${r.y}`);
  await hi.page.close();
});

test("the screen preview follows the picture's size", async () => {
  const m = await main();
  const before = await overlayBox(m);
  await m.page.setViewportSize({ width: 1280, height: 600 });
  await m.page.waitForFunction((k) => !document.getElementById("preview-overlay").style.transform.endsWith(`scale(${k})`), before.k);
  const after = await overlayBox(m);
  assert.ok(after.k < before.k && Math.abs(after.k / after.screen - 1) < 1e-5);
  await m.page.close();
});

test("the preview shows the sample line while empty, and live captions in its place", async () => {
  const m = await main();
  const lines = () => m.page.$$eval("#preview .cap-line:not(.leaving)", (ls) => ls.map((l) => l.firstChild.textContent));
  assert.deepEqual(await lines(), []);
  await m.page.clock.runFor(1500);
  assert.deepEqual(await lines(), [SAMPLE_LINE]);
  await m.dispatch("caption", { id: 7, text: "Кто на базе?", final: true });
  assert.deepEqual(await lines(), ["Кто на базе?"]);
  await m.page.clock.runFor(1500);
  assert.deepEqual(await lines(), ["Кто на базе?"]);
  await m.page.click("#demo");
  assert.equal((await m.invokes("demo")).length, 1);
  await m.page.close();
});

test("the sample's 12-tick cycle with drafts off, tags on and the spoken text shown", async () => {
  const m = await moving({ snapshot: { settings: { drafts: false, soundTags: true, translate: "cloud", showOriginal: true } } });
  // The visible lines of the sample, each as text, spoken line and tag mark.
  const shown = () => m.page.$$eval("#sample .cap-line", (ls) => ls.filter((l) => !l.hidden).map((l) =>
    [l.firstChild.textContent, l.querySelector(".cap-orig")?.textContent ?? "", l.classList.contains("tag")]));
  const greeting = [GREETING, "", false];
  const phrase = [PHRASE, SPOKEN, false];
  const want = [
    ...Array(8).fill([greeting]),
    [greeting, phrase],
    [greeting, ["[смех]", "", true]],
    [greeting, phrase],
    [greeting, phrase],
    [greeting],
  ];
  assert.deepEqual(await shown(), [greeting]);
  for (const [tick, lines] of want.entries()) {
    await m.page.clock.runFor(420);
    assert.deepEqual(await shown(), lines, `tick ${tick + 1}`);
  }
  await m.page.close();

  const plain = await moving({ snapshot: { settings: { translate: "off", soundTags: false } } });
  const texts = [];
  for (let tick = 1; tick <= 12; tick++) {
    await plain.page.clock.runFor(420);
    texts.push(await plain.page.$eval("#sample .cap-line:nth-child(2)", (l) =>
      `${l.classList.contains("draft") ? "d" : "F"}:${l.firstChild.textContent}|${l.querySelector(".cap-orig")?.textContent ?? ""}`));
  }
  assert.deepEqual(texts.slice(0, 2), ["d:я|", "d:я иду|"]);
  assert.deepEqual(texts.slice(8), [`F:${PHRASE}|`, `F:${PHRASE}|`, `F:${PHRASE}|`, `F:${PHRASE}|`]);
  await screenshot(plain.page, "main-previews-chromium.png");
  await plain.page.close();
});

// With motion a new line slides into place over a quarter of a real second,
// once the next frame has let it start; its box is read after that.
async function linesInPlace(m) {
  await m.page.clock.runFor(20);
  await m.page.waitForFunction(() => !document.querySelector("#sample .cap-line.entering") &&
    !document.getAnimations().some((a) => a instanceof CSSTransition && a.effect.target.closest(".sample-stage")));
}

test("the sample's stage is at least as tall as its lines, within its minimum and half the window", async () => {
  // [stage top, stage bottom, top of the first line, bottom of the last, window height].
  const boxes = (m) => m.page.evaluate(() => {
    const stage = document.querySelector(".sample-stage").getBoundingClientRect();
    const lines = [...document.querySelectorAll("#sample .cap-line")].filter((l) => !l.hidden)
      .map((l) => l.getBoundingClientRect());
    return [stage.top, stage.bottom, lines[0].top, lines.at(-1).bottom, innerHeight];
  });
  const m = await moving({ snapshot: { settings: { translate: "off", soundTags: false } } });
  // The greeting alone fits in the minimum height.
  await linesInPlace(m);
  let [top, bottom, first, last] = await boxes(m);
  assert.equal(Math.round(bottom - top), 147);
  assert.ok(first >= top + 12 && last <= bottom - 12, JSON.stringify(await boxes(m)));
  // With the phrase below it, the stage grows to hold every line and its spacing.
  await m.page.clock.runFor(420 * 9);
  await linesInPlace(m);
  await m.page.waitForFunction(() => {
    const stage = document.querySelector(".sample-stage").getBoundingClientRect();
    const lines = [...document.querySelectorAll("#sample .cap-line")].filter((l) => !l.hidden);
    return lines.length === 2 && lines[0].getBoundingClientRect().top >= stage.top + 12 - 1;
  });
  [top, bottom, first, last] = await boxes(m);
  assert.ok(bottom - top > 147, JSON.stringify(await boxes(m)));
  assert.ok(Math.abs(last - (bottom - 12)) < 1, JSON.stringify(await boxes(m)));
  await m.page.close();

  // Lines too tall for half the window: the stage stops there and the oldest
  // line is cut at its top.
  const big = await moving({ snapshot: { settings: { translate: "off", soundTags: false, size: 96 } } });
  await big.page.clock.runFor(420 * 9);
  await linesInPlace(big);
  await big.page.waitForFunction(() =>
    Math.abs(document.querySelector(".sample-stage").getBoundingClientRect().height - innerHeight * 0.52) < 1);
  const [t, b, f, l] = await boxes(big);
  assert.ok(f < t && Math.abs(l - (b - 12)) < 1, JSON.stringify(await boxes(big)));
  await big.page.close();
});

// Resolves after the page's next rendering update, once its resize observers
// have had their say: a new observer is called at the end of that update,
// after those made before it.
const rendered = (m) => m.page.evaluate(() => new Promise((resolve) => {
  const probe = document.createElement("div");
  document.body.append(probe);
  new ResizeObserver((_, observer) => {
    observer.disconnect();
    probe.remove();
    resolve();
  }).observe(probe);
}));

test("nothing below the sample moves on its own: its stage grows with its lines and never shrinks back", async () => {
  const m = await moving({ snapshot: { settings: { translate: "off", soundTags: false } } });
  // The sample's lines, and the tops of what a user aims at below the stage.
  const layout = () => m.page.evaluate(() => ({
    lines: document.getElementById("sample-view").offsetHeight,
    below: ["#screen", "#demo", "#log-clear", "#log-empty"].map((sel) => document.querySelector(sel).getBoundingClientRect().top),
  }));
  // A font that arrives late would move things by itself.
  await m.page.evaluate(() => document.fonts.ready.then(() => true));
  const seen = [];
  for (let tick = 0; tick <= 3 * 12; tick++) {
    if (tick > 0) await m.page.clock.runFor(420);
    await rendered(m);
    seen.push(await layout());
  }
  // The script does make its lines shorter again (the phrase wraps, the
  // next draft does not), so a stage that followed them would move.
  assert.ok(seen.some((s, i) => i > 0 && s.lines < seen[i - 1].lines), JSON.stringify(seen.map((s) => s.lines)));
  for (let i = 1; i < seen.length; i++) {
    seen[i].below.forEach((top, k) => assert.ok(top >= seen[i - 1].below[k], `tick ${i}: ${JSON.stringify(seen.map((s) => s.below))}`));
  }
  // Grown to the tallest step in the first cycle, it stands still from then on.
  for (let i = 12; i < seen.length; i++) assert.deepEqual(seen[i].below, seen[12].below, `tick ${i}`);

  // A window made smaller still holds the stage to half its height.
  await m.page.setViewportSize({ width: 1280, height: 420 });
  await m.page.waitForFunction(() => innerHeight === 420);
  await rendered(m);
  const stage = await m.page.$eval(".sample-stage", (el) => el.getBoundingClientRect().height);
  assert.ok(stage <= 420 * 0.52 + 0.5, String(stage));

  // A smaller caption size is the user's own change: the stage may shrink with it.
  await m.page.setViewportSize({ width: 1280, height: 800 });
  await m.page.waitForFunction(() => innerHeight === 800);
  await rendered(m);
  const tall = await m.page.$eval(".sample-stage", (el) => el.getBoundingClientRect().height);
  await m.tab("text");
  await m.page.evaluate(() => {
    const slider = document.querySelector('input[type="range"][data-key="size"]');
    slider.value = "20";
    slider.dispatchEvent(new Event("input", { bubbles: true }));
  });
  await rendered(m);
  const small = await m.page.$eval(".sample-stage", (el) => el.getBoundingClientRect().height);
  assert.ok(small < tall, `${tall} -> ${small}`);
  assert.deepEqual(m.errors, []);
  await m.page.close();
});

test("the sample holds still while the window is away and goes on when it is back", async () => {
  const m = await moving({ snapshot: { settings: { translate: "off", soundTags: false } } });
  const second = () => m.page.$eval("#sample .cap-line:nth-child(2)", (l) => l.firstChild.textContent).catch(() => "");
  await m.page.clock.runFor(420 * 2);
  assert.equal(await second(), "я иду");
  await m.page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event("blur"));
  });
  await m.page.clock.runFor(420 * 6);
  assert.equal(await second(), "я иду");
  await m.page.evaluate(() => {
    document.hasFocus = () => true;
    window.dispatchEvent(new Event("focus"));
  });
  await m.page.clock.runFor(420);
  assert.notEqual(await second(), "я иду");
  await m.page.close();
});

test("under reduced motion the sample holds a still phrase in the current style, and plays again when motion is back", async () => {
  // The harness's desktop asks for reduced motion.
  const m = await main({ snapshot: { settings: { translate: "cloud", showOriginal: true, soundTags: true } } });
  const shown = () => m.page.$$eval("#sample .cap-line", (ls) => ls.filter((l) => !l.hidden).map((l) =>
    [l.firstChild.textContent, l.querySelector(".cap-orig")?.textContent ?? "", l.classList.contains("draft")]));
  // Every change to the sample's lines, counted in the page from the frame
  // after they entered.
  await m.page.clock.runFor(20);
  await m.page.evaluate(() => {
    window.sampleChanges = 0;
    new MutationObserver((records) => { window.sampleChanges += records.length; })
      .observe(document.getElementById("sample"), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  const changes = () => m.page.evaluate(() => window.sampleChanges);
  const greeting = [GREETING, "", false];
  assert.deepEqual(await shown(), [greeting, [PHRASE, SPOKEN, false]]);
  await m.page.clock.runFor(420 * 24);
  assert.deepEqual(await shown(), [greeting, [PHRASE, SPOKEN, false]]);
  assert.equal(await changes(), 0, "two whole cycles without a step");

  // A setting changed while it is held shows at once on the still phrase.
  await m.tab("translate");
  await m.page.click('[data-key="translate"] button[data-value="off"]');
  assert.deepEqual(await shown(), [greeting, [PHRASE, "", false]]);

  // Motion wanted again: the script goes on from its finished phrase.
  await m.page.emulateMedia({ reducedMotion: "no-preference" });
  await m.page.clock.runFor(420 * 2);
  assert.deepEqual(await shown(), [greeting, ["я", "", true]]);
  await m.page.clock.runFor(420);
  assert.deepEqual(await shown(), [greeting, ["я иду", "", true]]);

  // And reduced again: it stops on the still phrase, with no further step.
  await m.page.emulateMedia({ reducedMotion: "reduce" });
  await m.page.waitForFunction((phrase) => document.querySelector("#sample .cap-line:nth-child(2)").textContent === phrase, PHRASE);
  const held = await changes();
  await m.page.clock.runFor(420 * 12);
  assert.deepEqual(await shown(), [greeting, [PHRASE, "", false]]);
  assert.equal(await changes(), held);
  assert.deepEqual(m.errors, []);
  await m.page.close();
});

test("transcript rows: drafts become finals in place, a returning id updates its old row, an empty final deletes", async () => {
  const m = await main();
  const rows = () => m.page.$$eval("#log li", (ls) => ls.map((l) =>
    `${l.classList.contains("draft") ? "d" : "F"}:${l.lastChild.textContent}`));
  assert.equal(await m.hidden("#log-empty"), false);
  await m.dispatch("caption", { id: 1, text: "привет", final: false });
  assert.deepEqual(await rows(), ["d:привет"]);
  assert.match(await m.text("#log time"), /^\d\d:\d\d:\d\d$/);
  assert.equal(await m.hidden("#log-empty"), true);
  await m.dispatch("caption", { id: 1, text: "Привет всем.", final: true });
  await m.dispatch("caption", { id: 2, text: "кто", final: false });
  await m.dispatch("caption", { id: 3, text: "Иду.", final: true });
  assert.deepEqual(await rows(), ["F:Привет всем.", "d:кто", "F:Иду."]);
  // The engine restarted and counts from 1 again.
  await m.dispatch("caption", { id: 1, text: "снова", final: false });
  assert.deepEqual(await rows(), ["d:снова", "d:кто", "F:Иду."]);
  await m.dispatch("caption", { id: 2, text: "", final: true });
  assert.deepEqual(await rows(), ["d:снова", "F:Иду."]);
  await m.dispatch("caption", { id: 9, text: "", final: true });
  assert.deepEqual(await rows(), ["d:снова", "F:Иду."]);
  await m.dispatch("caption", { id: 4, text: "<b>жирно</b>", final: true });
  assert.equal(await m.page.$$eval("#log b", (b) => b.length), 0);

  await m.page.click("#log-clear");
  assert.deepEqual(await rows(), []);
  assert.equal(await m.hidden("#log-empty"), false);
  await m.dispatch("caption", { id: 1, text: "после", final: true });
  assert.deepEqual(await rows(), ["F:после"], "a cleared id makes a new row");
  await m.page.close();
});

test("sound rows only while tags are on; two sounds in one millisecond share a row", async () => {
  const m = await main({ snapshot: { settings: { lang: "en" } } });
  const rows = () => m.page.$$eval("#log li", (ls) => ls.map((l) => l.lastChild.textContent));
  await m.page.evaluate(() => { window.__auroDispatch("sound", "laughter"); window.__auroDispatch("sound", "music"); });
  assert.deepEqual(await rows(), ["[music]"]);
  assert.deepEqual(await m.page.$$eval("#preview .cap-line.tag", (ls) => ls.map((l) => l.firstChild.textContent)), ["[laughter]", "[music]"]);
  await m.page.clock.runFor(1);
  await m.dispatch("sound", "dog");
  assert.deepEqual(await rows(), ["[music]", "[dog barking]"]);

  await m.tab("text");
  await m.page.click('.switch:has([data-key="soundTags"])');
  await m.page.clock.runFor(1);
  await m.dispatch("sound", "gunfire");
  assert.deepEqual(await rows(), ["[music]", "[dog barking]"]);
  assert.equal(await m.page.$$eval("#preview .cap-line.tag", (ls) => ls.length), 3);
  await m.page.close();
});

test("the transcript follows new rows only for a reader at its end", async () => {
  const m = await main();
  const position = () => m.page.$eval("#log", (l) => ({ top: l.scrollTop, gap: l.scrollHeight - l.scrollTop - l.clientHeight }));
  await m.page.evaluate(() => {
    for (let id = 1; id <= 40; id++) window.__auroDispatch("caption", { id, text: `Фраза номер ${id}`, final: true });
  });
  const end = await position();
  assert.ok(end.top > 0 && end.gap < 1, `follows to the end: ${JSON.stringify(end)}`);

  await m.page.$eval("#log", (l) => { l.scrollTop = 0; });
  await m.dispatch("caption", { id: 41, text: "Новая", final: true });
  assert.equal((await position()).top, 0, "a reader scrolled up stays put");
  // An update of an existing row never moves the list either.
  await m.dispatch("caption", { id: 3, text: "Правка", final: true });
  assert.equal((await position()).top, 0);

  await m.page.$eval("#log", (l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 30; });
  await m.dispatch("caption", { id: 42, text: "Ещё", final: true });
  assert.ok((await position()).gap < 1, "within 40 px of the end counts as at the end");
  await m.page.close();
});
