// Pure rules of the main page, kept free of the DOM so that they can be
// tested directly.

export const TABS = Object.freeze(["listen", "text", "translate", "window", "help"]);

export const ALL_DEVICES = Object.freeze({
  key: "system",
  name: "Все устройства сразу",
  target: Object.freeze({ kind: "system" }),
});

export const METER_SEGMENTS = 22;
export const METER_HOT_FROM = 18;
export const MODEL_TICKS = 30;

// Deterministic pseudo-random value in [0, 1) for ember n and slot k.
export function emberHash(n, k) {
  const x = Math.sin(n * 127.1 + k * 311.7) * 43758.5453;
  return x - Math.floor(x);
}

export function emberParams(n) {
  const h = (k) => emberHash(n, k);
  return {
    size: 2 + 3 * h(1),
    left: h(2) * 100,
    duration: 10 + 12 * h(3),
    delay: -22 * h(4),
    dx: (h(5) - 0.5) * 160,
    tone: n % 3,
  };
}

// How many meter segments a level (0 to 1) lights.
export function litSegments(level) {
  const lit = Math.round(Math.sqrt(Math.min(1, level * 1.6)) * METER_SEGMENTS);
  return Number.isFinite(lit) ? lit : 0;
}

export function megabytes(bytes) {
  return Math.round(bytes / 1048576);
}

export function litTicks(done, total) {
  return total > 0 ? Math.round((done / total) * MODEL_TICKS) : 0;
}

// What Listen starts for the chosen name: all devices, else the first
// program with that name, else the first device with it, else null.
export function chosenSource(name, programs, devices) {
  if (name == null) return null;
  if (name === ALL_DEVICES.name) return { name: ALL_DEVICES.name, target: { kind: "system" }, exe: null };
  const program = programs.find((p) => p.name === name);
  if (program) {
    return { name: program.name, exe: program.exe, target: { kind: "app", pid: program.pid, pids: program.pids } };
  }
  const device = devices.find((d) => d.name === name);
  if (device) return { name: device.name, target: { kind: "device", id: device.id }, exe: null };
  return null;
}

// A voice program that plays sound, else any voice program, else nothing.
export function autoPickName(programs) {
  const pick = programs.find((p) => p.voice && p.playing) ?? programs.find((p) => p.voice);
  return pick ? pick.name : null;
}

// The stored page flags; anything unreadable gives an empty object.
export function parseFlags(text) {
  if (typeof text !== "string") return {};
  try {
    const value = JSON.parse(text);
    return value !== null && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}
