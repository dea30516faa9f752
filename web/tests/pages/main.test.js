import { test } from "node:test";
import assert from "node:assert/strict";

import { screenshot, usePages } from "./harness.js";
import { openMain } from "./main-page.js";

const pages = usePages();

const program = (name, extra = {}) => ({ pid: 100, pids: [100], exe: `${name}.exe`, name, voice: false, playing: false, ...extra });

// Starts without stored flags, so the first-start card shows unless a test
// stores some.
async function mainPage({ storage = null, ...options } = {}) {
  const m = await openMain(pages.browser, pages.server, { storage, ...options });
  m.rows = () => m.page.$$eval("#sources > *", (els) => els.map((el) => ({
    cls: el.className,
    key: el.dataset.key ?? null,
    selected: el.getAttribute("aria-selected"),
    name: el.querySelector(".name")?.textContent ?? el.textContent,
    state: el.querySelector(".state")?.textContent ?? null,
  })));
  m.button = () => m.page.$eval("#listen", (b) => ({ text: b.textContent, disabled: b.disabled, stop: b.classList.contains("stop") }));
  m.note = () => m.page.$eval("#listen-note", (n) => ({ text: n.textContent, warn: n.classList.contains("warn") }));
  return m;
}

test("start: frame, tabs and the listening tab", async () => {
  const m = await mainPage({
    sources: [program("Discord", { voice: true, playing: true })],
    devices: [{ id: "sink-1", name: "Динамики", default: true }],
  });
  assert.equal(await m.page.title(), "Auro");
  assert.equal(await m.page.$eval("html", (h) => h.dataset.tab), "listen");
  assert.deepEqual(await m.page.$$eval("#tabs .tab.is-on", (b) => b.map((x) => x.dataset.tab)), ["listen"]);
  assert.equal(await m.page.$$eval("#embers .ember", (e) => e.length), 26);
  assert.equal(await m.page.$$eval("#meter > *", (e) => e.length), 22);
  assert.deepEqual(await m.rows(), [
    { cls: "source", key: "app:Discord", selected: "true", name: "Discord", state: "есть звук" },
    { cls: "group-row", key: null, selected: null, name: "Или устройство, куда выводится звук", state: null },
    { cls: "source", key: "device:sink-1", selected: "false", name: "Динамики", state: "по умолчанию" },
    { cls: "source", key: "system", selected: "false", name: "Все устройства сразу", state: "" },
  ]);
  assert.ok(await m.page.$eval("#sources .state", (s) => s.classList.contains("playing")));
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: false, stop: false });
  assert.deepEqual(await m.note(), { text: "", warn: false });
  assert.equal(await m.text("#net-text"), "Не слушает");
  assert.equal(await m.page.$eval("#net", (n) => n.dataset.tone), "idle");
  assert.ok(await m.hidden("#model"));
  assert.deepEqual(await m.page.$$eval("#lang button", (b) => b.map((x) => x.getAttribute("aria-pressed"))), ["true", "false"]);
  assert.deepEqual(m.errors, []);
  await screenshot(m.page, "main-chromium.png");
  await m.page.close();
});

test("the background moves together a few times a second, only while in front and motion is wanted", async () => {
  const m = await mainPage();
  const rises = () => m.page.evaluate(() => document.getAnimations()
    .filter((a) => a.animationName === "rise").map((a) => ({ state: a.playState, time: a.currentTime })));
  // Reduced motion (the harness's default): no ember moves at all.
  assert.deepEqual(await rises(), []);
  await m.page.clock.runFor(1000);
  assert.deepEqual(await rises(), []);

  // Motion wanted, and the page in front (the browser under test may not
  // give it the focus).
  await m.page.emulateMedia({ reducedMotion: "no-preference" });
  await m.page.evaluate(() => {
    document.hasFocus = () => true;
    window.dispatchEvent(new Event("focus"));
  });
  await m.page.clock.runFor(1000);
  const moving = await rises();
  assert.equal(moving.length, 26);
  // Paused for the display's own rate, all moved by the page to one time,
  // about the second that has passed.
  assert.ok(moving.every((r) => r.state === "paused"), JSON.stringify(moving[0]));
  assert.equal(new Set(moving.map((r) => r.time)).size, 1);
  assert.ok(moving[0].time >= 800 && moving[0].time <= 1000, String(moving[0].time));
  await m.page.clock.runFor(1000);
  assert.ok((await rises())[0].time >= 1800, "the embers moved on");

  // Away (another window has the focus): they stand still.
  await m.page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event("blur"));
  });
  assert.ok(await m.page.$eval("html", (h) => h.classList.contains("is-away")));
  const away = (await rises())[0].time;
  await m.page.clock.runFor(2000);
  assert.equal((await rises())[0].time, away);

  // Back in front they go on from where they stood.
  await m.page.evaluate(() => {
    document.hasFocus = () => true;
    window.dispatchEvent(new Event("focus"));
  });
  await m.page.clock.runFor(1000);
  const back = (await rises())[0].time;
  assert.ok(back > away && back <= away + 1000, `${away} -> ${back}`);
});

