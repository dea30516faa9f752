// Pure rules of the caption previews and the transcript, kept free of the DOM
// so that they can be tested directly.

export const SAMPLE_TICK_MS = 420;
export const SAMPLE_TICKS = 12;
export const SAMPLE_WORDS = Object.freeze("я иду на центральную линию прикрой меня справа".split(" "));
export const SAMPLE_PHRASE = "Я иду на центральную линию, прикрой меня справа.";
export const SAMPLE_SPOKEN = "EN · im going mid, cover me on the right";
export const SAMPLE_TAG = "[смех]";
const FINAL_FROM_TICK = 9;
const TAG_TICK = 10;

// The full-size sample keeps its two lines for good and shows text only.
export function sampleSettings(settings) {
  return { ...settings, fade: 0, lines: 2, mode: "text" };
}

export function sampleGreeting(names) {
  const first = String(names ?? "").split(/[,;]/)[0].trim();
  return first !== ""
    ? `Привет, ${first}! Слышишь меня? Заходи в канал.`
    : "Привет! Слышишь меня? Заходи в голосовой канал.";
}

// The sample stage's height in CSS pixels: room for two lines and a spoken-text
// line at the working size.
export function sampleHeight(size) {
  const px = Number(size) || 34;
  return Math.round(px * 1.28 * 2.6 + 34);
}

// What tick q (0 to 11) of the sample's cycle pushes as line 2, in order: none
// at q 0, then the growing draft, the finished phrase, and at q 10 the
// laughter tag over it.
export function sampleStep(q, settings) {
  const n = Math.min(q, SAMPLE_WORDS.length);
  if (n === 0) return [];
  const final = q >= FINAL_FROM_TICK;
  const spoken = final && settings.translate !== "off" && Boolean(settings.showOriginal);
  const pushes = [{
    id: 2,
    text: final ? SAMPLE_PHRASE : SAMPLE_WORDS.slice(0, n).join(" "),
    final,
    orig: spoken ? SAMPLE_SPOKEN : "",
  }];
  if (q === TAG_TICK && settings.soundTags) pushes.push({ id: 2, text: SAMPLE_TAG, final: true, tag: true });
  return pushes;
}

// Where the overlay lies on the screen picture, in unscaled CSS pixels of the
// display: the stored rectangle (physical pixels) over the pixel ratio, or
// the overlay's default place.
export function previewRect(rect, screenWidth, screenHeight, pixelRatio) {
  const p = pixelRatio || 1;
  if (rect) return { x: rect.x / p, y: rect.y / p, w: rect.w / p, h: rect.h / p };
  return { x: 0.22 * screenWidth, y: 0.7 * screenHeight, w: 0.56 * screenWidth, h: 0.2 * screenHeight };
}

// A transcript that its reader keeps at the end follows new rows; one
// scrolled up further than this stays where it is.
export const FOLLOW_WITHIN_PX = 40;

export function atEnd(scrollHeight, scrollTop, clientHeight) {
  return scrollHeight - scrollTop - clientHeight < FOLLOW_WITHIN_PX;
}

export function clockText(date) {
  const two = (n) => String(n).padStart(2, "0");
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}
