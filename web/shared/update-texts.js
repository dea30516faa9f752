// Texts of an update that both the main page and the notice page need: the
// notice learns of a failed install only from the text the main page sends.

const FAILED_PREFIX = "Не получилось обновиться: ";

export const DOWNLOADING_TEXT = "Скачиваю обновление…";
export const INSTALLING_TEXT = "Устанавливаю, Auro перезапустится сам…";

// "Скачиваю обновление: 42%" with the share of `total` rounded half up, or
// the plain downloading text while the size is unknown (0).
export function downloadText(received, total) {
  if (!total) return DOWNLOADING_TEXT;
  return `Скачиваю обновление: ${Math.round((received / total) * 100)}%`;
}

export function failureText(error) {
  return `${FAILED_PREFIX}${String(error)}. Попробуйте позже.`;
}

export function isFailureText(text) {
  return typeof text === "string" && text.startsWith(FAILED_PREFIX);
}

// The main page's answer to the notice's "Обновить" when it knows no update
// to install (its last check found none, or it was reloaded since).
export const NOTHING_TO_INSTALL_TEXT = "Обновление пока недоступно, Auro проверит ещё раз в течение часа.";

// The notice's own text when no answer came to its "Обновить".
export const NO_ANSWER_TEXT = "Обновление не началось. Попробуйте позже.";

// Whether `text` ends the attempt that the notice asked for, so that its
// buttons are given back.
export function endsAttempt(text) {
  return isFailureText(text) || text === NOTHING_TO_INSTALL_TEXT;
}
