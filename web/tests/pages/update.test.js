import { test } from "node:test";
import assert from "node:assert/strict";

import { openPage, screenshot, startBrowser, started, usePages } from "./harness.js";
import { openMain } from "./main-page.js";

const pages = usePages();

const CHECK = "plugin:updater|check";
const INSTALL = "plugin:updater|download_and_install";
const RESTART = "plugin:process|restart";
const FOUND = { rid: 7, currentVersion: "0.1.16", version: "0.2.0", date: "2025-05-01T00:00:00Z", body: "Исправления" };
const HOLD = { hold: true };
const FAILED = "Не получилось обновиться: подпись не сходится. Попробуйте позже.";
const NOTHING = "Обновление пока недоступно, Auro проверит ещё раз в течение часа.";
const NO_ANSWER = "Обновление не началось. Попробуйте позже.";

// Each main page gets a browser of its own: the held clock's performance.now()
// runs on across the pages of one browser, and the page's 90 s count from 0.
async function mainPage(answers = {}) {
  const own = await startBrowser();
  const m = await openMain(own, pages.server, { storage: null, answers });
  m.close = () => own.close();
  await m.tab("help");
  m.banner = () => m.page.evaluate(() => ({
    shown: !document.getElementById("update").hidden,
    text: document.getElementById("update-text").textContent,
    disabled: document.getElementById("update-go").disabled,
  }));
  m.status = () => m.page.$eval("#update-check-status", (s) => s.textContent);
  m.count = async (cmd) => (await m.invokes(cmd)).length;
  // Moves the page's own clock (it starts with the navigation) to `ms`.
  m.runTo = async (ms) => {
    const now = await m.page.evaluate(() => performance.now());
    assert.ok(now < ms, `the page's clock is at ${now} ms already`);
    await m.page.clock.runFor(ms - now);
  };
  m.progressSent = async () => (await m.calls())
    .filter((c) => c.kind === "emit" && c.event === "update-progress").map((c) => c.payload);
  m.progress = (payload) => m.dispatch("updater-progress", payload);
  m.until = (fn, arg) => m.page.waitForFunction(fn, arg, { timeout: 10000 });
  return m;
}

const invoked = (cmd, n = 1) => ([c, count]) => window.__fake.calls.filter((x) => x.cmd === c).length >= count;

test("a version found before 90 s installs at once; one found after is offered", async () => {
  const cases = [
    { at: 89000, banner: "Обновляю Auro до версии 0.2.0…", installs: 1, notices: 0 },
    { at: 91000, banner: "Вышла новая версия Auro 0.2.0", installs: 0, notices: 1 },
  ];
  for (const c of cases) {
    // The check starts with the page; only the moment of its answer counts.
    const m = await mainPage({ [CHECK]: HOLD, [INSTALL]: HOLD });
    assert.deepEqual(await m.banner(), { shown: false, text: "Вышла новая версия Auro", disabled: false });
    await m.runTo(c.at);
    assert.ok(await m.release(CHECK, { ok: FOUND }));
    await m.until(() => !document.getElementById("update").hidden);
    await m.settle();
    assert.deepEqual(await m.banner(), { shown: true, text: c.banner, disabled: c.installs === 1 }, `at ${c.at} ms`);
    assert.equal(await m.count(INSTALL), c.installs, `at ${c.at} ms`);
    assert.deepEqual((await m.invokes("update_available")).map((x) => x.args), c.notices ? [{ version: "0.2.0" }] : []);
    assert.equal(await m.status(), "", "an automatic check writes no status");
    if (c.installs) assert.deepEqual((await m.invokes(INSTALL))[0].args, { rid: 7 });
    else await screenshot(m.page, "main-update-chromium.png");
    assert.deepEqual(m.errors, []);
    await m.close();
  }
});

