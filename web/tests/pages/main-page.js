// Opens the main page with the fake core: a ready engine, the given snapshot
// fields and settings, programs and devices (none unless given), stored flags
// (onboarded unless given) and command answers.

import { openPage, started } from "./harness.js";

export const SNAPSHOT = Object.freeze({
  settings: {},
  models_ready: true,
  downloading: false,
  engine_ready: true,
  listening: null,
  waiting: null,
  edit: false,
  windows_ok: true,
  mt_ready: false,
  mt_downloading: false,
  autostart: true,
  started_hidden: false,
  tray_host: true,
});

export async function openMain(browser, server, {
  snapshot = {}, sources = [], devices = [], answers = {}, display, storage = '{"onboarded":true}', shellEmbers,
  reducedMotion,
} = {}) {
  const m = await openPage(browser, server.base, "index.html", {
    storage,
    display,
    shellEmbers,
    reducedMotion,
    answers: {
      get_state: { ok: { ...SNAPSHOT, ...snapshot } },
      list_sources: { ok: sources },
      list_devices: { ok: devices },
      "plugin:app|version": { ok: "0.1.16" },
      ...answers,
    },
  });
  await started(m.page);
  m.text = (sel) => m.page.$eval(sel, (el) => el.textContent);
  m.hidden = (sel) => m.page.$eval(sel, (el) => el.hidden);
  m.tab = (tab) => m.page.click(`#tabs .tab[data-tab="${tab}"]`);
  m.saves = async () => (await m.invokes("save_settings")).map((c) => c.args.settings);
  return m;
}
