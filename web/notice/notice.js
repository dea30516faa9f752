// The update notice: shows the version the core opened it for, closes on
// "Позже", and on "Обновить" hands the install to the main page, whose
// progress texts it then shows.

import { emit, invoke, listen } from "/lib/ipc.js";
import { DOWNLOADING_TEXT, NO_ANSWER_TEXT, endsAttempt } from "/shared/update-texts.js";

// The main page answers "Обновить" at once when it knows no update, and a
// download that gets no data fails within the updater's connection and stall
// limits (30 s and 60 s); silence past this means nobody is answering.
const NO_ANSWER_MS = 120_000;

const $ = (id) => document.getElementById(id);

let silence = 0;

// The notice stays above every window: whenever an attempt ends, both
// buttons come back, so it can be tried again or put away.
function giveBack(text) {
  clearTimeout(silence);
  $("text").textContent = text;
  $("go").disabled = false;
  $("later").disabled = false;
}

$("version").textContent = new URLSearchParams(location.search).get("v") ?? "";

$("later").addEventListener("click", () => invoke("close_update_notice"));

$("go").addEventListener("click", () => {
  $("go").disabled = true;
  $("later").disabled = true;
  $("text").textContent = DOWNLOADING_TEXT;
  clearTimeout(silence);
  silence = setTimeout(() => giveBack(NO_ANSWER_TEXT), NO_ANSWER_MS);
  emit("update-now");
});

await listen("update-progress", ({ payload }) => {
  clearTimeout(silence);
  if (endsAttempt(payload)) giveBack(payload);
  else $("text").textContent = payload;
});

document.documentElement.dataset.ready = "true";