test("manual checks: checking, latest, failed, known; the hourly check stops once an update is known", async () => {
  const m = await mainPage({ [CHECK]: { ok: null } });
  assert.equal(await m.count(CHECK), 1, "one check at start");
  assert.equal(await m.status(), "");

  await m.answer(CHECK, HOLD);
  await m.page.click("#update-check");
  assert.equal(await m.status(), "Проверяю…");
  await m.release(CHECK, { ok: null });
  await m.until(() => document.getElementById("update-check-status").textContent !== "Проверяю…");
  assert.equal(await m.status(), "У вас последняя версия");

  await m.answer(CHECK, { err: "error sending request" });
  await m.page.click("#update-check");
  await m.until(() => document.getElementById("update-check-status").textContent !== "Проверяю…");
  assert.equal(await m.status(), "Не удалось проверить: нет связи с сайтом");
  assert.deepEqual(await m.banner(), { shown: false, text: "Вышла новая версия Auro", disabled: false });

  await m.answer(CHECK, { ok: null });
  await m.page.clock.runFor(3_600_000);
  assert.equal(await m.count(CHECK), 4, "the hourly check");

  await m.answer(CHECK, { ok: FOUND });
  await m.page.click("#update-check");
  await m.until(() => !document.getElementById("update").hidden);
  assert.equal(await m.status(), "Есть версия 0.2.0, нажмите «Обновить» вверху");
  assert.deepEqual(await m.banner(), { shown: true, text: "Вышла новая версия Auro 0.2.0", disabled: false });
  assert.deepEqual((await m.invokes("update_available")).map((x) => x.args), [{ version: "0.2.0" }]);

  await m.page.evaluate(() => { document.getElementById("update-check-status").textContent = ""; });
  await m.page.click("#update-check");
  assert.equal(await m.status(), "Есть версия 0.2.0, нажмите «Обновить» вверху", "answered without asking");
  await m.page.clock.runFor(2 * 3_600_000);
  assert.equal(await m.count(CHECK), 5, "no check reaches the updater once an update is known");
  assert.equal(await m.count("update_available"), 1);
  assert.equal(await m.count(INSTALL), 0);
  await m.close();
});

test("while a remembered refusal holds, the button's check names it and the automatic ones stay quiet", async () => {
  const REFUSED = "Auro cannot update itself in /opt/jvw-auro: this user may not change /opt "
    + "(Permission denied (os error 13)); the folder's owner must install the new version";
  const quiet = async (m, what) => {
    assert.equal(await m.status(), "", what);
    assert.deepEqual(await m.banner(), { shown: false, text: "Вышла новая версия Auro", disabled: false }, what);
  };
  // The core answers an automatic check with the refusal as an error; one
  // that carries the reason must stay as quiet.
  const m = await mainPage({ [CHECK]: { err: REFUSED } });
  await m.until(invoked(CHECK), [CHECK, 1]);
  await m.settle();
  await quiet(m, "at start");

  await m.answer(CHECK, { ok: { refused: REFUSED } });
  await m.page.click("#update-check");
  await m.until(() => document.getElementById("update-check-status").textContent !== "Проверяю…");
  assert.equal(await m.status(), `Не удалось проверить: ${REFUSED}`);

  for (const answer of [{ err: REFUSED }, { ok: { refused: REFUSED } }]) {
    await m.page.evaluate(() => { document.getElementById("update-check-status").textContent = ""; });
    await m.answer(CHECK, answer);
    const before = await m.count(CHECK);
    await m.page.clock.runFor(3_600_000);
    await m.until(invoked(CHECK, before + 1), [CHECK, before + 1]);
    await m.settle();
    await quiet(m, `the hourly check answered ${JSON.stringify(answer)}`);
  }
  assert.deepEqual((await m.invokes(CHECK)).map((c) => c.args), [{}, { manual: true }, {}, {}],
    "only the button's check asks for the reason");
  assert.equal(await m.count("update_available"), 0);
  assert.equal(await m.count("report_error"), 0);
  assert.deepEqual(m.errors, []);
  await m.close();
});

test("when the button's check and another both find the update, only the first acts on it", async () => {
  const m = await mainPage({ [CHECK]: HOLD });
  await m.runTo(91000);
  await m.page.click("#update-check");
  assert.equal(await m.count(CHECK), 2);
  await m.release(CHECK, { ok: FOUND });
  await m.until(() => !document.getElementById("update").hidden);
  await m.release(CHECK, { ok: { ...FOUND, rid: 8 } });
  await m.until(() => document.getElementById("update-check-status").textContent !== "Проверяю…");
  assert.equal(await m.status(), "Есть версия 0.2.0, нажмите «Обновить» вверху");
  assert.equal(await m.count("update_available"), 1);
  await m.page.click("#update-go");
  assert.deepEqual((await m.invokes(INSTALL)).map((x) => x.args), [{ rid: 7 }]);
  await m.close();
});

test("a manual check within 90 s that finds an update installs and leaves the status", async () => {
  const m = await mainPage({ [CHECK]: { ok: null }, [INSTALL]: HOLD });
  await m.answer(CHECK, { ok: FOUND });
  await m.page.click("#update-check");
  await m.until(invoked(INSTALL), [INSTALL, 1]);
  assert.equal(await m.status(), "Проверяю…");
  assert.equal((await m.banner()).text, "Обновляю Auro до версии 0.2.0…");
  assert.equal(await m.count("update_available"), 0);
  await m.close();
});

