// The main page's shared state. Everything runs on the page's one script
// thread; the modules of the page read and change this object directly.

export const page = {
  snapshot: null,
  // Working settings: the normalised stored settings with the current `lang`.
  settings: {},
  programs: [],
  devices: [],
  chosenName: null,
  listening: null,
  waiting: null,
  engineReady: false,
  lang: "ru",
  heard: false,
  lastListenAt: 0,
  lastModelStage: "",
  mtReady: false,
  flags: {},
  everListened: false,
};

export const $ = (id) => document.getElementById(id);

// Writes a text only when it differs: the same text written again still
// replaces the text node, and the page is laid out and repainted around it.
export function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
}