test("tabs switch panes, accents and the pill", async () => {
  const m = await mainPage();
  await m.page.click('#tabs .tab[data-tab="translate"]');
  assert.equal(await m.page.$eval("html", (h) => h.dataset.tab), "translate");
  assert.deepEqual(await m.page.$$eval("[data-pane].is-on", (g) => g.map((x) => x.dataset.pane)), ["translate"]);
  assert.equal(await m.page.$eval("#pill", (p) => p.style.transform), "translateX(200%)");
  await m.page.click('#tabs .tab[data-tab="listen"]');
  assert.deepEqual(await m.page.$$eval("[data-pane].is-on", (g) => g.map((x) => x.classList.contains("from-left"))), [true, true]);
  await m.page.close();
});

test("empty lists show the empty row, the heading and all devices", async () => {
  const m = await mainPage({ answers: { list_sources: { err: "сбой" } }, devices: [{ id: "d", name: "X", default: false }] });
  const rows = await m.rows();
  assert.deepEqual(rows.map((r) => r.cls), ["empty-row", "group-row", "source"]);
  assert.equal(rows[0].name, "Программы со звуком не найдены. Запустите Discord или Steam и нажмите «Обновить список».");
  assert.equal(rows[2].key, "system");
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: true, stop: false });
  assert.deepEqual(await m.note(), { text: "Выберите, кого слушать.", warn: false });
  await m.page.close();
});

test("an unknown last_source stays chosen and nothing is picked", async () => {
  const m = await mainPage({
    snapshot: { settings: { last_source: { name: "Старая игра", exe: null, target: { kind: "system" } } } },
    sources: [program("Discord", { voice: true, playing: true })],
  });
  const rows = await m.rows();
  assert.ok(rows.every((r) => r.selected !== "true"));
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: true, stop: false });
  assert.deepEqual(await m.note(), { text: "Выберите, кого слушать.", warn: false });
  await m.page.close();
});

test("auto-pick prefers a playing voice program, then any voice program", async () => {
  const cases = [
    [[program("Steam", { playing: true }), program("TeamSpeak", { voice: true }), program("Discord", { voice: true, playing: true })], "Discord"],
    [[program("Steam", { playing: true }), program("TeamSpeak", { voice: true })], "TeamSpeak"],
    [[program("Steam", { playing: true })], null],
  ];
  for (const [sources, want] of cases) {
    const m = await mainPage({ sources });
    const selected = (await m.rows()).filter((r) => r.selected === "true").map((r) => r.name);
    assert.deepEqual(selected, want ? [want] : []);
    await m.page.close();
  }
});

test("a program and a device of the same name are both selected; Listen starts the program", async () => {
  const m = await mainPage({
    sources: [program("Наушники", { pid: 7, pids: [7, 9], exe: "phones" })],
    devices: [{ id: "dev-1", name: "Наушники", default: false }],
  });
  await m.page.click('[data-key="device:dev-1"]');
  const selected = (await m.rows()).filter((r) => r.selected === "true").map((r) => r.key);
  assert.deepEqual(selected, ["app:Наушники", "device:dev-1"]);
  await m.page.click("#listen");
  assert.deepEqual((await m.invokes("start_listening")).map((c) => c.args), [
    { target: { kind: "app", pid: 7, pids: [7, 9] }, name: "Наушники", exe: "phones" },
  ]);
  await m.page.click('[data-key="system"]');
  await m.page.click("#listen");
  assert.deepEqual((await m.invokes("start_listening"))[1].args, { target: { kind: "system" }, name: "Все устройства сразу", exe: null });
  await m.page.close();
});