test("download percentages with and without a size, the installing text, then the restart", async () => {
  const cases = [
    {
      started: { contentLength: 1000 },
      chunks: [5, 120, 375, 499, 1],
      texts: ["Скачиваю обновление: 1%", "Скачиваю обновление: 13%", "Скачиваю обновление: 50%",
        "Скачиваю обновление: 100%", "Скачиваю обновление: 100%"],
    },
    {
      started: {},
      chunks: [4096, 8192],
      texts: ["Скачиваю обновление…", "Скачиваю обновление…"],
    },
  ];
  for (const c of cases) {
    const m = await mainPage({ [CHECK]: { ok: FOUND }, [INSTALL]: HOLD });
    await m.until(invoked(INSTALL), [INSTALL, 1]);
    await m.progress({ event: "Started", data: c.started });
    const shown = [];
    for (const chunk of c.chunks) {
      await m.progress({ event: "Progress", data: { chunkLength: chunk } });
      shown.push((await m.banner()).text);
    }
    assert.deepEqual(shown, c.texts);
    await m.progress({ event: "Finished" });
    assert.equal((await m.banner()).text, "Устанавливаю, Auro перезапустится сам…");
    assert.deepEqual(await m.progressSent(), [...c.texts, "Устанавливаю, Auro перезапустится сам…"]);
    assert.equal(await m.count(RESTART), 0, "no restart before the install has answered");
    await m.release(INSTALL, { ok: null });
    await m.until(invoked(RESTART), [RESTART, 1]);
    assert.deepEqual(await m.banner(), { shown: true, text: "Устанавливаю, Auro перезапустится сам…", disabled: true });
    assert.equal(await m.count("report_error"), 0);
    await m.close();
  }
});

test("a failed install is shown, sent, reported as update, and can be tried again", async () => {
  const cases = [
    { name: "download", answers: { [INSTALL]: { err: "подпись не сходится" } } },
    { name: "restart", answers: { [RESTART]: { err: "подпись не сходится" } } },
  ];
  for (const c of cases) {
    const m = await mainPage({ [CHECK]: { ok: FOUND }, ...c.answers });
    await m.until(() => !document.getElementById("update-go").disabled && document.getElementById("update-text").textContent.startsWith("Не"));
    assert.deepEqual(await m.banner(), { shown: true, text: FAILED, disabled: false }, c.name);
    assert.deepEqual((await m.invokes("report_error")).map((x) => x.args), [{ kind: "update", message: "подпись не сходится" }]);
    assert.deepEqual(await m.progressSent(), [FAILED]);

    await m.answer(INSTALL, HOLD);
    await m.answer(RESTART, { ok: null });
    await m.page.click("#update-go");
    await m.until(invoked(INSTALL), [INSTALL, 2]);
    assert.equal((await m.banner()).disabled, true);
    await m.release(INSTALL, { ok: null });
    await m.until(invoked(RESTART), [RESTART, c.name === "restart" ? 2 : 1]);
    assert.deepEqual(m.errors, [], c.name);
    await m.close();
  }
});

test("the notice's update-now without a known update is answered that there is nothing to install", async () => {
  const m = await mainPage({ [CHECK]: { ok: null } });
  await m.until(invoked(CHECK), [CHECK, 1]);
  await m.dispatch("update-now", null);
  await m.until(() => window.__fake.calls.some((c) => c.kind === "emit" && c.event === "update-progress"));
  assert.deepEqual(await m.progressSent(), [NOTHING]);
  assert.equal(await m.count(INSTALL), 0);
  assert.deepEqual(await m.banner(), { shown: false, text: "Вышла новая версия Auro", disabled: false });
  assert.deepEqual(m.errors, []);
  await m.close();
});

test("while an install runs, the notice's update-now and the banner start nothing", async () => {
  const m = await mainPage({ [CHECK]: HOLD, [INSTALL]: HOLD });
  await m.runTo(91000);
  await m.release(CHECK, { ok: FOUND });
  await m.until(() => !document.getElementById("update").hidden);
  assert.equal(await m.count(INSTALL), 0);

  await m.dispatch("update-now", null);
  await m.until(invoked(INSTALL), [INSTALL, 1]);
  assert.equal((await m.banner()).disabled, true);
  await m.dispatch("update-now", null);
  await m.page.click("#update-go", { force: true });
  await m.page.evaluate(() => document.getElementById("update-go").dispatchEvent(new MouseEvent("click")));
  await m.settle();
  assert.equal(await m.count(INSTALL), 1, "a second install was started");

  await m.release(INSTALL, { err: "нет сети" });
  await m.until(() => !document.getElementById("update-go").disabled);
  await m.dispatch("update-now", null);
  await m.until(invoked(INSTALL), [INSTALL, 2]);
  await m.close();
});

async function noticePage(query) {
  const n = await openPage(pages.browser, pages.server.base, `notice.html${query}`);
  await started(n.page);
  n.state = () => n.page.evaluate(() => ({
    version: document.getElementById("version").textContent,
    text: document.getElementById("text").textContent,
    later: document.getElementById("later").disabled,
    go: document.getElementById("go").disabled,
  }));
  return n;
}

