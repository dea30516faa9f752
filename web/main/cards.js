// The model card, the translation card and the onboarding card.

import { invoke } from "/lib/ipc.js";
import { $, page, setText } from "./page.js";
import { MODEL_TICKS, chosenSource, litTicks, megabytes, parseFlags } from "./logic.js";

const FLAGS_KEY = "auro-flags";
const TICK_DELAY_MS = 36;
const NO_PROGRESS = Object.freeze({ stage: "download", done: 0, total: 0 });

// ---- speech model card

function ensureTicks() {
  const row = $("model-ticks");
  if (row.children.length !== MODEL_TICKS) {
    const ticks = [];
    for (let k = 0; k < MODEL_TICKS; k++) {
      const tick = document.createElement("i");
      tick.className = "tick";
      ticks.push(tick);
    }
    row.replaceChildren(...ticks);
  }
  return row;
}

export function renderModelCard(stage, progress = {}) {
  const card = $("model");
  card.classList.remove("error");
  if (stage === "done") {
    card.hidden = true;
    return;
  }
  card.hidden = false;
  const title = $("model-title");
  const body = $("model-body");
  const button = $("model-get");
  if (stage === "download") {
    const done = Number(progress.done) || 0;
    const total = Number(progress.total) || 0;
    title.textContent = "Скачиваю модель";
    body.textContent = total > 0
      ? `${megabytes(done)} из ${megabytes(total)} МБ. Можно пока настроить вид субтитров.`
      : "Соединяюсь…";
    button.hidden = true;
    const row = ensureTicks();
    row.classList.remove("wave");
    const lit = litTicks(done, total);
    [...row.children].forEach((tick, k) => tick.classList.toggle("lit", k < lit));
  } else if (stage === "unpack" || stage === "loading") {
    title.textContent = stage === "unpack" ? "Распаковываю модель" : "Загружаю модель в память";
    body.textContent = "Это несколько секунд.";
    button.hidden = true;
    const row = ensureTicks();
    [...row.children].forEach((tick, k) => {
      tick.classList.remove("lit");
      tick.style.animationDelay = `${k * TICK_DELAY_MS}ms`;
    });
    row.classList.add("wave");
  } else if (stage === "error") {
    card.classList.add("error");
    title.textContent = "Не получилось подготовить модель";
    body.textContent = `${progress.message || "Неизвестная ошибка"}. Проверьте интернет и попробуйте ещё раз.`;
    button.textContent = "Попробовать снова";
    button.hidden = false;
    button.disabled = false;
    $("model-ticks").classList.remove("wave");
    $("model-ticks").replaceChildren();
  }
}

function startModelDownload() {
  renderModelCard("download", NO_PROGRESS);
  invoke("download_models");
}

// The card as the snapshot finds things; a missing model downloads at once,
// without asking.
export function initModelCard(snapshot) {
  page.lastModelStage = snapshot.engine_ready ? "done" : "";
  if (snapshot.engine_ready) renderModelCard("done");
  else if (snapshot.downloading) renderModelCard("download", NO_PROGRESS);
  else if (snapshot.models_ready) renderModelCard("loading");
  else startModelDownload();
}

export function onModels(payload) {
  const stage = payload?.stage;
  if (stage === "missing") startModelDownload();
  else renderModelCard(stage, payload ?? {});
  page.lastModelStage = stage;
  renderOnboarding();
  if (stage === "done") page.engineReady = true;
}

export function bindModelGet() {
  $("model-get").addEventListener("click", startModelDownload);
}

// ---- translation card

export function renderTranslationCard(progress) {
  const field = $("mt-local");
  const note = $("mt-note");
  const button = $("mt-get");
  const s = page.settings;
  if (s.translate !== "local") {
    field.hidden = true;
    return;
  }
  field.hidden = false;
  const sameLanguage = (s.lang ?? "ru") === (s.translateTo ?? "ru");
  const stage = progress?.stage;
  if (stage === "download" || stage === "unpack") {
    const done = Number(progress.done) || 0;
    const total = Number(progress.total) || 0;
    if (total > 0) {
      note.textContent = `Скачиваю: ${megabytes(done)} из ${megabytes(total)} МБ. Можно продолжать пользоваться Auro.`;
    } else {
      note.textContent = stage === "unpack" ? "Распаковываю модель, это пара минут." : "Соединяюсь…";
    }
    button.hidden = true;
    return;
  }
  if (stage === "error") {
    note.textContent =
      `Не получилось скачать: ${progress.message || "неизвестная ошибка"}. Проверьте интернет и место на диске.`;
    button.textContent = "Попробовать снова";
    button.hidden = false;
    return;
  }
  if (page.mtReady) {
    note.textContent = sameLanguage
      ? "Модель на месте, но язык речи и язык вывода совпадают: переводить нечего. Выберите разные языки выше."
      : "Модель на месте. Перевод идёт на этом компьютере, ничего никуда не отправляется. Первая фраза после запуска ждёт несколько секунд, пока модель загрузится в память.";
    button.hidden = true;
    return;
  }
  note.textContent = "Перевод без интернета: ничего не уходит с компьютера. Один раз скачаем " + "1,2 ГБ" +
    ", столько же займёт на диске и примерно столько же оперативной памяти во время работы. Фраза переводится около секунды и занимает половину ядер процессора. Понимает тот язык, на который настроено распознавание речи.";
  button.textContent = "Скачать модель перевода";
  button.hidden = false;
}

export function initTranslationCard(snapshot) {
  page.mtReady = snapshot.mt_ready === true;
  renderTranslationCard(snapshot.mt_downloading ? NO_PROGRESS : undefined);
}

export function onTranslationModel(payload) {
  if (payload?.stage === "done") page.mtReady = true;
  renderTranslationCard(payload);
}

export function bindMtGet() {
  $("mt-get").addEventListener("click", () => {
    renderTranslationCard(NO_PROGRESS);
    invoke("download_translation");
  });
}

// ---- page flags and onboarding

export function readFlags() {
  let stored = null;
  try {
    stored = localStorage.getItem(FLAGS_KEY);
  } catch {
    stored = null;
  }
  page.flags = parseFlags(stored);
  page.everListened = page.flags.everListened === true || page.settings.last_source != null;
}

export function saveFlags() {
  page.flags = { ...page.flags, everListened: page.everListened };
  try {
    localStorage.setItem(FLAGS_KEY, JSON.stringify(page.flags));
  } catch {
    // Without storage the card simply shows again next time.
  }
}

export function renderOnboarding() {
  $("onboarding").hidden = page.flags.onboarded === true;
  const done = {
    model: page.engineReady || page.lastModelStage === "done",
    source: chosenSource(page.chosenName, page.programs, page.devices) !== null || Boolean(page.listening),
    listen: Boolean(page.listening) || page.everListened,
    game: false,
  };
  for (const step of document.querySelectorAll("#onboarding [data-step]")) {
    step.classList.toggle("done", done[step.dataset.step] === true);
  }
  setText($("step-model-text"), page.engineReady ? "готова" : "скачивается сама, один раз");
}

export function bindOnboardingClose() {
  $("onboarding-close").addEventListener("click", () => {
    page.flags = { ...page.flags, onboarded: true };
    saveFlags();
    renderOnboarding();
  });
}
