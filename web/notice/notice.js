// The update notice: shows the version the core opened it for, closes on
// "Позже", and on "Обновить" hands the install to the main page, whose
// progress texts it then shows.

import { emit, invoke, listen } from "/lib/ipc.js";
import { DOWNLOADING_TEXT, isFailureText } from "/shared/update-texts.js";

const $ = (id) => document.getElementById(id);

$("version").textContent = new URLSearchParams(location.search).get("v") ?? "";

$("later").addEventListener("click", () => invoke("close_update_notice"));

$("go").addEventListener("click", () => {
  $("go").disabled = true;
  $("later").disabled = true;
  $("text").textContent = DOWNLOADING_TEXT;
  emit("update-now");
});

await listen("update-progress", ({ payload }) => {
  $("text").textContent = payload;
  // The notice stays above every window: after a failure it must still be
  // possible to put it away.
  if (isFailureText(payload)) $("later").disabled = false;
});

document.documentElement.dataset.ready = "true";