test("a device starts as a device target", async () => {
  const m = await mainPage({ devices: [{ id: "alsa.out", name: "Колонки", default: true }] });
  await m.page.click('[data-key="device:alsa.out"]');
  await m.page.click("#listen");
  assert.deepEqual((await m.invokes("start_listening")).map((c) => c.args), [
    { target: { kind: "device", id: "alsa.out" }, name: "Колонки", exe: null },
  ]);
  await m.page.close();
});

test("the list refreshes every 3 s only while not listening", async () => {
  const m = await mainPage({ sources: [program("Discord", { voice: true })] });
  const count = async () => (await m.invokes("list_sources")).length;
  assert.equal(await count(), 1);
  await m.page.clock.runFor(3000);
  assert.equal(await count(), 2);
  await m.dispatch("listen", { on: true, name: "Discord", target: { kind: "app", pid: 100, pids: [100] } });
  await m.page.clock.runFor(9000);
  assert.equal(await count(), 2);
  await m.dispatch("listen", { on: false });
  assert.equal(await count(), 3, "refreshed at once after the stop");
  await m.page.clock.runFor(3000);
  assert.equal(await count(), 4);
  await m.page.click("#refresh");
  assert.equal(await count(), 5);
  await m.page.close();
});

test("a refresh that finds the same list keeps its rows and the keyboard focus; a changed list is redrawn", async () => {
  const m = await mainPage({ sources: [program("Discord", { voice: true })] });
  await m.page.focus('#sources .source[data-key="app:Discord"]');
  await m.page.evaluate(() => { window.__row = document.activeElement; });
  await m.page.clock.runFor(3000);
  assert.equal((await m.invokes("list_sources")).length, 2);
  assert.ok(await m.page.evaluate(() => document.activeElement === window.__row && window.__row.isConnected));

  await m.answer("list_sources", { ok: [program("Discord", { voice: true }), program("Steam", { voice: true })] });
  await m.page.clock.runFor(3000);
  assert.deepEqual((await m.rows()).filter((r) => r.cls === "source").map((r) => r.key).slice(0, 2),
    ["app:Discord", "app:Steam"]);
  await m.page.close();
});

test("listen events drive the button, the note and the pill", async () => {
  const m = await mainPage({ sources: [program("Discord", { voice: true })] });
  await m.dispatch("listen", { on: true, name: "Discord", target: { kind: "app", pid: 100, pids: [100] } });
  assert.deepEqual(await m.button(), { text: "Остановить", disabled: false, stop: true });
  assert.deepEqual(await m.note(), { text: "Слушаю: Discord", warn: false });
  assert.equal(await m.text("#net-text"), "Слушаю: Discord");
  assert.equal(await m.page.$eval("#net", (n) => n.dataset.tone), "ok");
  assert.equal(await m.page.evaluate(() => JSON.parse(localStorage.getItem("auro-flags")).everListened), true);

  await m.page.click("#listen");
  assert.equal((await m.invokes("stop_listening")).length, 1);

  await m.dispatch("listen", { on: false, waiting: "Discord" });
  assert.deepEqual(await m.note(), { text: "Discord закрыт. Субтитры включатся сами, когда он снова запустится.", warn: false });
  assert.equal(await m.text("#net-text"), "Жду Discord");
  assert.equal(await m.page.$eval("#net", (n) => n.dataset.tone), "wait");

  await m.dispatch("listen", { on: false, reason: "Программа закрылась" });
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: false, stop: false });
  assert.deepEqual(await m.note(), { text: "Программа закрылась", warn: true });
  await m.page.clock.runFor(3000);
  assert.deepEqual(await m.note(), { text: "Программа закрылась", warn: true }, "a warning stays");
  await m.page.close();
});

