import { test } from "node:test";
import assert from "node:assert/strict";

import { CaptionView } from "../../caption/view.js";
import { FakeClock, FakeElement } from "./fake-env.js";

function setup(settings = {}) {
  const clock = new FakeClock();
  const root = new FakeElement("div");
  const view = new CaptionView(root, settings, root, clock.env());
  // What the page shows: text of each line element still in the root.
  const shown = () => root.children.map((el) => el.children[0].textContent);
  const el = (id) => view.items.get(id)?.el;
  return { clock, root, view, shown, el };
}

const final = (id, text, extra = {}) => ({ id, text, final: true, ...extra });
const draft = (id, text) => ({ id, text, final: false });

test("readTime follows word count and queue length", () => {
  const { view } = setup();
  const cases = [
    [1, 2500], [3, 2500], [4, 2780], [20, 7900], [21, 8000], [40, 8000],
  ];
  for (const [words, want] of cases) assert.equal(view.readTime({ words }), want, `${words} words`);
  view.pending.set("a", {});
  assert.equal(view.readTime({ words: 4 }), 2780, "one queued: full base");
  view.pending.set("b", {});
  assert.equal(view.readTime({ words: 4 }), 1390, "two queued: halved");
  view.pending.set("c", {});
  assert.equal(view.readTime({ words: 40 }), 900, "three queued: 900");
  view.pending.set("d", {});
  assert.equal(view.readTime({ words: 1 }), 900);
});

test("a full screen queues a new phrase until the oldest line is read", () => {
  const { clock, view, shown, el } = setup({ lines: 2, fade: 0 });
  view.push(final(1, "раз два три четыре"));
  clock.advance(1000);
  view.push(final(2, "второй"));
  view.push(final(3, "третий"));
  assert.deepEqual(shown(), ["раз два три четыре", "второй"]);
  assert.deepEqual([...view.pending.keys()], [3]);
  const oldest = el(1);

  clock.advance(1780 - 1); // 2779 ms after line 1 became final
  assert.deepEqual([...view.items.keys()], [1, 2]);
  clock.advance(200); // the next tick after 2780 ms
  assert.deepEqual([...view.items.keys()], [2, 3]);
  assert.ok(oldest.classList.contains("leaving"), "the oldest line leaves with the animation");
  assert.deepEqual(shown(), ["раз два три четыре", "второй", "третий"]);
  clock.advance(320);
  assert.deepEqual(shown(), ["второй", "третий"]);
  assert.equal(view.flushTimer, 0);
  assert.equal(clock.intervalsRunning(), 0);
});

test("a draft as the oldest line holds the queue, even when hidden", () => {
  const { clock, view, el } = setup({ lines: 1, drafts: false, fade: 0 });
  view.push(draft(1, "говорит"));
  assert.equal(el(1).hidden, true);
  view.push(final(2, "новая фраза"));
  assert.deepEqual([...view.pending.keys()], [2]);
  clock.advance(20000);
  assert.deepEqual([...view.items.keys()], [1]);
  view.push(final(1, "говорит"));
  clock.advance(2400);
  assert.deepEqual([...view.items.keys()], [1]);
  clock.advance(400);
  assert.deepEqual([...view.items.keys()], [2]);
});

test("updates to a line on screen are never queued", () => {
  const { view, shown } = setup({ lines: 1, fade: 0 });
  view.push(draft(1, "при"));
  view.push(draft(1, "привет как"));
  view.push(final(1, "Привет, как дела?"));
  assert.equal(view.pending.size, 0);
  assert.deepEqual(shown(), ["Привет, как дела?"]);
});

test("a new phrase on a full screen with a readable oldest line shows at once", () => {
  const { clock, view, shown, root } = setup({ lines: 1, fade: 0 });
  view.push(final(1, "один"));
  const first = view.items.get(1).el;
  clock.advance(2500);
  view.push(final(2, "два"));
  assert.equal(view.pending.size, 0);
  assert.deepEqual(shown(), ["два"], "removed without animation");
  assert.equal(first.parentNode, null);
  assert.equal(root.children.length, 1);
});

