// The caption settings shared by the overlay and the main page: defaults, the
// normaliser every page applies to what it is given, the font table, sound-tag
// labels, name stems and the caption look (CSS custom properties).
//
// Nothing here checks types or ranges: a stored value outside what the main
// page offers is used as it stands.

// The caption keys in the order in which the main page saves them.
export const DEFAULT_SETTINGS = Object.freeze({
  font: "onest",
  size: 34,
  weight: 600,
  color: "#ffffff",
  outline: 0.6,
  bgColor: "#000000",
  bgOpacity: 0.62,
  lines: 3,
  fade: 10,
  align: "center",
  drafts: true,
  caps: false,
  mode: "text",
  signSpeed: 1.6,
  signStyle: "hand",
  soundTags: true,
  names: "",
  translate: "off",
  translateTo: "ru",
  game: "all",
  showOriginal: true,
});

export const CAPTION_FONTS = Object.freeze({
  onest: "'Onest Variable', sans-serif",
  nunito: "'Nunito Variable', sans-serif",
  rubik: "'Rubik Variable', sans-serif",
});

export const SOUND_LABELS = Object.freeze({
  ru: Object.freeze({
    laughter: "смех",
    shouting: "крик",
    crying: "плач",
    singing: "поют",
    whistling: "свист",
    cough: "кашель",
    cheering: "аплодисменты",
    music: "музыка",
    explosion: "взрыв",
    gunfire: "выстрелы",
    siren: "сирена",
    alarm: "сигнализация",
    dog: "лает собака",
    cat: "мяукает кошка",
    knock: "стук",
    phone: "звонит телефон",
    glass: "бьётся стекло",
    thunder: "гром",
  }),
  en: Object.freeze({
    laughter: "laughter",
    shouting: "shouting",
    crying: "crying",
    singing: "singing",
    whistling: "whistling",
    cough: "coughing",
    cheering: "applause",
    music: "music",
    explosion: "explosion",
    gunfire: "gunfire",
    siren: "siren",
    alarm: "alarm",
    dog: "dog barking",
    cat: "cat meowing",
    knock: "knocking",
    phone: "phone ringing",
    glass: "glass breaking",
    thunder: "thunder",
  }),
});

function isPlainObject(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

// Every default, overwritten by every given key (other keys such as `lang` or
// `overlay_rect` pass through); `mode` is always "text" because the caption
// views only show text.
export function normalizeSettings(settings) {
  const given = isPlainObject(settings) ? settings : {};
  return { ...DEFAULT_SETTINGS, ...given, mode: "text" };
}

export function soundLabel(key, lang) {
  const table = lang === "en" ? SOUND_LABELS.en : SOUND_LABELS.ru;
  return Object.hasOwn(table, key) ? table[key] : key;
}

const STEM_VOWELS = "аеёиоуыэюяaeiouy";

// Stems that a word must begin with to count as one of the user's names. A
// trailing vowel is dropped from longer names so that Russian case endings
// still match (Саша -> саш matches Саше, Сашу).
export function nameStems(names) {
  const text = names == null ? "" : String(names);
  const stems = [];
  for (const piece of text.split(/[,;]/)) {
    const word = piece.trim().toLowerCase().replaceAll("ё", "е");
    const chars = [...word];
    if (chars.length < 2) continue;
    if (chars.length >= 4 && STEM_VOWELS.includes(chars[chars.length - 1])) chars.pop();
    stems.push(chars.join(""));
  }
  return stems;
}

function captionFont(font) {
  return Object.hasOwn(CAPTION_FONTS, font) ? CAPTION_FONTS[font] : CAPTION_FONTS.onest;
}

function hexRgb(color) {
  const digits = String(color ?? "").replace("#", "");
  const v = /^[0-9a-f]+$/i.test(digits) ? parseInt(digits, 16) : 0;
  return [(v >> 16) & 255, (v >> 8) & 255, v & 255];
}

export function applyCaptionLook(element, settings) {
  const s = settings;
  const [r, g, b] = hexRgb(s.bgColor);
  const style = element.style;
  style.setProperty("--cap-font", captionFont(s.font));
  style.setProperty("--cap-size", `${s.size}px`);
  style.setProperty("--cap-weight", String(s.weight));
  style.setProperty("--cap-color", String(s.color));
  style.setProperty("--cap-bg", `rgb(${r} ${g} ${b} / ${s.bgOpacity})`);
  style.setProperty("--cap-align", String(s.align));
  style.setProperty("--cap-transform", s.caps === true ? "uppercase" : "none");
  style.setProperty("--cap-shadow", outlineShadow(s.outline * s.size * 0.09));
}

// Two decimals, halves away from zero; a negative value that rounds to zero
// keeps its sign ("-0.00"), which toFixed gives for negative inputs.
function twoDecimals(x) {
  return x.toFixed(2);
}

// An outline drawn as 32 hard shadows: 16 directions at half the radius, then
// the same 16 at the full radius.
export function outlineShadow(radius) {
  if (!(radius >= 0.3)) return "none";
  const shadows = [];
  for (const t of [radius / 2, radius]) {
    for (let n = 0; n < 16; n++) {
      const a = (n / 16) * 2 * Math.PI;
      shadows.push(`${twoDecimals(Math.cos(a) * t)}px ${twoDecimals(Math.sin(a) * t)}px 0 #000`);
    }
  }
  return shadows.join(", ");
}
