// The browser host's runtime script in jsdom, with fakes for fetch, EventSource and the clipboard.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// As the host serves it: the bridge's core, then the browser's transport.
const source = readFileSync(join(repo, 'shell', 'runtime', 'bridge.js'), 'utf8') +
  readFileSync(join(repo, 'shell', 'browser', 'page', 'runtime.js'), 'utf8');

function load({ answer = () => ({ status: 200, body: null }), clipboardWorks = true } = {}) {
  const dom = new JSDOM('<head></head><body></body>', { runScripts: 'outside-only', url: 'http://127.0.0.1:4100/' });
  const { window } = dom;
  const posts = [];
  const opened = [];
  let source_;
  const sources = [];
  const timers = [];
  window.setTimeout = (fn) => timers.push(fn);
  window.fetch = async (url, init) => {
    posts.push({ url, method: init.method, body: init.body, type: init.headers?.['Content-Type'] });
    const a = answer(url, init);
    const headers = new Map(Object.entries(a.headers || {}));
    return {
      ok: a.status < 300,
      status: a.status,
      json: async () => a.body,
      headers: { get: (k) => (headers.has(k) ? headers.get(k) : null) },
    };
  };
  window.EventSource = class {
    constructor(url) {
      this.url = url;
      this.listeners = {};
      this.readyState = 0;
      source_ = this;
      sources.push(this);
    }
    static CLOSED = 2;
    addEventListener(type, fn) { (this.listeners[type] ||= []).push(fn); }
    emit(type, data) { for (const fn of this.listeners[type] || []) fn({ data }); }
  };
  const copied = [];
  Object.defineProperty(window.navigator, 'clipboard', {
    value: { writeText: async (t) => { if (!clipboardWorks) throw new Error('denied'); copied.push(t); } },
  });
  window.document.execCommand = () => false;
  window.open = (url) => { opened.push(url); return null; };
  window.prompt = (title) => `/photos/for ${title}`;
  window.eval('const siteBase = "https://site.example";\n' + source);
  return { window, bridge: window.bridge, posts, opened, copied, events: source_, sources, timers };
}

describe('browser runtime', () => {
  it('calls go as a JSON array to /bridge/<Name>', async () => {
    const { bridge, posts } = load({ answer: () => ({ status: 200, body: { signed_in: false } }) });
    assert.equal(bridge.siteBase, 'https://site.example');
    assert.deepEqual(await bridge.call('Start', 'Emma', '', '', ''), { signed_in: false });
    assert.deepEqual(posts, [{ url: '/bridge/Start', method: 'POST', body: '["Emma","","",""]', type: 'application/json' }]);
  });

  it('a dropped stream tells the page, and a refused one is tried again', () => {
    const { bridge, events, sources, timers } = load();
    const seen = [];
    bridge.on('connection', (c) => seen.push(c.up));
    events.emit('open');
    events.emit('error'); // the browser tries again by itself
    assert.equal(timers.length, 0);
    events.readyState = 2;
    events.emit('error');
    assert.equal(timers.length, 1);
    timers[0]();
    assert.equal(sources.length, 2);
    sources[1].emit('open');
    sources[1].emit('view', '{"seq":1}');
    assert.deepEqual(seen, [true, false, false, true]);
  });

  it('a refusal rejects with the error text', async () => {
    const { bridge } = load({ answer: () => ({ status: 400, body: { error: 'Enter a gallery name' } }) });
    await assert.rejects(bridge.call('Start', '', '', '', ''), { message: 'Enter a gallery name' });
  });

  it('copies the text the host hands back, and answers whether that worked', async () => {
    const answer = () => ({ status: 200, body: true, headers: { 'X-Brimvale-Clipboard': encodeURIComponent('https://s.example/a b') } });
    const ok = load({ answer });
    assert.equal(await ok.bridge.call('CopyLink', 'a b'), true);
    assert.deepEqual(ok.copied, ['https://s.example/a b']);
    const refused = load({ answer, clipboardWorks: false });
    assert.equal(await refused.bridge.call('CopyLink', 'a b'), false);
  });

  it('delivers the page events and handles the host ones itself', async () => {
    const { window, bridge, events, opened, posts, copied } = load();
    assert.equal(events.url, '/events');
    const seen = [];
    bridge.on('view', (v) => seen.push(['view', v]));
    bridge.on('scanning', (v) => seen.push(['scanning', v]));
    events.emit('scanning', 'true');
    events.emit('view', '{"jobs":[]}');
    events.emit('open', undefined);  // EventSource's own event: not ours
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [['scanning', true], ['view', { jobs: [] }]]);

    events.emit('title', '"Brimvale Uploader · paused"');
    assert.equal(window.document.title, 'Brimvale Uploader · paused');
    events.emit('icon', '"data:image/png;base64,AAAA"');
    assert.equal(window.document.querySelector('link[rel=icon]').href, 'data:image/png;base64,AAAA');
    events.emit('openurl', '"https://site.example/studio.html#profile"');
    assert.deepEqual(opened, ['https://site.example/studio.html#profile']);
    events.emit('clipboard', '"https://s.example/a b"');
    await Promise.resolve();
    assert.deepEqual(copied, ['https://s.example/a b']);
    events.emit('prompt', '{"id":"3","title":"Choose the wedding folder"}');
    assert.deepEqual(posts.at(-1), { url: '/prompt/3', method: 'POST', body: '"/photos/for Choose the wedding folder"', type: undefined });
  });

  it('keeps the browser from opening dropped files', () => {
    const { window } = load();
    for (const type of ['dragover', 'drop']) {
      const e = new window.Event(type, { bubbles: true, cancelable: true });
      window.document.body.dispatchEvent(e);
      assert.equal(e.defaultPrevented, true, type);
    }
  });
});
