// A small DOM and a manual clock, enough for CaptionView to run under Node:
// elements with class lists, children, text, `hidden` and inline custom
// properties; timers, intervals and animation frames that run only when the
// test advances the clock.

class FakeClassList {
  constructor(el) {
    this.el = el;
  }
  get names() {
    return this.el.className.split(/\s+/).filter(Boolean);
  }
  contains(name) {
    return this.names.includes(name);
  }
  add(...names) {
    const set = this.names;
    for (const n of names) if (!set.includes(n)) set.push(n);
    this.el.className = set.join(" ");
  }
  remove(...names) {
    this.el.className = this.names.filter((n) => !names.includes(n)).join(" ");
  }
  toggle(name, force) {
    const on = force === undefined ? !this.contains(name) : Boolean(force);
    if (on) this.add(name);
    else this.remove(name);
    return on;
  }
}

class FakeNode {
  constructor() {
    this.parentNode = null;
    this.childNodes = [];
  }
  appendChild(child) {
    if (child.parentNode) child.remove();
    child.parentNode = this;
    this.childNodes.push(child);
    return child;
  }
  remove() {
    if (!this.parentNode) return;
    const siblings = this.parentNode.childNodes;
    siblings.splice(siblings.indexOf(this), 1);
    this.parentNode = null;
  }
  get textContent() {
    return this.childNodes.map((c) => c.textContent).join("");
  }
  set textContent(text) {
    for (const c of this.childNodes) c.parentNode = null;
    this.childNodes = [];
    if (text !== "") this.appendChild(new FakeText(String(text)));
  }
}

class FakeText extends FakeNode {
  constructor(data) {
    super();
    this.data = data;
  }
  get textContent() {
    return this.data;
  }
  set textContent(text) {
    this.data = String(text);
  }
}

class FakeStyle {
  constructor() {
    this.props = new Map();
  }
  setProperty(name, value) {
    this.props.set(name, value);
  }
  getPropertyValue(name) {
    return this.props.get(name) ?? "";
  }
}

export class FakeElement extends FakeNode {
  constructor(tag) {
    super();
    this.tagName = tag.toUpperCase();
    this.className = "";
    this.hidden = false;
    this.style = new FakeStyle();
    this.classList = new FakeClassList(this);
  }
  get children() {
    return this.childNodes.filter((c) => c instanceof FakeElement);
  }
  // The elements below this one (depth first) that carry a class.
  byClass(name) {
    const found = [];
    for (const c of this.children) {
      if (c.classList.contains(name)) found.push(c);
      found.push(...c.byClass(name));
    }
    return found;
  }
}

export const fakeDocument = {
  createElement: (tag) => new FakeElement(tag),
  createTextNode: (text) => new FakeText(text),
};

// A manual monotonic clock with timers; `advance` runs due callbacks in time
// order, animation frames every 16 ms.
export class FakeClock {
  constructor(start = 1000) {
    this.t = start;
    this.nextId = 1;
    this.timers = new Map();
  }
  now() {
    return this.t;
  }
  schedule(fn, ms, every) {
    const id = this.nextId++;
    this.timers.set(id, { fn, at: this.t + Math.max(0, ms), every });
    return id;
  }
  cancel(id) {
    this.timers.delete(id);
  }
  advance(ms) {
    const end = this.t + ms;
    for (;;) {
      let nextId = null;
      let next = null;
      for (const [id, timer] of this.timers) {
        if (timer.at <= end && (next === null || timer.at < next.at || (timer.at === next.at && id < nextId))) {
          next = timer;
          nextId = id;
        }
      }
      if (next === null) break;
      this.t = next.at;
      if (next.every) next.at += next.every;
      else this.timers.delete(nextId);
      next.fn();
    }
    this.t = end;
  }
  env() {
    return {
      document: fakeDocument,
      now: () => this.now(),
      setTimeout: (fn, ms) => this.schedule(fn, ms, 0),
      clearTimeout: (id) => this.cancel(id),
      setInterval: (fn, ms) => this.schedule(fn, ms, ms),
      clearInterval: (id) => this.cancel(id),
      requestAnimationFrame: (fn) => this.schedule(fn, 16, 0),
    };
  }
  intervalsRunning() {
    return [...this.timers.values()].filter((t) => t.every).length;
  }
}
