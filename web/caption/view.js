// CaptionView turns captions, translations and sound tags into caption lines
// in a page element, and decides when each line enters and leaves: at most
// `lines` lines at once, a finished line stays at least as long as it takes to
// read it, new phrases wait in a queue while the screen is full and unread, and
// final lines go after `fade` seconds.
//
// Everything runs on the page's one script thread. Times are milliseconds on
// the page's monotonic clock.

import { applyCaptionLook, nameStems, normalizeSettings, soundLabel } from "./settings.js";

export { DEFAULT_SETTINGS, CAPTION_FONTS, SOUND_LABELS, normalizeSettings, soundLabel, nameStems,
  applyCaptionLook, outlineShadow } from "./settings.js";

// The line shown while the user styles or places the overlay and no caption
// is on screen.
export const SAMPLE_LINE = Object.freeze({ id: -1, text: "Так будут выглядеть субтитры", final: true });

const FLUSH_INTERVAL_MS = 200;
const LEAVE_MS = 320;

// The browser facilities the view uses; tests pass their own clock and DOM.
export function browserEnv() {
  return {
    document: globalThis.document,
    now: () => performance.now(),
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (id) => globalThis.clearTimeout(id),
    setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
    clearInterval: (id) => globalThis.clearInterval(id),
    requestAnimationFrame: (fn) => globalThis.requestAnimationFrame(fn),
  };
}

function isEmptyFinal(caption) {
  return caption.final === true && !caption.text;
}

function queuedValue(caption) {
  return { text: caption.text, final: caption.final, tag: caption.tag, orig: caption.orig };
}

function letterOrDigitOnly(text) {
  return text.toLowerCase().replaceAll("ё", "е").replace(/[^\p{L}\p{N}]/gu, "");
}

export class CaptionView {
  // root: element that receives the lines; lookEl: element that carries the
  // --cap- custom properties (the view container, or root).
  constructor(root, settings, lookEl = root, env = browserEnv()) {
    this.root = root;
    this.lookEl = lookEl ?? root;
    this.env = env;
    this.items = new Map();
    this.pending = new Map();
    this.flushTimer = 0;
    this.flushing = false;
    this.tagCount = 0;
    this.s = normalizeSettings(undefined);
    this.stems = [];
    this.set(settings);
  }

  set(settings) {
    this.s = normalizeSettings(settings);
    this.stems = nameStems(this.s.names);
    applyCaptionLook(this.lookEl, this.s);
    this.trim();
    for (const [id, line] of [...this.items]) {
      if (!this.items.has(id)) continue;
      if (line.final) this.arm(id);
      else line.el.hidden = !this.s.drafts;
    }
    this.flush();
  }

  // How long a final line must stay before a new phrase may push it out.
  readTime(line) {
    const queued = this.pending.size;
    if (queued >= 3) return 900;
    const base = Math.min(8000, Math.max(2500, 1500 + 320 * line.words));
    return queued === 2 ? base / 2 : base;
  }

  oldestReadable() {
    if (this.items.size === 0) return true;
    const oldest = this.items.values().next().value;
    return oldest.final && this.env.now() - oldest.finalAt >= this.readTime(oldest);
  }

  push(caption) {
    const id = caption.id;
    if (this.pending.has(id)) {
      if (isEmptyFinal(caption)) this.pending.delete(id);
      else this.pending.set(id, queuedValue(caption));
      return;
    }
    if (!this.items.has(id)) {
      if (isEmptyFinal(caption)) return;
      if (this.items.size >= this.s.lines && !this.oldestReadable()) {
        this.pending.set(id, queuedValue(caption));
        this.scheduleFlush();
        return;
      }
    }
    this.show(caption);
  }

  pushTag(key, lang = "ru") {
    if (!this.s.soundTags) return;
    this.tagCount += 1;
    this.push({ id: `tag-${this.tagCount}`, text: `[${soundLabel(key, lang)}]`, final: true, tag: true });
  }

  translated(translation) {
    if (!translation.text) return;
    const id = translation.id;
    const orig = this.s.showOriginal && translation.translated === true && translation.original
      ? `${String(translation.lang ?? "").toUpperCase()} · ${translation.original}`
      : "";
    if (this.pending.has(id)) {
      const queued = this.pending.get(id);
      this.pending.set(id, { text: translation.text, final: true, tag: queued.tag, orig });
      return;
    }
    const existed = this.items.has(id);
    this.show({ id, text: translation.text, final: true, orig });
    const line = this.items.get(id);
    if (existed && line) {
      line.finalAt = this.env.now();
      this.arm(id);
    }
  }

