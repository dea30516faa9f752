// The main page's help tab: the feedback form, the error-report switch and
// the footer.

import { test } from "node:test";
import assert from "node:assert/strict";

import { screenshot, usePages } from "./harness.js";
import { openMain } from "./main-page.js";

const pages = usePages();

async function helpTab(options) {
  const m = await openMain(pages.browser, pages.server, options);
  await m.tab("help");
  m.status = () => m.page.$eval("#fb-status", (s) => ({
    text: s.textContent, warn: s.classList.contains("warn"), ok: s.classList.contains("ok"),
  }));
  m.sends = async () => (await m.invokes("send_feedback")).map((c) => c.args);
  return m;
}

// Holds the core's answer to one command until the test releases it.
function holdAnswer(m, cmd) {
  return m.page.evaluate((name) => {
    const auro = window.webkit.messageHandlers.auro;
    const post = auro.postMessage.bind(auro);
    auro.postMessage = (message) => {
      if (message.cmd !== name) return post(message);
      return new Promise((resolve) => { window.__release = () => resolve(post(message)); });
    };
  }, cmd);
}

test("too short a message is refused; three letters are trimmed and sent; ticket 0 is shown", async () => {
  const m = await helpTab({ answers: { send_feedback: { ok: 0 } } });
  for (const text of ["аб", "        ", "\n аб \t"]) {
    await m.page.fill("#fb-message", text);
    await m.page.click("#fb-send");
    assert.deepEqual(await m.status(), { text: "Напишите хотя бы пару слов.", warn: true, ok: false }, JSON.stringify(text));
  }
  assert.deepEqual(await m.sends(), []);

  await m.page.fill("#fb-message", "  абв  ");
  await m.page.fill("#fb-contact", "  @auro_user ");
  await holdAnswer(m, "send_feedback");
  await m.page.click("#fb-send");
  assert.deepEqual(await m.status(), { text: "Отправляю…", warn: false, ok: false });
  assert.equal(await m.page.$eval("#fb-send", (b) => b.disabled), true);
  await m.page.evaluate(() => window.__release());
  await m.page.waitForFunction(() => !document.getElementById("fb-send").disabled);
  assert.deepEqual(await m.sends(), [{ category: "problem", message: "абв", contact: "@auro_user", attach: true }]);
  assert.deepEqual(await m.status(), { text: "Отправлено, спасибо! Номер обращения: 0.", warn: false, ok: true });
  assert.equal(await m.page.$eval("#fb-message", (f) => f.value), "");
  assert.equal(await m.page.$eval("#fb-contact", (f) => f.value), "  @auro_user ");
  assert.deepEqual(m.errors, []);
  await screenshot(m.page, "main-help-chromium.png");
  await m.page.close();
});

test("a failed send shows the error and keeps the message", async () => {
  const m = await helpTab({ answers: { send_feedback: { err: "Сервер не ответил" } } });
  await m.page.fill("#fb-message", "Не вижу субтитры");
  await m.page.click("#fb-send");
  await m.page.waitForFunction(() => document.getElementById("fb-status").classList.contains("warn"));
  assert.deepEqual(await m.status(), { text: "Не отправилось: Сервер не ответил.", warn: true, ok: false });
  assert.equal(await m.page.$eval("#fb-message", (f) => f.value), "Не вижу субтитры");
  assert.equal(await m.page.$eval("#fb-send", (b) => b.disabled), false);
  await m.answer("send_feedback", { ok: 17 });
  await m.page.click("#fb-send");
  await m.page.waitForFunction(() => document.getElementById("fb-status").classList.contains("ok"));
  assert.equal((await m.status()).text, "Отправлено, спасибо! Номер обращения: 17.");
  assert.equal((await m.sends()).length, 2);
  await m.page.close();
});

test("the category switches the report attachment", async () => {
  const m = await helpTab();
  const state = () => m.page.evaluate(() => ({
    pressed: [...document.querySelectorAll('#fb-category [aria-pressed="true"]')].map((b) => b.dataset.value),
    attach: document.getElementById("fb-attach").checked,
  }));
  const attachSwitch = '.switch:has(#fb-attach)';
  assert.deepEqual(await state(), { pressed: ["problem"], attach: true });
  await m.page.click('#fb-category [data-value="idea"]');
  assert.deepEqual(await state(), { pressed: ["idea"], attach: false });
  await m.page.click(attachSwitch);
  assert.deepEqual(await state(), { pressed: ["idea"], attach: true });
  await m.page.click('#fb-category [data-value="other"]');
  assert.deepEqual(await state(), { pressed: ["other"], attach: false });
  await m.page.click('#fb-category [data-value="problem"]');
  assert.deepEqual(await state(), { pressed: ["problem"], attach: true });
  await m.page.click(attachSwitch);
  await m.page.click('#fb-category [data-value="problem"]');
  assert.deepEqual(await state(), { pressed: ["problem"], attach: true }, "choosing the problem again attaches again");
  await m.page.click("#fb-category", { position: { x: 2, y: 2 } });
  assert.deepEqual(await state(), { pressed: ["problem"], attach: true });

  await m.page.click('#fb-category [data-value="idea"]');
  await m.page.fill("#fb-message", "Добавьте тёмную тему");
  await m.page.click("#fb-send");
  await m.page.waitForFunction(() => document.getElementById("fb-status").classList.contains("ok"));
  assert.deepEqual(await m.sends(), [{ category: "idea", message: "Добавьте тёмную тему", contact: "", attach: false }]);
  await m.page.close();
});

