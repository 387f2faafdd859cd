// The WebView2 runtime script against a fake chrome.webview in jsdom.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageWindow } from './page_window.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// As the host serves it: the bridge's core, then the WebView2 transport.
const source = readFileSync(join(repo, 'shell', 'runtime', 'bridge.js'), 'utf8') +
  readFileSync(join(repo, 'shell', 'webview2', 'runtime.js'), 'utf8');

class FakeWebView {
  constructor() {
    this.sent = [];
    this.dropped = [];
    this.listeners = [];
  }
  postMessage(m) { this.sent.push(structuredClone(m)); }
  postMessageWithAdditionalObjects(m, objs) { this.dropped.push([structuredClone(m), Array.from(objs)]); }
  addEventListener(type, fn) { if (type === 'message') this.listeners.push(fn); }
  deliver(data) { for (const fn of this.listeners) fn({ data }); }
}

function load() {
  const window = pageWindow(
    '<header data-region="drag"><b id="title">T</b><button data-region="no-drag" id="btn">x</button></header><main id="main"></main>');
  const webview = new FakeWebView();
  window.chrome = { webview };
  window.eval(source.replace("/*SITE_BASE*/''", JSON.stringify('https://site.example')));
  return { window, webview, bridge: window.bridge };
}

function dragEvent(window, type, { files = [], types = files.length ? ['Files'] : [] } = {}) {
  const e = new window.Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(e, 'dataTransfer', { value: { types, files, dropEffect: 'none' } });
  return e;
}

describe('webview2 runtime: calls and events', () => {
  it('posts a call with an id and settles it from the reply', async () => {
    const { webview, bridge } = load();
    assert.equal(bridge.siteBase, 'https://site.example');
    const a = bridge.call('Galleries');
    const b = bridge.call('Start', 'Emma', '2025-06-14', '', '');
    assert.deepEqual(webview.sent, [
      { id: 1, name: 'Galleries', args: [] },
      { id: 2, name: 'Start', args: ['Emma', '2025-06-14', '', ''] },
    ]);
    webview.deliver({ id: 2, error: 'Enter a gallery name' });
    webview.deliver({ id: 1, ok: [{ id: 'g1' }] });
    await assert.rejects(b, { message: 'Enter a gallery name' });
    assert.deepEqual(await a, [{ id: 'g1' }]);
  });

  it('answers null for a reply without a result and ignores stray messages', async () => {
    const { webview, bridge } = load();
    const p = bridge.call('Hide');
    for (const m of [null, 'text', { id: 99, ok: 1 }, { other: true }]) webview.deliver(m);
    webview.deliver({ id: 1 });
    assert.equal(await p, null);
  });

  it('hands each event to every listener of its name', () => {
    const { webview, bridge } = load();
    const seen = [];
    bridge.on('view', (v) => seen.push(['a', v]));
    bridge.on('view', (v) => seen.push(['b', v]));
    bridge.on('scanning', (v) => seen.push(['s', v]));
    webview.deliver({ event: 'view', data: { signed_in: true } });
    webview.deliver({ event: 'scanning', data: false });
    assert.deepEqual(seen, [['a', { signed_in: true }], ['b', { signed_in: true }], ['s', false]]);
  });
});

describe('webview2 runtime: window drag and drops', () => {
  it('asks the host to move the window only from a drag region', () => {
    const { window, webview } = load();
    const press = (id, button = 0) => window.document.getElementById(id)
      .dispatchEvent(new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button }));
    press('btn');
    press('main');
    press('title', 2);
    assert.deepEqual(webview.sent, []);
    press('title');
    assert.deepEqual(webview.sent, [{ drag: true }]);
  });

  it('shows the drop hint while files are over the page and hands dropped files to the host', () => {
    const { window, webview } = load();
    const body = window.document.body;
    const file = { name: 'a.jpg' };
    body.dispatchEvent(dragEvent(window, 'dragenter', { files: [file] }));
    body.querySelector('main').dispatchEvent(dragEvent(window, 'dragenter', { files: [file] }));
    body.dispatchEvent(dragEvent(window, 'dragleave'));
    assert.ok(body.classList.contains('file-drop-target-active'), 'still over a child');
    const over = dragEvent(window, 'dragover', { files: [file] });
    body.dispatchEvent(over);
    assert.ok(over.defaultPrevented);
    const drop = dragEvent(window, 'drop', { files: [file] });
    body.dispatchEvent(drop);
    assert.ok(drop.defaultPrevented, 'the web view must not open the file');
    assert.ok(!body.classList.contains('file-drop-target-active'));
    assert.deepEqual(webview.dropped, [[{ drop: true }, [file]]]);
  });

  it('ignores a drag without files and a drop that carries none', () => {
    const { window, webview } = load();
    const body = window.document.body;
    body.dispatchEvent(dragEvent(window, 'dragenter', { types: ['text/plain'] }));
    assert.ok(!body.classList.contains('file-drop-target-active'));
    const drop = dragEvent(window, 'drop', { types: ['text/plain'] });
    body.dispatchEvent(drop);
    assert.ok(drop.defaultPrevented);
    assert.deepEqual(webview.dropped, []);
  });
});
