import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage, screenshot, started, usePages } from "./harness.js";

const pages = usePages();

const SAMPLE = "Так будут выглядеть субтитры";

async function overlay(state = {}) {
  const o = await openPage(pages.browser, pages.server.base, "overlay.html", {
    answers: { get_state: { ok: { settings: {}, edit: false, ...state } } },
  });
  await started(o.page);
  // Text of the caption lines in the page, and whether each is leaving.
  o.lines = () => o.page.$$eval("#captions .cap-line", (els) => els.map((el) => el.children[0].textContent));
  o.leaving = () => o.page.$$eval("#captions .cap-line.leaving", (els) => els.length);
  return o;
}

test("start applies the stored look and edit mode", async () => {
  const o = await overlay({ settings: { size: 50, bgColor: "#101b3d", bgOpacity: 0.5 }, edit: false });
  const look = await o.page.$eval("#view", (el) => [el.style.getPropertyValue("--cap-size"), el.style.getPropertyValue("--cap-bg")]);
  assert.deepEqual(look, ["50px", "rgb(16 27 61 / 0.5)"]);
  assert.deepEqual(await o.lines(), []);
  assert.equal(await o.page.title(), "Auro · субтитры");
  assert.deepEqual((await o.invokes()).map((c) => c.cmd), ["get_state"]);
  const edit = await overlay({ edit: true });
  assert.ok(await edit.page.$eval("body", (b) => b.classList.contains("edit")));
  assert.deepEqual(await edit.lines(), [SAMPLE]);
  assert.deepEqual(o.errors, []);
  await o.page.close();
  await edit.page.close();
});

test("a settings change with nothing on screen shows the sample line for 4 s", async () => {
  const o = await overlay();
  await o.dispatch("settings", { size: 40 });
  assert.deepEqual(await o.lines(), [SAMPLE]);
  assert.equal(await o.page.$eval("#view", (el) => el.style.getPropertyValue("--cap-size")), "40px");
  await o.page.clock.runFor(3999);
  assert.equal(await o.leaving(), 0);
  await o.page.clock.runFor(1);
  assert.equal(await o.leaving(), 1);
  await o.page.clock.runFor(320);
  assert.deepEqual(await o.lines(), []);
  await o.page.close();
});

test("with fade 1 the sample line leaves after its reading time", async () => {
  const o = await overlay();
  await o.dispatch("settings", { fade: 1 });
  await o.page.clock.runFor(2779);
  assert.equal(await o.leaving(), 0);
  await o.page.clock.runFor(1);
  assert.equal(await o.leaving(), 1);
  await o.page.close();
});

test("a settings change while captions are shown changes the look only", async () => {
  const o = await overlay();
  await o.dispatch("caption", { id: 1, text: "Привет всем", final: true });
  await o.dispatch("settings", { size: 60 });
  assert.deepEqual(await o.lines(), ["Привет всем"]);
  assert.equal(await o.page.$eval("#view", (el) => el.style.getPropertyValue("--cap-size")), "60px");
  await o.page.close();
});

test("captions, translations and sounds replace the sample line at once", async () => {
  const o = await overlay({ settings: { lines: 4 }, edit: true });
  assert.deepEqual(await o.lines(), [SAMPLE]);
  await o.dispatch("caption", { id: 3, text: "идём на базу", final: false });
  assert.deepEqual(await o.lines(), ["идём на базу"]);
  assert.ok(await o.page.$eval("#captions .cap-line", (el) => el.classList.contains("draft")));

  await o.dispatch("translation", { id: 3, text: "going to base", original: "идём на базу", lang: "ru", translated: true });
  assert.deepEqual(await o.lines(), ["going to base"]);
  assert.equal(await o.page.$eval("#captions .cap-orig", (el) => el.textContent), "RU · идём на базу");

  await o.dispatch("language", "en");
  await o.dispatch("sound", "dog");
  assert.deepEqual(await o.lines(), ["going to base", "[dog barking]"]);
  assert.deepEqual(o.errors, []);
  await o.page.evaluate(() => { document.body.style.background = "#4a6b52"; });
  await o.page.clock.runFor(50); // the lines' entering frame passes
  await o.page.waitForTimeout(300); // and their fade-in, which runs on real time
  await screenshot(o.page, "overlay-chromium.png");
  await o.page.close();
});

test("the tag language comes from the stored lang", async () => {
  const o = await overlay({ settings: { lang: "en" } });
  await o.dispatch("sound", "cough");
  assert.deepEqual(await o.lines(), ["[coughing]"]);
  const ru = await overlay({ settings: {} });
  await ru.dispatch("sound", "cough");
  assert.deepEqual(await ru.lines(), ["[кашель]"]);
  await o.page.close();
  await ru.page.close();
});

test("text from the core is shown as text, never markup", async () => {
  const o = await overlay();
  const markup = '<img src=x onerror="window.__owned=1"><b>жирный</b>';
  await o.dispatch("caption", { id: 1, text: markup, final: true });
  await o.dispatch("translation", { id: 2, text: "<i>x</i>", original: "<script>1</script>", lang: "<u>", translated: true });
  assert.deepEqual(await o.lines(), [markup, "<i>x</i>"]);
  assert.equal(await o.page.$$eval("#captions img, #captions b, #captions u, #captions script", (els) => els.length), 0);
  assert.equal(await o.page.evaluate(() => window.__owned), undefined);
  await o.page.close();
});