  remove(id, instant = false) {
    const line = this.items.get(id);
    if (!line) return;
    this.items.delete(id);
    this.disarm(line);
    if (instant) {
      line.el.remove();
    } else {
      line.el.classList.add("leaving");
      this.env.setTimeout(() => line.el.remove(), LEAVE_MS);
    }
    if (this.pending.size > 0) this.flush();
  }

  clear() {
    this.pending.clear();
    for (const id of [...this.items.keys()]) this.remove(id, true);
  }

  show(caption) {
    const id = caption.id;
    let line = this.items.get(id);
    if (isEmptyFinal(caption)) {
      if (line) this.remove(id);
      return;
    }
    if (!line) line = this.createLine(id);
    const final = caption.final === true;
    line.el.classList.toggle("tag", caption.tag === true);
    this.setOrig(line, caption.orig);
    const text = caption.text == null ? "" : String(caption.text);
    this.setText(line, text, final);
    line.words = text.split(/\s+/).filter((piece) => piece !== "").length;
    if (final && this.stems.length > 0) this.markNames(line);
    if (final && !line.final) line.finalAt = this.env.now();
    line.final = final;
    line.el.classList.toggle("draft", !final);
    line.el.hidden = !final && !this.s.drafts;
    if (final) this.arm(id);
    this.trim();
  }

  createLine(id) {
    const doc = this.env.document;
    const el = doc.createElement("p");
    el.className = "cap-line entering";
    const span = doc.createElement("span");
    el.appendChild(span);
    this.root.appendChild(el);
    this.env.requestAnimationFrame(() => el.classList.remove("entering"));
    const line = { el, span, orig: null, final: false, finalAt: 0, words: 0, timer: null };
    this.items.set(id, line);
    return line;
  }

  setOrig(line, orig) {
    if (orig) {
      if (!line.orig) {
        const doc = this.env.document;
        const holder = doc.createElement("i");
        holder.className = "cap-orig";
        const span = doc.createElement("span");
        holder.appendChild(span);
        line.el.appendChild(holder);
        line.orig = span;
      }
      line.orig.textContent = String(orig);
    } else if (line.orig) {
      line.orig.parentNode.remove();
      line.orig = null;
    }
  }

  // A final line gets one span per word (for name marks), the white space
  // between words kept as plain text; a draft is one plain text.
  setText(line, text, final) {
    const span = line.span;
    if (!final) {
      span.textContent = text;
      return;
    }
    const doc = this.env.document;
    span.textContent = "";
    for (const piece of text.split(/(\s+)/)) {
      if (piece === "") continue;
      if (/^\s+$/.test(piece)) {
        span.appendChild(doc.createTextNode(piece));
      } else {
        const word = doc.createElement("span");
        word.className = "w";
        word.textContent = piece;
        span.appendChild(word);
      }
    }
  }

  markNames(line) {
    let hit = false;
    for (const word of line.span.children) {
      if (!word.classList.contains("w")) continue;
      const plain = letterOrDigitOnly(word.textContent);
      const isName = [...plain].length >= 2 && this.stems.some((stem) => plain.startsWith(stem));
      word.classList.toggle("name-hit", isName);
      hit ||= isName;
    }
    line.el.classList.toggle("mention", hit);
  }

  disarm(line) {
    if (line.timer !== null) this.env.clearTimeout(line.timer);
    line.timer = null;
  }

  arm(id) {
    const line = this.items.get(id);
    if (!line) return;
    this.disarm(line);
    if (this.s.fade > 0) {
      const delay = Math.max(this.s.fade * 1000, this.readTime(line));
      line.timer = this.env.setTimeout(() => this.remove(id), delay);
    }
  }

  trim() {
    while (this.items.size > this.s.lines && this.oldestReadable()) {
      this.remove(this.items.keys().next().value, true);
    }
  }

  scheduleFlush() {
    if (this.flushTimer) return;
    this.flushTimer = this.env.setInterval(() => this.flush(), FLUSH_INTERVAL_MS);
  }

  flush() {
    if (this.flushing) return;
    this.flushing = true;
    try {
      this.drain();
    } finally {
      this.flushing = false;
    }
  }

  drain() {
    while (this.pending.size > 0) {
      // An empty screen always takes the next phrase, whatever `lines` holds,
      // so a stored limit of 0 cannot spin this loop.
      if (this.items.size > 0 && this.items.size >= this.s.lines) {
        if (!this.oldestReadable()) return;
        this.remove(this.items.keys().next().value);
        continue;
      }
      const [id, queued] = this.pending.entries().next().value;
      this.pending.delete(id);
      this.show({ id, ...queued });
    }
    if (this.flushTimer) this.env.clearInterval(this.flushTimer);
    this.flushTimer = 0;
  }
}