test("a refused start shows the error as a warning", async () => {
  const m = await mainPage({
    sources: [program("Discord", { voice: true })],
    answers: { start_listening: { err: "Модель распознавания ещё не готова" } },
  });
  await m.page.click("#listen");
  await m.page.waitForFunction(() => document.getElementById("listen-note").classList.contains("warn"));
  assert.deepEqual(await m.note(), { text: "Модель распознавания ещё не готова", warn: true });
  await m.page.close();
});

test("the no-audio hint and the first level", async () => {
  const m = await mainPage({ sources: [program("Discord", { voice: true })] });
  await m.dispatch("listen", { on: true, name: "Discord", target: { kind: "app", pid: 100, pids: [100] } });
  await m.page.clock.runFor(20000);
  assert.deepEqual(await m.note(), { text: "Слушаю: Discord", warn: false });
  await m.page.clock.runFor(2000);
  assert.deepEqual(await m.note(), {
    text: "Слушаю: Discord. Звука пока нет: субтитры появятся, когда кто-нибудь заговорит.", warn: false,
  });
  await m.dispatch("level", 0.01);
  assert.match((await m.note()).text, /Звука пока нет/);
  await m.dispatch("level", 0.05);
  assert.deepEqual(await m.note(), { text: "Слушаю: Discord", warn: false });
  await m.page.clock.runFor(10000);
  assert.deepEqual(await m.note(), { text: "Слушаю: Discord", warn: false });
  await m.page.close();
});

test("level meter vectors and the drop after 400 ms", async () => {
  const m = await mainPage();
  const meter = () => m.page.$$eval("#meter > *", (s) => [
    s.filter((x) => x.classList.contains("lit")).length,
    s.filter((x) => x.classList.contains("hot")).length,
  ]);
  const cases = [[0.02, [4, 0]], [0.1, [9, 0]], [0.5, [20, 2]], [0.625, [22, 4]], [1, [22, 4]], [0, [0, 0]]];
  for (const [level, want] of cases) {
    await m.dispatch("level", level);
    assert.deepEqual(await meter(), want, `level ${level}`);
  }
  await m.dispatch("level", 0.5);
  await m.page.clock.runFor(399);
  assert.deepEqual(await meter(), [20, 2]);
  await m.page.clock.runFor(1);
  assert.deepEqual(await meter(), [0, 0]);
  await m.page.close();
});

test("a language switch asks the core and waits for models done", async () => {
  const m = await mainPage({ sources: [program("Discord", { voice: true })] });
  await m.page.click('#lang button[data-value="ru"]');
  assert.equal((await m.invokes("set_language")).length, 0);
  await m.page.click('#lang button[data-value="en"]');
  assert.deepEqual((await m.invokes("set_language")).map((c) => c.args), [{ lang: "en" }]);
  assert.deepEqual(await m.page.$$eval("#lang button", (b) => b.map((x) => x.getAttribute("aria-pressed"))), ["true", "false"]);
  await m.dispatch("language", "en");
  assert.deepEqual(await m.page.$$eval("#lang button", (b) => b.map((x) => x.getAttribute("aria-pressed"))), ["false", "true"]);
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: true, stop: false });
  assert.deepEqual(await m.note(), { text: "Сначала нужна модель распознавания, она справа.", warn: false });
  await m.dispatch("models", { stage: "missing" });
  assert.equal((await m.invokes("download_models")).length, 1);
  assert.equal(await m.text("#model-title"), "Скачиваю модель");
  await m.dispatch("models", { stage: "loading" });
  await m.dispatch("models", { stage: "done" });
  assert.ok(await m.hidden("#model"));
  assert.deepEqual(await m.button(), { text: "Слушать", disabled: false, stop: false });
  await m.page.close();
});

