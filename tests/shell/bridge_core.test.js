// The bridge's core over a fake transport: ids, replies, errors, events and the drag region.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { pageWindow } from './page_window.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const core = readFileSync(join(repo, 'shell', 'runtime', 'bridge.js'), 'utf8');

// The core in a page of its own; send records each message, or fails as told.
function load({ send } = {}) {
  const window = pageWindow('<header data-region="drag"><b id="title">T</b></header><main id="main"></main>');
  window.eval(core);
  const sent = [];
  const made = window.newBridge('https://site.example', send ?? ((m) => { sent.push(structuredClone(m)); }),
    { __hidden: () => 'for the host' });
  return { window, sent, ...made };
}

describe('bridge core', () => {
  it('numbers the calls and settles each from its own reply, in any order', async () => {
    const { bridge, receive, sent } = load();
    const a = bridge.call('Galleries');
    const b = bridge.call('Start', 'Emma', '2025-06-14');
    const c = bridge.call('Hide');
    assert.deepEqual(sent, [
      { id: 1, name: 'Galleries', args: [] },
      { id: 2, name: 'Start', args: ['Emma', '2025-06-14'] },
      { id: 3, name: 'Hide', args: [] },
    ]);
    receive({ id: 2, error: 'Enter a gallery name' });
    receive({ id: 1, ok: [{ id: 'g1' }] });
    receive({ id: 3 });
    await assert.rejects(b, (e) => e.name === 'Error' && e.message === 'Enter a gallery name');
    assert.deepEqual(JSON.parse(JSON.stringify(await a)), [{ id: 'g1' }]);
    assert.equal(await c, null, 'a reply without ok is null');
  });

  it('ignores stray messages and a second reply to a settled call', async () => {
    const { bridge, receive } = load();
    const p = bridge.call('GetView');
    for (const m of [null, 'text', 7, { id: 99, ok: 1 }, { other: true }, { event: 5, data: 1 }]) receive(m);
    receive({ id: 1, ok: 'first' });
    receive({ id: 1, ok: 'second' });
    assert.equal(await p, 'first');
  });

  it('rejects a call its transport could not send', async () => {
    const thrown = load({ send: () => { throw new Error('no host'); } });
    await assert.rejects(thrown.bridge.call('Hide'), { message: 'no host' });
    const refused = load({ send: async () => { throw new TypeError('Failed to fetch'); } });
    await assert.rejects(refused.bridge.call('Hide'), { message: 'Failed to fetch' });
  });

  it('hands each event to every listener of its name, past one that throws', () => {
    const { window, bridge, receive } = load();
    const errors = [];
    window.console.error = (e) => errors.push(e.message);
    const seen = [];
    bridge.on('view', () => { throw new Error('listener broke'); });
    bridge.on('view', (v) => seen.push(['view', v]));
    bridge.on('scanning', (v) => seen.push(['scanning', v]));
    receive({ event: 'view', data: { signed_in: true } });
    receive({ event: 'scanning', data: false });
    receive({ event: 'unheard', data: 1 });
    assert.deepEqual(JSON.parse(JSON.stringify(seen)), [['view', { signed_in: true }], ['scanning', false]]);
    assert.deepEqual(errors, ['listener broke']);
  });

  it('shows the page call, on and siteBase only, and cannot be changed', () => {
    const { bridge } = load();
    assert.deepEqual(Object.keys(bridge).sort(), ['call', 'on', 'siteBase']);
    assert.equal(bridge.siteBase, 'https://site.example');
    assert.equal(bridge.__hidden(), 'for the host');
    assert.ok(Object.isFrozen(bridge));
  });

  it('starts a window move only on a single left press in a drag region', () => {
    const { window } = load();
    const starts = [];
    window.watchDragRegion(() => starts.push(1));
    const press = (id, init = {}) => {
      const e = new window.MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, ...init });
      window.document.getElementById(id).dispatchEvent(e);
      return e.defaultPrevented;
    };
    assert.equal(press('main'), false);
    assert.equal(press('title', { button: 2 }), false);
    assert.equal(press('title', { detail: 2 }), false, 'the second press of a double click');
    assert.equal(starts.length, 0);
    assert.equal(press('title'), true);
    assert.equal(starts.length, 1);
  });
});