test("a final caption with empty text", async (t) => {
  await t.test("deletes a queued phrase silently", () => {
    const { view } = setup({ lines: 1, fade: 0 });
    view.push(final(1, "один"));
    view.push(draft(2, "два"));
    assert.equal(view.pending.size, 1);
    view.push(final(2, ""));
    assert.equal(view.pending.size, 0);
    assert.deepEqual([...view.items.keys()], [1]);
  });
  await t.test("removes a shown line with the animation", () => {
    const { clock, view, shown } = setup();
    view.push(draft(1, "черновик"));
    const line = view.items.get(1).el;
    view.push(final(1, ""));
    assert.equal(view.items.size, 0);
    assert.ok(line.classList.contains("leaving"));
    clock.advance(320);
    assert.deepEqual(shown(), []);
  });
  await t.test("is ignored for an unknown id", () => {
    const { view, shown } = setup();
    view.push(final(7, ""));
    assert.equal(view.items.size, 0);
    assert.equal(view.pending.size, 0);
    assert.deepEqual(shown(), []);
  });
});

test("fade timing", async (t) => {
  const words = (n) => Array.from({ length: n }, (_, i) => `w${i}`).join(" ");
  const cases = [
    { fade: 10, words: 30, leaves: 10000 },
    { fade: 10, words: 2, leaves: 10000 },
    { fade: 1, words: 2, leaves: 2500 },
    { fade: 1, words: 4, leaves: 2780 },
  ];
  for (const c of cases) {
    await t.test(`fade ${c.fade}, ${c.words} words`, () => {
      const { clock, view } = setup({ fade: c.fade });
      view.push(final(1, words(c.words)));
      clock.advance(c.leaves - 1);
      assert.equal(view.items.size, 1);
      clock.advance(1);
      assert.equal(view.items.size, 0);
    });
  }
  await t.test("fade 0 never times out", () => {
    const { clock, view } = setup({ fade: 0 });
    view.push(final(1, "остаётся"));
    clock.advance(600000);
    assert.equal(view.items.size, 1);
  });
});

test("lowering lines removes readable lines at once, others stay", () => {
  const { clock, view } = setup({ lines: 4, fade: 0 });
  for (const id of [1, 2, 3, 4]) view.push(final(id, `строка ${id}`));
  clock.advance(3000);
  view.set({ lines: 2, fade: 0 });
  assert.deepEqual([...view.items.keys()], [3, 4]);

  const second = setup({ lines: 4, fade: 0 });
  for (const id of [1, 2, 3, 4]) second.view.push(final(id, `строка ${id}`));
  second.clock.advance(100);
  second.view.set({ lines: 2, fade: 0 });
  assert.deepEqual([...second.view.items.keys()], [1, 2, 3, 4]);
});

test("a larger line limit shows queued captions at once", () => {
  const { view } = setup({ lines: 1, fade: 0 });
  view.push(final(1, "один"));
  view.push(final(2, "два"));
  assert.equal(view.pending.size, 1);
  view.set({ lines: 2, fade: 0 });
  assert.deepEqual([...view.items.keys()], [1, 2]);
  assert.equal(view.pending.size, 0);
});

test("translations", async (t) => {
  await t.test("an unknown id shows at once even on a full screen", () => {
    const { view, shown } = setup({ lines: 1, fade: 0 });
    view.push(final(1, "один"));
    view.translated({ id: 9, text: "nine", original: "", lang: "", translated: false });
    assert.deepEqual([...view.items.keys()], [1, 9]);
    assert.deepEqual(shown(), ["один", "nine"]);
  });
  await t.test("a queued phrase takes the translation in its place", () => {
    const { view } = setup({ lines: 1, fade: 0 });
    view.push(final(1, "один"));
    view.push({ id: 2, text: "[смех]", final: true, tag: true });
    view.translated({ id: 2, text: "laughs", original: "смех", lang: "ru", translated: true });
    assert.deepEqual(view.pending.get(2), { text: "laughs", final: true, tag: true, orig: "RU · смех" });
    assert.equal(view.items.size, 1);
  });
  await t.test("spoken-text line and a later caption dropping it", () => {
    const { view, el } = setup();
    view.push(final(5, "Привет"));
    view.translated({ id: 5, text: "Hi", original: "Привет", lang: "ru", translated: true });
    assert.equal(el(5).children[0].textContent, "Hi");
    const orig = el(5).byClass("cap-orig");
    assert.equal(orig.length, 1);
    assert.equal(orig[0].tagName, "I");
    assert.equal(orig[0].textContent, "RU · Привет");
    view.push(final(5, "Привет снова"));
    assert.equal(el(5).byClass("cap-orig").length, 0);
    assert.equal(el(5).children[0].textContent, "Привет снова");
  });
  await t.test("no spoken-text line without translated or original, or with showOriginal off", () => {
    const cases = [
      [{}, { translated: false, original: "Привет", lang: "ru" }],
      [{}, { translated: true, original: "", lang: "ru" }],
      [{ showOriginal: false }, { translated: true, original: "Привет", lang: "ru" }],
    ];
    for (const [settings, extra] of cases) {
      const { view, el } = setup(settings);
      view.translated({ id: 1, text: "Hi", ...extra });
      assert.equal(el(1).byClass("cap-orig").length, 0, JSON.stringify([settings, extra]));
    }
  });
  await t.test("an empty translation is ignored", () => {
    const { view } = setup();
    view.translated({ id: 1, text: "", original: "x", lang: "ru", translated: true });
    assert.equal(view.items.size, 0);
  });
  await t.test("a translation of a shown line restarts its reading time and fade", () => {
    const { clock, view } = setup({ fade: 3 });
    view.push(final(1, "один два"));
    clock.advance(2000);
    view.translated({ id: 1, text: "one two", original: "один два", lang: "ru", translated: true });
    clock.advance(2999);
    assert.equal(view.items.size, 1);
    clock.advance(1);
    assert.equal(view.items.size, 0);
  });
  await t.test("missing lang gives an empty code", () => {
    const { view, el } = setup();
    view.translated({ id: 1, text: "Hi", original: "Привет", translated: true });
    assert.equal(el(1).byClass("cap-orig")[0].textContent, " · Привет");
  });
});