test("first start downloads the speech model without a click", async () => {
  const m = await mainPage({ snapshot: { models_ready: false, engine_ready: false } });
  assert.equal((await m.invokes("download_models")).length, 1);
  assert.ok(!(await m.hidden("#model")));
  assert.equal(await m.text("#model-title"), "Скачиваю модель");
  assert.equal(await m.text("#model-body"), "Соединяюсь…");
  assert.ok(await m.hidden("#model-get"));
  await m.dispatch("models", { stage: "download", done: 100000000, total: 175000000, message: "" });
  assert.equal(await m.text("#model-body"), "95 из 167 МБ. Можно пока настроить вид субтитров.");
  assert.deepEqual(await m.page.$$eval("#model-ticks > *", (t) => [t.length, t.filter((x) => x.classList.contains("lit")).length]), [30, 17]);
  await m.dispatch("models", { stage: "unpack", done: 0, total: 0, message: "" });
  assert.equal(await m.text("#model-title"), "Распаковываю модель");
  assert.equal(await m.text("#model-body"), "Это несколько секунд.");
  assert.ok(await m.page.$eval("#model-ticks", (r) => r.classList.contains("wave")));
  assert.equal(await m.page.$eval("#model-ticks > :nth-child(3)", (t) => t.style.animationDelay), "72ms");
  await m.dispatch("models", { stage: "error", message: "<b>нет сети</b>" });
  assert.equal(await m.text("#model-title"), "Не получилось подготовить модель");
  assert.equal(await m.text("#model-body"), "<b>нет сети</b>. Проверьте интернет и попробуйте ещё раз.");
  assert.ok(await m.page.$eval("#model", (c) => c.classList.contains("error")));
  assert.equal(await m.page.$$eval("#model-ticks > *", (t) => t.length), 0);
  assert.equal(await m.text("#model-get"), "Попробовать снова");
  await m.page.click("#model-get");
  assert.equal((await m.invokes("download_models")).length, 2);
  assert.equal(await m.text("#model-body"), "Соединяюсь…");
  assert.ok(await m.hidden("#model-get"));
  await m.dispatch("models", { stage: "error" });
  assert.equal(await m.text("#model-body"), "Неизвестная ошибка. Проверьте интернет и попробуйте ещё раз.");
  await m.page.close();
});

test("model card from the snapshot", async () => {
  const cases = [
    [{ engine_ready: false, downloading: true, models_ready: false }, "Скачиваю модель", 0],
    [{ engine_ready: false, downloading: false, models_ready: true }, "Загружаю модель в память", 0],
  ];
  for (const [snapshot, title, downloads] of cases) {
    const m = await mainPage({ snapshot });
    assert.equal(await m.text("#model-title"), title);
    assert.equal((await m.invokes("download_models")).length, downloads);
    await m.page.close();
  }
});

test("translation card", async () => {
  const m = await mainPage({ snapshot: { settings: { translate: "local", translateTo: "ru", lang: "ru" }, mt_ready: false } });
  assert.ok(!(await m.hidden("#mt-local")));
  assert.match(await m.text("#mt-note"), /^Перевод без интернета: ничего не уходит с компьютера\. Один раз скачаем 1,2 ГБ, столько же/);
  assert.equal(await m.text("#mt-get"), "Скачать модель перевода");
  await m.page.click('#tabs .tab[data-tab="translate"]');
  await m.page.click("#mt-get");
  assert.equal((await m.invokes("download_translation")).length, 1);
  assert.equal(await m.text("#mt-note"), "Соединяюсь…");
  assert.ok(await m.hidden("#mt-get"));
  await m.dispatch("translation-model", { stage: "download", done: 2097152, total: 1288490189, message: "" });
  assert.equal(await m.text("#mt-note"), "Скачиваю: 2 из 1229 МБ. Можно продолжать пользоваться Auro.");
  await m.dispatch("translation-model", { stage: "unpack", done: 0, total: 0, message: "" });
  assert.equal(await m.text("#mt-note"), "Распаковываю модель, это пара минут.");
  await m.dispatch("translation-model", { stage: "error", done: 0, total: 0, message: "диск полон" });
  assert.equal(await m.text("#mt-note"), "Не получилось скачать: диск полон. Проверьте интернет и место на диске.");
  assert.equal(await m.text("#mt-get"), "Попробовать снова");
  await m.dispatch("translation-model", { stage: "done", done: 0, total: 0, message: "" });
  assert.equal(await m.text("#mt-note"), "Модель на месте, но язык речи и язык вывода совпадают: переводить нечего. Выберите разные языки выше.");
  await m.dispatch("language", "en");
  assert.match(await m.text("#mt-note"), /^Модель на месте\. Перевод идёт на этом компьютере/);
  await m.page.close();

  const off = await mainPage({ snapshot: { settings: { translate: "cloud" }, mt_downloading: true } });
  assert.ok(await off.hidden("#mt-local"));
  await off.page.close();
  const busy = await mainPage({ snapshot: { settings: { translate: "local", translateTo: "en" }, mt_downloading: true } });
  // The start draws the card with the download's progress, then the language
  // selector redraws it without progress until the next progress event.
  assert.match(await busy.text("#mt-note"), /^Перевод без интернета/);
  await busy.dispatch("translation-model", { stage: "download", done: 0, total: 0, message: "" });
  assert.equal(await busy.text("#mt-note"), "Соединяюсь…");
  await busy.page.close();
});

