// The desktop window's transport against fake WebKit script message handlers in jsdom.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageWindow } from './page_window.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
// As the host serves it: the site's address, the bridge's core, then the window's transport.
const source = 'const siteBase = "https://site.example";\n' +
  readFileSync(join(repo, 'shell', 'runtime', 'bridge.js'), 'utf8') +
  readFileSync(join(repo, 'shell', 'gtk', 'runtime.js'), 'utf8');

// answer: the host's reply text to a call's message text.
function load(answer) {
  const window = pageWindow(
    '<header data-region="drag"><b id="title">T</b></header><main data-file-drop-target id="drop"></main>');
  const posted = [];
  const moves = [];
  window.webkit = {
    messageHandlers: {
      bridge: { postMessage: async (text) => { posted.push(text); return answer(JSON.parse(text)); } },
      move: { postMessage: (m) => moves.push(m) },
    },
  };
  window.eval(source);
  return { window, bridge: window.bridge, posted, moves };
}

describe('gtk runtime', () => {
  it('posts each call as message text and settles it from the reply text', async () => {
    const { bridge, posted } = load((m) => JSON.stringify(
      m.name === 'Fail' ? { id: m.id, error: 'Enter a gallery name' } : { id: m.id, ok: m.args }));
    assert.equal(bridge.siteBase, 'https://site.example');
    assert.deepEqual(JSON.parse(JSON.stringify(await bridge.call('Echo', 1, 'two'))), [1, 'two']);
    await assert.rejects(bridge.call('Fail'), { message: 'Enter a gallery name' });
    assert.deepEqual(posted.map((t) => JSON.parse(t)), [
      { id: 1, name: 'Echo', args: [1, 'two'] },
      { id: 2, name: 'Fail', args: [] },
    ]);
  });

  it('hears the events and the drop hint from the host\'s scripts, and moves from the header', () => {
    const { window, bridge, moves } = load(() => '{}');
    const seen = [];
    bridge.on('view', (v) => seen.push(v.signed_in));
    window.eval('globalThis.bridge?.__receive({"event":"view","data":{"signed_in":true}})');
    assert.deepEqual(seen, [true]);

    const drop = window.document.getElementById('drop');
    window.document.elementFromPoint = () => drop;
    window.eval('globalThis.bridge?.__dropHint(true, 10, 20)');
    assert.ok(window.document.body.classList.contains('file-drop-target-active'));
    assert.ok(drop.classList.contains('file-drop-target-active'));
    window.eval('globalThis.bridge?.__dropHint(false, 0, 0)');
    assert.ok(!window.document.body.classList.contains('file-drop-target-active'));
    assert.ok(!drop.classList.contains('file-drop-target-active'));

    window.document.getElementById('title').dispatchEvent(
      new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1 }));
    assert.deepEqual(moves, ['']);
    assert.deepEqual(Object.keys(bridge).sort(), ['call', 'on', 'siteBase']);
  });
});
