// The caption-style, translation and window tabs of the main page.

import { test } from "node:test";
import assert from "node:assert/strict";

import { screenshot, usePages } from "./harness.js";
import { openMain } from "./main-page.js";

const CAPTION_KEYS = [
  "font", "size", "weight", "color", "outline", "bgColor", "bgOpacity", "lines", "fade", "align", "drafts",
  "caps", "mode", "signSpeed", "signStyle", "soundTags", "names", "translate", "translateTo", "game", "showOriginal",
];

const pages = usePages();

const main = (options) => openMain(pages.browser, pages.server, options);

// Moves a slider the way a drag does: one input event per step.
function drag(m, key, values) {
  return m.page.evaluate(([k, vs]) => {
    const slider = document.querySelector(`input[type="range"][data-key="${k}"]`);
    for (const v of vs) {
      slider.value = String(v);
      slider.dispatchEvent(new Event("input", { bubbles: true }));
    }
  }, [key, values]);
}

const capSize = (m, view) => m.page.$eval(view, (el) => el.style.getPropertyValue("--cap-size"));

test("a slider drag redraws both previews at once and saves the 21 caption keys once, 60 ms after it stops", async () => {
  const m = await main({
    snapshot: { settings: { lang: "en", overlay_rect: { x: 1, y: 2, w: 3, h: 4 }, send_errors: false, last_source: null } },
  });
  await m.tab("text");
  for (let size = 35; size <= 60; size++) {
    await drag(m, "size", [size]);
    assert.equal(await capSize(m, "#preview-view"), `${size}px`);
    assert.equal(await capSize(m, "#sample-view"), `${size}px`);
  }
  assert.equal(await m.text('output[data-for="size"]'), "60 px");
  assert.equal(await m.page.$eval(".sample-stage", (el) => el.style.minHeight), `min(46vh, ${Math.round(60 * 1.28 * 2.6 + 34)}px)`);
  await m.page.clock.runFor(59);
  assert.deepEqual(await m.saves(), []);
  await m.page.clock.runFor(1);
  const saves = await m.saves();
  assert.equal(saves.length, 1);
  assert.deepEqual(Object.keys(saves[0]), CAPTION_KEYS);
  assert.equal(saves[0].size, 60);
  assert.equal(saves[0].mode, "text");
  await m.page.clock.runFor(1000);
  assert.equal((await m.saves()).length, 1);
  assert.deepEqual(m.errors, []);
  await screenshot(m.page, "main-text-chromium.png");
  await m.page.close();
});

test("the names field waits 250 ms, then greets and marks the name; the core hears 60 ms later", async () => {
  const m = await main();
  await m.tab("text");
  const greeting = () => m.page.$eval("#sample .cap-line", (el) => el.textContent);
  const plain = "Привет! Слышишь меня? Заходи в голосовой канал.";
  assert.equal(await greeting(), plain);
  await m.page.fill("#names", "Саша, Санёк");
  await m.page.clock.runFor(249);
  assert.equal(await greeting(), plain);
  assert.deepEqual(await m.saves(), []);
  await m.page.clock.runFor(1);
  assert.equal(await greeting(), "Привет, Саша! Слышишь меня? Заходи в канал.");
  assert.deepEqual(await m.page.$$eval("#sample .name-hit", (w) => w.map((x) => x.textContent)), ["Саша!"]);
  assert.ok(await m.page.$eval("#sample .cap-line", (el) => el.classList.contains("mention")));
  assert.deepEqual(await m.saves(), []);
  await m.page.clock.runFor(59);
  assert.deepEqual(await m.saves(), []);
  await m.page.clock.runFor(1);
  assert.deepEqual((await m.saves()).map((s) => s.names), ["Саша, Санёк"]);

  await m.page.fill("#names", "");
  await m.page.clock.runFor(250);
  assert.equal(await greeting(), plain);
  assert.equal(await m.page.$$eval("#sample .name-hit", (w) => w.length), 0);
  await m.page.close();
});

test("swatches match in lower case; other colours light the own-colour marker", async () => {
  const swatches = (m, key) => m.page.$eval(`.swatches[data-key="${key}"]`, (row) => ({
    pressed: [...row.querySelectorAll('button[aria-pressed="true"]')].map((b) => b.dataset.value),
    custom: row.querySelector(".custom").classList.contains("on"),
    picker: row.querySelector('input[type="color"]').value,
  }));
  const m = await main({ snapshot: { settings: { color: "#FFFFFF", bgColor: "#123456" } } });
  await m.tab("text");
  assert.deepEqual(await swatches(m, "color"), { pressed: ["#ffffff"], custom: false, picker: "#ffffff" });
  assert.deepEqual(await swatches(m, "bgColor"), { pressed: [], custom: true, picker: "#123456" });
  // The stored capitals stay until the user picks a colour.
  await m.page.click('.switch:has([data-key="caps"])');
  await m.page.clock.runFor(60);
  assert.equal((await m.saves())[0].color, "#FFFFFF");

  await m.page.click('.swatches[data-key="bgColor"] button[data-value="#101b3d"]');
  assert.deepEqual(await swatches(m, "bgColor"), { pressed: ["#101b3d"], custom: false, picker: "#101b3d" });
  assert.deepEqual(await swatches(m, "color"), { pressed: ["#ffffff"], custom: false, picker: "#ffffff" });
  await m.page.$eval('.swatches[data-key="color"] input[type="color"]', (picker) => {
    picker.value = "#ff8800";
    picker.dispatchEvent(new Event("input", { bubbles: true }));
  });
  assert.deepEqual(await swatches(m, "color"), { pressed: [], custom: true, picker: "#ff8800" });
  assert.equal(await m.page.$eval("#preview-view", (el) => el.style.getPropertyValue("--cap-color")), "#ff8800");
  await m.page.clock.runFor(60);
  const last = (await m.saves()).at(-1);
  assert.deepEqual([last.color, last.bgColor], ["#ff8800", "#101b3d"]);
  await m.page.close();
});

