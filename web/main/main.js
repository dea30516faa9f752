// The main window's page: start order and the map of events to handlers.

import { installPageErrorHooks } from "/shared/page-errors.js";
import { invoke, listen } from "/lib/ipc.js";
import { normalizeSettings } from "/caption/view.js";
import { page } from "./page.js";
import { bindTabs, bindWindowButtons, createEmbers, setupAwayState } from "./frame.js";
import {
  bindLanguage, bindListen, bindRefresh, buildMeter, drawLanguage, onLanguage, onListen,
  refreshSources, renderListenButton, showLevel, startHintTimer, startRefreshTimer,
} from "./listen-tab.js";
import {
  bindModelGet, bindMtGet, bindOnboardingClose, initModelCard, initTranslationCard, onModels,
  onTranslationModel, readFlags, renderOnboarding,
} from "./cards.js";
import { bindControls, bindNames } from "./style-tabs.js";
import {
  bindDemo, bindTranscript, buildPreviews, onCaption, onSound, setupScreen,
} from "./previews.js";
import {
  bindWindowTab, drawAutostart, drawCloseNote, drawOldSystemBanner, onEdit, onOverlayVisible, onTrayHost,
} from "./window-tab.js";
import { bindHelpTab, showVersion } from "./help-tab.js";
import { startUpdates } from "./update.js";

installPageErrorHooks("main");

bindWindowButtons();

createEmbers();
setupAwayState();
bindTabs();

const snapshot = await invoke("get_state");
page.snapshot = snapshot;
// Heard from the snapshot on: a tray host may come while the page starts.
await listen("tray-host", ({ payload }) => onTrayHost(payload));

page.settings = normalizeSettings(snapshot.settings);
page.lang = page.settings.lang ?? "ru";
buildPreviews(snapshot);
initTranslationCard(snapshot);
bindMtGet();
await listen("translation-model", ({ payload }) => onTranslationModel(payload));
bindControls();

drawLanguage();
bindLanguage();
setupScreen();
bindDemo();

readFlags();
page.chosenName = page.settings.last_source?.name ?? null;
page.listening = snapshot.listening ?? null;
page.waiting = snapshot.waiting ?? null;
page.engineReady = snapshot.engine_ready === true;

await refreshSources();
startRefreshTimer();
bindRefresh();

buildMeter();
startHintTimer();
bindWindowTab(snapshot);

initModelCard(snapshot);
bindModelGet();
await listen("models", ({ payload }) => {
  onModels(payload);
  // A loaded engine may enable Listen.
  if (payload?.stage === "done") renderListenButton();
});
bindTranscript();

await Promise.all([
  listen("language", ({ payload }) => onLanguage(payload)),
  listen("caption", ({ payload }) => onCaption(payload)),
  listen("level", ({ payload }) => showLevel(payload)),
  listen("listen", ({ payload }) => onListen(payload)),
  listen("edit", ({ payload }) => onEdit(payload)),
  listen("overlay-visible", ({ payload }) => onOverlayVisible(payload)),
]);

renderOnboarding();
bindOnboardingClose();
drawAutostart(snapshot);
drawCloseNote(snapshot);
drawOldSystemBanner(snapshot);
renderListenButton();
bindListen();

bindHelpTab();
await showVersion();
bindNames();
await listen("sound", ({ payload }) => onSound(payload));
startUpdates();

document.documentElement.dataset.ready = "true";
