import { test } from "node:test";
import assert from "node:assert/strict";

import {
  ALL_DEVICES, autoPickName, chosenSource, emberHash, emberParams, litSegments, litTicks, megabytes, parseFlags,
} from "../../main/logic.js";

test("level meter", () => {
  const cases = [[0, 0], [0.02, 4], [0.1, 9], [0.5, 20], [0.625, 22], [0.9, 22], [1, 22], [-1, 0], [NaN, 0]];
  for (const [level, lit] of cases) assert.equal(litSegments(level), lit, `level ${level}`);
});

test("megabytes and ticks", () => {
  assert.equal(megabytes(100000000), 95);
  assert.equal(megabytes(175000000), 167);
  assert.equal(litTicks(100000000, 175000000), 17);
  assert.equal(litTicks(5, 0), 0);
  assert.equal(litTicks(175000000, 175000000), 30);
});

test("embers are deterministic and within their ranges", () => {
  for (let n = 0; n < 26; n++) {
    const p = emberParams(n);
    assert.ok(p.size >= 2 && p.size < 5);
    assert.ok(p.left >= 0 && p.left < 100);
    assert.ok(p.duration >= 10 && p.duration < 22);
    assert.ok(p.delay <= 0 && p.delay > -22);
    assert.ok(p.dx >= -80 && p.dx < 80);
    assert.equal(p.tone, n % 3);
  }
  const x = Math.sin(127.1 + 311.7) * 43758.5453;
  assert.equal(emberHash(1, 1), x - Math.floor(x));
});

test("chosenSource", () => {
  const programs = [
    { pid: 1, pids: [1, 2], exe: "a.exe", name: "Same", voice: false, playing: false },
    { pid: 3, pids: [3], exe: "b.exe", name: "Same", voice: false, playing: false },
  ];
  const devices = [{ id: "d1", name: "Same", default: false }, { id: "d2", name: "Dev", default: true }];
  assert.deepEqual(chosenSource("Same", programs, devices), { name: "Same", exe: "a.exe", target: { kind: "app", pid: 1, pids: [1, 2] } });
  assert.deepEqual(chosenSource("Dev", programs, devices), { name: "Dev", exe: null, target: { kind: "device", id: "d2" } });
  assert.deepEqual(chosenSource(ALL_DEVICES.name, [], []), { name: "Все устройства сразу", exe: null, target: { kind: "system" } });
  assert.equal(chosenSource("Gone", programs, devices), null);
  assert.equal(chosenSource(null, programs, devices), null);
});

test("autoPickName", () => {
  const p = (name, voice, playing) => ({ name, voice, playing });
  assert.equal(autoPickName([p("a", false, true), p("b", true, false), p("c", true, true)]), "c");
  assert.equal(autoPickName([p("a", false, true), p("b", true, false)]), "b");
  assert.equal(autoPickName([p("a", false, true)]), null);
  assert.equal(autoPickName([]), null);
});

test("parseFlags", () => {
  const cases = [
    [null, {}], ["", {}], ["nope", {}], ["[1]", {}], ["null", {}], ["5", {}],
    ['{"everListened":true}', { everListened: true }],
  ];
  for (const [text, want] of cases) assert.deepEqual(parseFlags(text), want, String(text));
});
