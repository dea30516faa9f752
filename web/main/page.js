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