test("the error-report switch shows send_errors and saves only that key", async () => {
  const cases = [[undefined, true], [null, true], [true, true], [false, false]];
  for (const [stored, shown] of cases) {
    const settings = stored === undefined ? { size: 50 } : { size: 50, send_errors: stored };
    const m = await helpTab({ snapshot: { settings } });
    assert.equal(await m.page.$eval("#send-errors", (b) => b.checked), shown, `send_errors ${stored}`);
    await m.page.click('.switch:has(#send-errors)');
    assert.deepEqual(await m.saves(), [{ send_errors: !shown }]);
    await m.page.close();
  }
});

test("a refused save of the error-report switch reaches the page's error report", async () => {
  const m = await helpTab({ answers: { save_settings: { err: "диск только для чтения" } } });
  await m.page.click('.switch:has(#send-errors)');
  await m.page.waitForFunction(() => window.__fake.calls.some((c) => c.cmd === "report_error"));
  assert.deepEqual((await m.invokes("report_error")).map((c) => c.args), [{ kind: "main", message: "диск только для чтения" }]);
  assert.equal(await m.page.$eval("#send-errors", (b) => b.checked), false);
  await m.page.close();
});

test("the footer: version, the way to the form and the update controls", async () => {
  const m = await helpTab();
  assert.equal(await m.text("#app-version"), "Auro 0.1.16");
  assert.equal(await m.text("#update-check"), "Проверить обновления");
  assert.equal(await m.text("#update-check-status"), "");
  await m.tab("listen");
  await m.page.$eval("#to-support", (b) => b.click());
  assert.equal(await m.page.$eval("html", (h) => h.dataset.tab), "help");
  await m.page.clock.runFor(399);
  assert.notEqual(await m.page.evaluate(() => document.activeElement?.id), "fb-message");
  await m.page.clock.runFor(1);
  assert.equal(await m.page.evaluate(() => document.activeElement?.id), "fb-message");
  await m.page.close();

  const bare = await helpTab({ answers: { "plugin:app|version": { err: "нет версии" } } });
  assert.equal(await bare.text("#app-version"), "Auro");
  await bare.page.close();
});

test("the diagnostics copy: its note, its failures and its 8 s timer", async () => {
  const m = await helpTab({ answers: { diag_report: { ok: "Auro 0.1.16\nLinux" } } });
  await m.page.evaluate(() => {
    window.__clip = [];
    window.__clipError = null;
    Object.defineProperty(navigator, "clipboard", {
      value: {
        write: async (items) => {
          if (window.__clipError) throw new DOMException(window.__clipError, "NotAllowedError");
          for (const item of items) window.__clip.push(await (await item.getType("text/plain")).text());
        },
      },
    });
  });
  const note = () => m.text("#report-done");
  const copied = "Скопировано. Отправьте этот текст тому, кто помогает с Auro.";
  await m.page.click("#report");
  await m.page.waitForFunction((t) => document.getElementById("report-done").textContent === t, copied);
  assert.deepEqual(await m.page.evaluate(() => window.__clip), ["Auro 0.1.16\nLinux"]);
  await m.page.clock.runFor(7999);
  assert.equal(await note(), copied);
  await m.page.clock.runFor(1);
  assert.equal(await note(), "");

  await m.page.evaluate(() => { window.__clipError = "Write permission denied."; });
  await m.page.click("#report");
  await m.page.waitForFunction(() => document.getElementById("report-done").textContent !== "");
  assert.equal(await note(), "Не получилось скопировать: NotAllowedError: Write permission denied.");
  await m.page.clock.runFor(8000);

  // An earlier click's timer empties a later click's note.
  await m.page.evaluate(() => { window.__clipError = null; });
  await m.answer("diag_report", { err: "отчёт не собран" });
  await m.page.click("#report");
  await m.page.clock.runFor(5000);
  await m.page.click("#report");
  await m.page.waitForFunction(() => document.getElementById("report-done").textContent !== "");
  assert.equal(await note(), "Не получилось скопировать: отчёт не собран");
  await m.page.clock.runFor(3000);
  assert.equal(await note(), "");
  assert.deepEqual(await m.invokes("report_error"), [], "a failed copy is shown, not reported");
  await m.page.close();
});