test("outputs, fills, segmented controls and switches show the working settings", async () => {
  const m = await main({
    snapshot: { settings: { fade: 0, outline: 0.35, size: 34, weight: 700, bgOpacity: 0.62, lines: 5, align: "left", drafts: false, soundTags: 0, caps: "yes" } },
  });
  await m.tab("text");
  const outputs = await m.page.$$eval("output[data-for]", (os) => Object.fromEntries(os.map((o) => [o.dataset.for, o.textContent])));
  assert.deepEqual(outputs, { size: "34 px", weight: "700", outline: "35%", bgOpacity: "62%", fade: "никогда" });
  assert.equal(await m.page.$eval('[data-key="size"]', (s) => s.style.getPropertyValue("--fill")), "22.5%");
  const pressed = (key) => m.page.$$eval(`.seg[data-key="${key}"] [aria-pressed="true"]`, (b) => b.map((x) => x.dataset.value));
  assert.deepEqual(await pressed("lines"), [], "a stored value outside the offered set presses nothing");
  assert.deepEqual(await pressed("align"), ["left"]);
  assert.deepEqual(await pressed("font"), ["onest"]);
  const checked = await m.page.$$eval('#controls input[type="checkbox"][data-key]', (bs) => Object.fromEntries(bs.map((b) => [b.dataset.key, b.checked])));
  assert.deepEqual(checked, { caps: true, drafts: false, soundTags: false, showOriginal: true });

  await drag(m, "fade", [12]);
  assert.equal(await m.text('output[data-for="fade"]'), "12 с");
  await m.page.click('.seg[data-key="lines"] button[data-value="6"]');
  assert.deepEqual(await pressed("lines"), ["6"]);
  // A click on the control's own padding, between buttons, changes nothing.
  await m.page.click('.seg[data-key="align"]', { position: { x: 2, y: 2 } });
  await m.page.clock.runFor(60);
  const saves = await m.saves();
  assert.equal(saves.length, 1);
  assert.equal(saves[0].lines, 6, "a numeric control saves a number");
  assert.deepEqual([saves[0].fade, saves[0].align, saves[0].caps], [12, "left", "yes"]);
  await m.page.close();
});

test("the translation tab shows what each mode needs", async () => {
  const m = await main({ snapshot: { settings: { translate: "off" } } });
  await m.tab("translate");
  const shown = () => m.page.evaluate(() => {
    const group = document.getElementById("translate-group");
    const visible = (el) => el.checkVisibility();
    return {
      mode: visible(group.querySelector('[data-key="translate"]')),
      card: visible(document.getElementById("mt-local")),
      language: visible(group.querySelector('[data-key="translateTo"]')),
      game: visible(group.querySelector('[data-key="game"]')),
      original: visible(group.querySelector('[data-key="showOriginal"]').closest(".switch")),
      note: visible(group.querySelector("p.note[data-cloud-only]")),
    };
  });
  const all = (card, language, game, original, note) => ({ mode: true, card, language, game, original, note });
  assert.deepEqual(await shown(), all(false, false, false, false, false));
  await m.page.click('[data-key="translate"] button[data-value="cloud"]');
  assert.deepEqual(await shown(), all(false, true, true, true, true));
  await m.page.click('[data-key="translate"] button[data-value="local"]');
  assert.deepEqual(await shown(), all(true, true, false, true, false));
  assert.match(await m.text("#mt-note"), /^Перевод без интернета/);
  await m.page.click('[data-key="translate"] button[data-value="off"]');
  assert.deepEqual(await shown(), all(false, false, false, false, false));
  await m.page.clock.runFor(60);
  assert.deepEqual((await m.saves()).map((s) => s.translate), ["off"]);
  await screenshot(m.page, "main-translate-chromium.png");
  await m.page.close();
});