test("sound tags", () => {
  const off = setup({ soundTags: false });
  off.view.pushTag("dog", "en");
  assert.equal(off.view.items.size, 0);
  assert.equal(off.view.tagCount, 0);

  const { view, el } = setup({ lines: 6 });
  view.pushTag("dog", "en");
  view.pushTag("laughter");
  assert.deepEqual([...view.items.keys()], ["tag-1", "tag-2"]);
  assert.equal(el("tag-1").children[0].textContent, "[dog barking]");
  assert.equal(el("tag-2").children[0].textContent, "[смех]");
  assert.ok(el("tag-1").classList.contains("tag"));
});

test("ids are compared exactly", () => {
  const { view } = setup();
  view.push(final(1, "число"));
  view.push(final("1", "текст"));
  assert.equal(view.items.size, 2);
});

test("name marks", () => {
  const { view, el } = setup({ names: "Саша" });
  view.push(final(1, "Привет, Саше!"));
  const hits = el(1).byClass("name-hit").map((w) => w.textContent);
  assert.deepEqual(hits, ["Саше!"]);
  assert.ok(el(1).classList.contains("mention"));

  view.push(draft(2, "Привет, Саше!"));
  assert.equal(el(2).byClass("name-hit").length, 0);
  assert.equal(el(2).byClass("w").length, 0);
  assert.ok(!el(2).classList.contains("mention"));

  const none = setup({ names: "" });
  none.view.push(final(1, "Привет, Саша!"));
  assert.equal(none.el(1).byClass("name-hit").length, 0);
});

test("final lines keep the white space between word spans", () => {
  const { view, el } = setup();
  view.push(final(1, "один  два\tтри"));
  const span = el(1).children[0];
  assert.equal(span.textContent, "один  два\tтри");
  assert.equal(span.byClass("w").length, 3);
  assert.equal(view.items.get(1).words, 3);
});

test("drafts are hidden when drafts are off, and shown again when switched on", () => {
  const { view, el } = setup({ drafts: false });
  view.push(draft(1, "черновик"));
  assert.equal(el(1).hidden, true);
  assert.ok(el(1).classList.contains("draft"));
  view.set({ drafts: true });
  assert.equal(el(1).hidden, false);
  view.push(final(1, "черновик готов"));
  assert.ok(!el(1).classList.contains("draft"));
});

test("entering is removed on the next animation frame", () => {
  const { clock, view, el } = setup();
  view.push(final(1, "новая"));
  assert.ok(el(1).classList.contains("entering"));
  clock.advance(16);
  assert.ok(!el(1).classList.contains("entering"));
});

test("clear empties the queue and the screen at once", () => {
  const { clock, view, shown } = setup({ lines: 1, fade: 0 });
  view.push(final(1, "один"));
  view.push(final(2, "два"));
  view.clear();
  assert.equal(view.pending.size, 0);
  assert.deepEqual(shown(), []);
  clock.advance(200);
  assert.equal(view.flushTimer, 0);
});

test("a stored line limit of 0 does not hang", () => {
  const { view } = setup({ lines: 0, fade: 0 });
  view.push(final(1, "один"));
  view.push(final(2, "два"));
  view.flush();
  assert.ok(view.items.size >= 1);
});