test("a stop clears the lines 4 s later, unless in edit mode then", async () => {
  const o = await overlay();
  await o.dispatch("caption", { id: 1, text: "раз", final: true });
  await o.dispatch("listen", { on: false });
  await o.page.clock.runFor(2000);
  await o.dispatch("listen", { on: true, name: "Discord", target: { kind: "system" } });
  await o.dispatch("caption", { id: 2, text: "два", final: true });
  await o.page.clock.runFor(1999);
  assert.deepEqual(await o.lines(), ["раз", "два"]);
  await o.page.clock.runFor(1);
  assert.deepEqual(await o.lines(), [], "cleared at once, without the leave animation");

  const e = await overlay();
  await e.dispatch("caption", { id: 1, text: "раз", final: true });
  await e.dispatch("listen", { on: false });
  await e.dispatch("edit", true);
  await e.page.clock.runFor(4000);
  await e.dispatch("edit", false);
  await e.page.clock.runFor(4000);
  assert.deepEqual(await e.lines(), ["раз"]);
  await o.page.close();
  await e.page.close();
});

test("edit mode shows the sample only on an empty screen and removes only it", async () => {
  const o = await overlay();
  await o.dispatch("caption", { id: 1, text: "на экране", final: true });
  await o.dispatch("edit", true);
  assert.deepEqual(await o.lines(), ["на экране"]);
  await o.dispatch("edit", false);
  assert.deepEqual(await o.lines(), ["на экране"]);
  assert.ok(!(await o.page.$eval("body", (b) => b.classList.contains("edit"))));

  const empty = await overlay();
  await empty.dispatch("edit", true);
  assert.deepEqual(await empty.lines(), [SAMPLE]);
  await empty.dispatch("edit", false);
  assert.deepEqual(await empty.lines(), []);
  await o.page.close();
  await empty.page.close();
});

test("Готово ends edit mode through the core; a grip resizes and does not move", async () => {
  const o = await overlay({ edit: true });
  await o.page.click("#done");
  await o.page.evaluate(() => {
    document.getElementById("frame").addEventListener("mousedown", () => { window.__frameDown = true; });
  });
  assert.deepEqual((await o.invokes("set_edit")).map((c) => c.args), [{ on: false }]);
  assert.ok(await o.page.$eval("body", (b) => b.classList.contains("edit")), "the page waits for the core's edit event");

  for (const dir of ["NorthWest", "NorthEast", "SouthWest", "SouthEast"]) {
    const box = await o.page.$eval(`.grip[data-dir="${dir}"]`, (el) => {
      const r = el.getBoundingClientRect();
      return { x: r.x, y: r.y, w: r.width, h: r.height };
    });
    // The lime triangle lies in the window's corner.
    const x = box.x + (dir.endsWith("West") ? 3 : box.w - 3);
    const y = box.y + (dir.startsWith("North") ? 3 : box.h - 3);
    await o.page.mouse.move(x, y);
    await o.page.mouse.down();
    await o.page.mouse.up();
  }
  const ops = (await o.calls()).filter((c) => c.kind === "window");
  assert.deepEqual(ops.map((c) => [c.op, c.args]), [
    ["start_resize_dragging", { direction: "NorthWest" }],
    ["start_resize_dragging", { direction: "NorthEast" }],
    ["start_resize_dragging", { direction: "SouthWest" }],
    ["start_resize_dragging", { direction: "SouthEast" }],
  ]);
  assert.equal(await o.page.evaluate(() => window.__frameDown), undefined);
  assert.equal(await o.page.$eval("#frame", (el) => el.hasAttribute("data-auro-drag-region")), true);
  await o.page.close();
});

test("page errors are reported with the overlay kind", async () => {
  const o = await overlay();
  await o.page.addScriptTag({ url: "/tests/pages/fixtures/throws.js" });
  await o.page.evaluate(() => {
    Promise.reject(new TypeError("плохо"));
    Promise.reject("просто текст");
    Promise.reject(undefined);
  });
  await o.page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "report_error").length >= 4);
  const reports = (await o.invokes("report_error")).map((c) => c.args);
  assert.equal(reports.length, 4);
  for (const r of reports) assert.equal(r.kind, "overlay");
  assert.match(reports[0].message, /сломалось at http:\/\/127\.0\.0\.1:\d+\/tests\/pages\/fixtures\/throws\.js:3$/);
  assert.deepEqual(reports.slice(1).map((r) => r.message), ["TypeError: плохо", "просто текст", "undefined"]);
  await o.page.close();
});

test("a failing report is swallowed without a further report", async () => {
  const o = await overlay();
  await o.answer("report_error", { err: "нет связи" });
  await o.page.evaluate(() => { Promise.reject(new Error("раз")); });
  await o.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "report_error"));
  await o.page.clock.runFor(100);
  assert.equal((await o.invokes("report_error")).length, 1);
  await o.page.close();
});