test("onboarding ticks steps and hides for good", async () => {
  const m = await mainPage({ snapshot: { engine_ready: false, models_ready: false }, sources: [program("Discord", { voice: true })] });
  const done = () => m.page.$$eval("#onboarding [data-step]", (s) => s.map((x) => `${x.dataset.step}:${x.classList.contains("done")}`));
  assert.ok(!(await m.hidden("#onboarding")));
  assert.deepEqual(await done(), ["model:false", "source:true", "listen:false", "game:false"]);
  assert.equal(await m.text("#step-model-text"), "скачивается сама, один раз");
  await m.dispatch("models", { stage: "done" });
  assert.equal(await m.text("#step-model-text"), "готова");
  await m.dispatch("listen", { on: true, name: "Discord", target: { kind: "app", pid: 100, pids: [100] } });
  assert.deepEqual(await done(), ["model:true", "source:true", "listen:true", "game:false"]);
  await m.page.click("#onboarding-close");
  assert.ok(await m.hidden("#onboarding"));
  assert.deepEqual(await m.page.evaluate(() => JSON.parse(localStorage.getItem("auro-flags"))), { everListened: true, onboarded: true });
  await m.page.close();

  const back = await mainPage({ storage: '{"onboarded":true}' });
  assert.ok(await back.hidden("#onboarding"));
  await back.page.close();
  const returning = await mainPage({ storage: "not json", snapshot: { settings: { last_source: { name: "X", exe: null, target: { kind: "system" } } } } });
  assert.ok(!(await returning.hidden("#onboarding")));
  assert.equal(await returning.page.$eval('[data-step="listen"]', (s) => s.classList.contains("done")), true);
  await returning.page.close();
});

test("a program named like markup is shown as text", async () => {
  const name = '<img src=x onerror="window.__owned=1">Игра';
  const m = await mainPage({ sources: [program(name, { voice: true, playing: true })], devices: [{ id: "<b>", name: "<i>dev</i>", default: false }] });
  const rows = await m.rows();
  assert.equal(rows[0].name, name);
  assert.equal(rows[2].name, "<i>dev</i>");
  assert.equal(await m.page.$$eval("#sources img, #sources b", (e) => e.length), 0);
  await m.dispatch("listen", { on: true, name, target: { kind: "app", pid: 100, pids: [100] } });
  assert.equal(await m.text("#net-text"), `Слушаю: ${name}`);
  await m.dispatch("listen", { on: false, reason: "<b>сбой</b>" });
  assert.equal(await m.text("#listen-note"), "<b>сбой</b>");
  assert.equal(await m.page.$$eval("#listen-note *, #net *:not(span)", (e) => e.length), 0);
  assert.equal(await m.page.evaluate(() => window.__owned), undefined);
  await m.page.close();
});

test("an error in an event listener is reported and the other listeners still run", async () => {
  const m = await mainPage();
  await m.page.evaluate(async () => {
    const { listen } = await import("/lib/ipc.js");
    await listen("level", () => { throw new RangeError("в обработчике"); });
    await listen("level", () => { window.__laterListenerRan = true; });
  });
  await m.dispatch("level", 0.5);
  assert.equal(await m.page.evaluate(() => window.__laterListenerRan), true);
  await m.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "report_error"));
  const reports = (await m.invokes("report_error")).map((c) => c.args);
  assert.equal(reports.length, 1);
  assert.equal(reports[0].kind, "main");
  assert.match(reports[0].message, /RangeError: в обработчике at /);
  await m.page.close();
});

