// Page-test harness: serves web/ on 127.0.0.1 (port 0), starts headless
// Chromium, and gives each page a fake core through the same transport the
// real one uses (window.webkit.messageHandlers.auro.postMessage and
// window.__auroDispatch).

import { after, before } from "node:test";
import { createServer } from "node:http";
import { mkdir, mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const webRoot = path.resolve(here, "../..");
const repoRoot = path.resolve(webRoot, "..");
const nodeModules = process.env.AURO_NODE_MODULES ?? path.join(repoRoot, "node_modules");

const TYPES = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
};

// The built application names its font files with a content tag; here they
// come straight from the npm font packages.
const FONT_SOURCES = [
  [/^(onest|nunito|rubik)-(.+)-.{8}\.woff2$/, (m) => `@fontsource-variable/${m[1]}/files/${m[1]}-${m[2]}.woff2`],
  [/^Unbounded-500-(.+)-.{8}\.woff2$/, (m) => `@fontsource/unbounded/files/unbounded-${m[1]}-500-normal.woff2`],
  [/^Manrope-400-(.+)-.{8}\.woff2$/, (m) => `@fontsource/manrope/files/manrope-${m[1]}-400-normal.woff2`],
  [/^JetBrainsMono-400-(.+)-.{8}\.woff2$/, (m) => `@fontsource/jetbrains-mono/files/jetbrains-mono-${m[1]}-400-normal.woff2`],
];

function fileFor(urlPath) {
  const clean = decodeURIComponent(urlPath.split("?")[0]);
  if (clean.startsWith("/assets/")) {
    const name = clean.slice("/assets/".length);
    for (const [pattern, source] of FONT_SOURCES) {
      const m = name.match(pattern);
      if (m) return path.join(nodeModules, source(m));
    }
    return null;
  }
  const file = path.normalize(path.join(webRoot, clean === "/" ? "index.html" : clean));
  return file.startsWith(webRoot + path.sep) ? file : null;
}

export async function startServer() {
  const server = createServer(async (req, res) => {
    const file = fileFor(req.url);
    try {
      if (!file) throw new Error("outside");
      const body = await readFile(file);
      res.writeHead(200, { "content-type": TYPES[path.extname(file)] ?? "application/octet-stream" });
      res.end(body);
    } catch {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { base: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

export async function startBrowser() {
  const { chromium } = await import(path.join(nodeModules, "playwright-core/index.mjs"));
  const profile = await mkdtemp(path.join(tmpdir(), "auro-pages-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: "/usr/bin/chromium",
    headless: true,
    viewport: { width: 1280, height: 800 },
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// The server and the browser that a test file's pages share: started before
// its first test, closed after its last. Their fields are set once the tests
// run.
export function usePages() {
  const pages = { server: null, browser: null };
  before(async () => {
    pages.server = await startServer();
    pages.browser = await startBrowser();
  });
  after(async () => {
    await pages.browser?.close();
    await pages.server?.close();
  });
  return pages;
}

// Runs in the page before its scripts. `config.answers` maps a command name
// to {ok: value} or {err: text}; commands without an answer resolve to null;
// {hold: true} keeps every call of that command waiting until the test
// releases it. Every message the page sends is kept in window.__fake.calls.
function fakeCore(config) {
  const fake = {
    answers: config.answers ?? {},
    windowAnswers: config.windowAnswers ?? {},
    calls: [],
    held: {}, // command name -> resolvers of its waiting calls, oldest first
  };
  window.__fake = fake;
  window.webkit = {
    messageHandlers: {
      auro: {
        postMessage(message) {
          fake.calls.push(JSON.parse(JSON.stringify(message)));
          if (message.kind === "invoke") {
            const answer = fake.answers[message.cmd];
            if (answer?.hold) return new Promise((resolve) => (fake.held[message.cmd] ??= []).push(resolve));
            return Promise.resolve(answer === undefined ? { ok: null } : JSON.parse(JSON.stringify(answer)));
          }
          if (message.kind === "window") {
            return Promise.resolve(fake.windowAnswers[message.op] ?? { ok: null });
          }
          return Promise.resolve({ ok: null });
        },
      },
    },
  };
  // The program's shell draws the main page's embers; it keeps what the
  // page tells it.
  if (config.shellEmbers) {
    fake.embers = [];
    window.webkit.messageHandlers.embers = {
      postMessage(message) {
        fake.embers.push(JSON.parse(JSON.stringify(message)));
        return Promise.resolve(null);
      },
    };
  }
  if (config.storage !== undefined) {
    try {
      if (config.storage === null) localStorage.removeItem("auro-flags");
      else localStorage.setItem("auro-flags", config.storage);
    } catch {
      // Storage is not available on this origin; the page must cope.
    }
  }
}

// Opens a page with the fake core and an installed fake clock. Returns the
// page and helpers. Page errors and console errors are collected.
// `config.display` ({width, height, scale}) emulates the screen that the page
// sees, in CSS pixels, and its pixel ratio. `config.reducedMotion` is the
// desktop's motion preference, "reduce" unless given.
export async function openPage(browser, base, file, config = {}) {
  const page = await browser.context.newPage();
  // Reduced motion turns the background animations off: software rendering
  // of them only slows the tests down.
  await page.emulateMedia({ reducedMotion: config.reducedMotion ?? "reduce" });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (msg) => {
    // Failed requests are collected below with their address.
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) errors.push(msg.text());
  });
  page.on("response", (response) => {
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== "/favicon.ico") errors.push(`${response.status()} ${url.pathname}`);
  });
  // Time stands still from here on; tests move it with page.clock.runFor.
  await page.clock.install({ time: new Date("2025-05-01T12:00:00Z") });
  await page.clock.pauseAt(new Date("2025-05-01T12:00:01Z"));
  await page.addInitScript(fakeCore, config);
  // A display of another size or pixel ratio than the test browser's own.
  if (config.display) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Emulation.setDeviceMetricsOverride", {
      width: 1280, height: 800, mobile: false, deviceScaleFactor: config.display.scale ?? 1,
      screenWidth: config.display.width, screenHeight: config.display.height,
    });
  }
  await page.goto(`${base}/${file}`);
  return {
    page,
    errors,
    dispatch: (event, payload) => page.evaluate(([e, p]) => window.__auroDispatch(e, p), [event, payload]),
    calls: () => page.evaluate(() => window.__fake.calls),
    invokes: async (cmd) => (await page.evaluate(() => window.__fake.calls))
      .filter((c) => c.kind === "invoke" && (cmd === undefined || c.cmd === cmd)),
    answer: (cmd, answer) => page.evaluate(([c, a]) => { window.__fake.answers[c] = a; }, [cmd, answer]),
    // Answers the oldest held call of `cmd`; false when none is waiting.
    release: (cmd, answer) => page.evaluate(([c, a]) => {
      const resolve = window.__fake.held[c]?.shift();
      resolve?.(a);
      return Boolean(resolve);
    }, [cmd, answer]),
    // Lets the page's promise chains settle without moving the fake clock.
    settle: () => page.evaluate(() => new Promise((r) => queueMicrotask(r))),
  };
}

// Waits until the page has finished its start (it marks the root element).
export async function started(page) {
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
}

// Saves a picture of the page for a person to look at, into the folder that
// AURO_SCREENSHOTS names (the build's screenshots/ folder under ctest).
export async function screenshot(page, name) {
  const folder = process.env.AURO_SCREENSHOTS;
  if (!folder) return;
  await mkdir(folder, { recursive: true });
  await page.screenshot({ path: path.join(folder, name) });
}
