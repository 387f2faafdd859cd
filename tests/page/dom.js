// Loads the real page (frontend/index.html + app.js) into jsdom with a fake
// `bridge` that records calls, answers from handlers and can emit events.
// Every openPage() gets a fresh instance of app.js, so tests do not share state.
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { makeView, SITE } from './fixtures.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const indexHtml = readFileSync(join(repo, 'frontend', 'index.html'), 'utf8');
const appUrl = pathToFileURL(join(repo, 'frontend', 'app.js')).href;
let instance = 0;

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
  return { promise, resolve, reject };
}

export class FakeBridge {
  constructor(handlers) {
    this.siteBase = SITE;
    this.handlers = handlers;
    this.calls = [];
    this.listeners = {};
  }

  call(name, ...args) {
    this.calls.push([name, ...args]);
    const h = this.handlers[name];
    try {
      return Promise.resolve(h ? h(...args) : null);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  on(event, fn) {
    (this.listeners[event] ||= []).push(fn);
  }

  emit(event, value) {
    for (const fn of this.listeners[event] || []) fn(structuredClone(value));
  }

  callsOf(name) {
    return this.calls.filter((c) => c[0] === name).map((c) => c.slice(1));
  }
}

// Lets pending promise callbacks run.
export async function settle() {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r));
}

// view: what GetView answers (undefined: a default signed-in view; null: never answers).
export async function openPage({ view, handlers = {} } = {}) {
  const dom = new JSDOM(indexHtml, { url: 'http://127.0.0.1/index.html', pretendToBeVisual: true });
  const win = dom.window;
  globalThis.window = win;
  globalThis.document = win.document;
  const first = view === undefined ? makeView() : view;
  const bridge = new FakeBridge({
    GetView: () => (first === null ? new Promise(() => {}) : structuredClone(first)),
    ...handlers,
  });
  globalThis.bridge = bridge;
  const page = await import(`${appUrl}?instance=${++instance}`);
  await settle();
  const doc = win.document;
  const $ = (sel) => doc.querySelector(sel);
  const $$ = (sel) => [...doc.querySelectorAll(sel)];
  return {
    page,
    bridge,
    win,
    doc,
    $,
    $$,
    root: () => doc.getElementById('root'),
    text: () => doc.getElementById('root').textContent,
    async push(v) {
      bridge.emit('view', v);
      await settle();
    },
    async click(sel) {
      const el = $(sel);
      if (!el) throw new Error(`nothing matches ${sel}`);
      el.click();
      await settle();
    },
    // Types into a field as a person would: focus, new value, input event.
    type(sel, value) {
      const el = $(sel);
      if (!el) throw new Error(`nothing matches ${sel}`);
      el.focus();
      el.value = value;
      el.dispatchEvent(new win.Event('input', { bubbles: true }));
      return el;
    },
    key(key) {
      doc.dispatchEvent(new win.KeyboardEvent('keydown', { key, bubbles: true }));
    },
    toastText() {
      const t = doc.querySelector('.toast.show');
      return t ? t.textContent : null;
    },
  };
}