test("window buttons and page errors", async () => {
  const m = await mainPage();
  await m.page.click("#win-min");
  await m.page.click("#win-close");
  const ops = (await m.calls()).filter((c) => c.kind === "window").map((c) => c.op);
  assert.deepEqual(ops, ["minimize", "close"]);
  await m.page.evaluate(() => { Promise.reject(new RangeError("вне")); });
  await m.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "report_error"));
  assert.deepEqual((await m.invokes("report_error")).map((c) => c.args), [{ kind: "main", message: "RangeError: вне" }]);
  await m.page.close();
});

test("where the shell draws the embers, the page hides its own and tells it colours, motion and panels", async () => {
  const m = await mainPage({ shellEmbers: true });
  const told = () => m.page.evaluate(() => window.__fake.embers);
  const last = async () => (await told()).at(-1);
  assert.equal(await m.page.$eval("#embers", (e) => getComputedStyle(e).display), "none");

  // Reduced motion (the harness's default): they stand still.
  await m.page.clock.runFor(100);
  let scene = await last();
  assert.equal(scene.run, false);
  assert.equal(scene.hidden, true, "without motion the embers are not seen");
  assert.deepEqual(scene.tones, [[200, 255, 61], [46, 230, 176], [56, 232, 255]]);
  // Glass panels let a little through, the sample's stage nothing.
  const glass = scene.covers.filter((c) => c[4] === 0.42);
  assert.ok(glass.length >= 3, JSON.stringify(scene.covers));
  const stage = await m.page.$eval(".sample-stage", (e) => e.getBoundingClientRect().toJSON());
  assert.ok(scene.covers.some((c) => c[4] === 0 && Math.abs(c[0] - stage.x) < 1 && Math.abs(c[2] - stage.width) < 1),
    JSON.stringify(scene.covers));
  for (const [x, y, w, h, show] of scene.covers) {
    assert.ok(w > 0 && h > 0 && show >= 0 && show < 1 && x >= 0 && y >= 0, JSON.stringify([x, y, w, h, show]));
  }

  // Motion wanted and the page in front: they move; away: they stop.
  await m.page.emulateMedia({ reducedMotion: "no-preference" });
  await m.page.evaluate(() => {
    document.hasFocus = () => true;
    window.dispatchEvent(new Event("focus"));
  });
  assert.deepEqual([(await last()).run, (await last()).hidden], [true, false]);
  await m.page.evaluate(() => {
    document.hasFocus = () => false;
    window.dispatchEvent(new Event("blur"));
  });
  assert.equal((await last()).run, false);

  // Another tab: the colours follow its palette as it fades in.
  await m.tab("text");
  // The palette's transition runs on the page's real time: wait for its end,
  // every colour at its final value, not for one channel that got there first.
  await m.page.waitForFunction(() => {
    const root = getComputedStyle(document.documentElement);
    return ["--c1", "--c2", "--c3"].map((name) => root.getPropertyValue(name).trim()).join(" ") ===
      "rgb(255, 194, 61) rgb(255, 106, 61) rgb(255, 61, 154)";
  });
  await m.page.clock.runFor(100);
  assert.deepEqual((await last()).tones, [[255, 194, 61], [255, 106, 61], [255, 61, 154]]);

  // Scrolling the stage moves the panels, and the shell hears of it.
  const before = (await told()).length;
  await m.page.$eval("#stage", (s) => { s.style.height = "200px"; s.scrollTop = 100; });
  await m.page.clock.runFor(100);
  assert.ok((await told()).length > before);
  // Nothing new is said while nothing changes.
  const quiet = (await told()).length;
  await m.page.clock.runFor(2000);
  assert.ok((await told()).length - quiet <= 5, "a message per sample step at most");
  assert.deepEqual(m.errors, []);
});