test("the move button changes only on the edit event; leaving edit mode and a reset re-place the preview", async () => {
  const m = await main({ snapshot: { settings: { overlay_rect: { x: 100, y: 600, w: 800, h: 200 } } } });
  await m.tab("window");
  const move = () => m.page.$eval("#edit", (b) => [b.textContent, b.classList.contains("on")]);
  const box = () => m.page.$eval("#preview-overlay", (el) => [el.style.width, el.style.height]);
  assert.deepEqual(await box(), ["800px", "200px"]);
  await m.page.click("#edit");
  assert.deepEqual((await m.invokes("set_edit")).map((c) => c.args), [{ on: true }]);
  assert.deepEqual(await move(), ["Переместить", false]);
  await m.dispatch("edit", true);
  assert.deepEqual(await move(), ["Готово", true]);
  await m.page.click("#edit");
  assert.deepEqual((await m.invokes("set_edit")).map((c) => c.args), [{ on: true }, { on: false }]);
  assert.deepEqual(await move(), ["Готово", true]);

  await m.answer("get_state", { ok: { settings: { overlay_rect: { x: 0, y: 0, w: 640, h: 160 } } } });
  await m.dispatch("edit", false);
  assert.deepEqual(await move(), ["Переместить", false]);
  await m.page.waitForFunction(() => document.getElementById("preview-overlay").style.width === "640px");

  // The hotkey or the overlay's own button switch edit mode just the same.
  await m.dispatch("edit", true);
  assert.deepEqual(await move(), ["Готово", true]);
  await m.dispatch("edit", false);

  // A snapshot without a rectangle keeps the one known before.
  await m.answer("get_state", { ok: { settings: {} } });
  const states = (await m.invokes("get_state")).length;
  await m.page.click("#reset-pos");
  await m.page.waitForFunction((n) => window.__fake.calls.filter((c) => c.cmd === "get_state").length > n, states);
  assert.equal((await m.invokes("reset_overlay")).length, 1);
  assert.deepEqual(await box(), ["640px", "160px"]);
  await m.page.close();
});

test("overlay visibility follows the switch and the core", async () => {
  const m = await main({ snapshot: { settings: { overlay_visible: false } } });
  await m.tab("window");
  const checked = () => m.page.$eval("#overlay-visible", (b) => b.checked);
  assert.equal(await checked(), false);
  await m.page.click('.switch:has(#overlay-visible)');
  assert.deepEqual((await m.invokes("set_overlay_visible")).map((c) => c.args), [{ visible: true }]);
  await m.dispatch("overlay-visible", false);
  assert.equal(await checked(), false);
  await m.dispatch("overlay-visible", true);
  assert.equal(await checked(), true);
  await m.page.close();
});

test("a failed set_autostart flips the switch back; a good one keeps it", async () => {
  const cases = [
    { autostart: false, answer: { err: "Не удалось записать автозапуск" }, after: false },
    { autostart: false, answer: { ok: null }, after: true },
    { autostart: undefined, answer: { err: "нет" }, after: true },
  ];
  for (const c of cases) {
    const m = await main({ snapshot: { autostart: c.autostart }, answers: { set_autostart: c.answer } });
    await m.tab("window");
    const before = c.autostart !== false;
    assert.equal(await m.page.$eval("#autostart", (b) => b.checked), before, `starts ${before}`);
    await m.page.click('.switch:has(#autostart)');
    assert.deepEqual((await m.invokes("set_autostart")).map((x) => x.args), [{ on: !before }]);
    await m.page.waitForFunction((want) => document.getElementById("autostart").checked === want, c.after);
    await m.settle();
    assert.equal(await m.page.$eval("#autostart", (b) => b.checked), c.after);
    await m.page.close();
  }
});

// What the close note says with and without a tray host.
const keepsRunning =
  "Если закрыть это окно, субтитры продолжат работать. Auro останется в трее возле часов, оттуда же его можно выключить.";
const quits =
  "Если закрыть это окно, Auro выключится и субтитры пропадут. Чтобы субтитры продолжали работать, сверните окно.";

test("the close note says what closing the window does, with and without a tray host", async () => {
  for (const [trayHost, want] of [[true, keepsRunning], [false, quits], [undefined, keepsRunning]]) {
    const m = await main({ snapshot: { tray_host: trayHost } });
    await m.tab("window");
    assert.equal(await m.text("#close-note"), want, `tray_host ${trayHost}`);
    await m.page.close();
  }
});

test("the close note follows a tray host that comes or goes after the page loaded", async () => {
  const m = await main({ snapshot: { tray_host: false } });
  await m.tab("window");
  for (const [present, want] of [[true, keepsRunning], [false, quits], [true, keepsRunning]]) {
    await m.dispatch("tray-host", present);
    assert.equal(await m.text("#close-note"), want, `tray-host ${present}`);
  }
  assert.deepEqual(m.errors, []);
  await m.page.close();
});

test("the old-system banner shows only when the build check fails", async () => {
  for (const [windowsOk, hidden] of [[false, false], [true, true]]) {
    const m = await main({ snapshot: { windows_ok: windowsOk } });
    assert.equal(await m.hidden("#old-windows"), hidden);
    await m.page.close();
  }
});