test("the notice shows the version from its address whole", async () => {
  const cases = [
    ["?v=0.2.0", "0.2.0"],
    ["?v=0.2.0%23beta%26x%3D1", "0.2.0#beta&x=1"],
    ["?v=1.0%2B%D0%B1", "1.0+б"],
    ["?v=", ""],
    ["", ""],
  ];
  for (const [query, version] of cases) {
    const n = await noticePage(query);
    assert.equal(await n.page.title(), "Auro · обновление");
    assert.deepEqual(await n.state(), {
      version, text: "Обновление займёт меньше минуты, субтитры включатся сами.", later: false, go: false,
    }, query);
    assert.equal(await n.page.$eval("#title", (t) => t.textContent), `Вышла новая версия Auro ${version}`);
    await n.page.close();
  }
});

test("the notice: later closes, update hands over and shows the progress; both buttons come back after a failure", async () => {
  const n = await noticePage("?v=0.2.0");
  await n.page.setViewportSize({ width: 360, height: 132 });
  await screenshot(n.page, "notice-chromium.png");

  await n.page.click("#go");
  assert.deepEqual(await n.state(), { version: "0.2.0", text: "Скачиваю обновление…", later: true, go: true });
  assert.deepEqual((await n.calls()).filter((c) => c.kind === "emit"), [{ kind: "emit", event: "update-now", payload: null }]);

  for (const text of ["Скачиваю обновление: 42%", "Устанавливаю, Auro перезапустится сам…"]) {
    await n.dispatch("update-progress", text);
    assert.deepEqual(await n.state(), { version: "0.2.0", text, later: true, go: true });
  }
  await n.dispatch("update-progress", FAILED);
  assert.deepEqual(await n.state(), { version: "0.2.0", text: FAILED, later: false, go: false });
  await n.page.click("#later");
  assert.deepEqual((await n.invokes()).map((c) => c.cmd), ["close_update_notice"]);
  assert.deepEqual(n.errors, []);
  await n.page.close();
});

test("the notice gives both buttons back when the attempt ends or nobody answers", async () => {
  const cases = [
    { name: "failure", answer: FAILED, text: FAILED },
    { name: "nothing to install", answer: NOTHING, text: NOTHING },
    { name: "no answer", answer: null, text: NO_ANSWER },
  ];
  for (const c of cases) {
    const n = await noticePage("?v=0.2.0");
    await n.page.click("#go");
    if (c.answer) await n.dispatch("update-progress", c.answer);
    await n.page.clock.runFor(120_000);
    assert.deepEqual(await n.state(), { version: "0.2.0", text: c.text, later: false, go: false }, c.name);
    // Tried again: the buttons are off until the next answer.
    await n.page.click("#go");
    assert.deepEqual(await n.state(), { version: "0.2.0", text: "Скачиваю обновление…", later: true, go: true }, c.name);
    assert.equal((await n.calls()).filter((x) => x.kind === "emit" && x.event === "update-now").length, 2, c.name);
    assert.deepEqual(n.errors, [], c.name);
    await n.page.close();
  }
});

test("the notice keeps waiting while progress comes, however long the download takes", async () => {
  const n = await noticePage("?v=0.2.0");
  await n.page.click("#go");
  await n.page.clock.runFor(60_000);
  await n.dispatch("update-progress", "Скачиваю обновление: 1%");
  await n.page.clock.runFor(600_000);
  assert.deepEqual(await n.state(), { version: "0.2.0", text: "Скачиваю обновление: 1%", later: true, go: true });
  await n.page.close();
});

test("the notice's card, title and text drag the window; its buttons and version do not", async () => {
  const n = await noticePage("?v=0.2.0");
  await n.page.setViewportSize({ width: 360, height: 132 });
  const drags = async () => (await n.calls()).filter((c) => c.kind === "window" && c.op === "start_dragging").length;
  const cases = [["#title", 1], ["#version", 0], ["#text", 1], ["#later", 0], ["#go", 0]];
  let expected = 0;
  for (const [sel, adds] of cases) {
    const box = await n.page.$eval(sel, (el) => {
      const r = el.getClientRects()[0];
      return { x: r.left + 2, y: r.top + r.height / 2 };
    });
    await n.page.mouse.move(box.x, box.y);
    await n.page.mouse.down();
    await n.page.mouse.up();
    expected += adds;
    assert.equal(await drags(), expected, sel);
    await n.page.clock.runFor(1000);  // the next press is not a double click
  }
  await n.page.mouse.click(180, 8);  // the card's own surface above the title
  assert.equal(await drags(), expected + 1, "card");
  await n.page.close();
});
