// The screens are pure: drawing one reads the view, the page's state and the
// site's host name, nothing else. Loads, clicks and typing belong to app.js.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { drawScreen, screenKey } from '../../frontend/screens.js';
import { ui as baseUi } from '../../frontend/app.js';
import { openPage, settle } from './dom.js';
import { shots, makeView, makeJob, makeGalleries } from './fixtures.js';


describe('drawing a screen', () => {
  const galleries = makeGalleries(4);
  const uis = [
    ['plain', {}],
    ['existing, list not loaded', { mode: 'existing' }],
    ['existing, picked', { mode: 'existing', galleries, pick: galleries[1], search: 'a' }],
    ['existing, load failed', { mode: 'existing', galErr: 'No internet' }],
    ['settings', { settings: true }],
    ['home during a job', { forceHome: true, mode: 'existing' }],
    ['asking to cancel', { confirmCancel: 'job-1' }],
    ['starting', { starting: true, startErr: 'nope', title: 'T', date: '2025-06-14' }],
  ];
  it('uses no bridge and no document and changes neither the view nor the state', () => {
    // Any use of the host from inside a screen throws here.
    globalThis.bridge = new Proxy({}, { get: (_, name) => { throw new Error(`screen used bridge.${String(name)}`); } });
    for (const [shot, { view }] of Object.entries(shots)) {
      if (!view) continue;
      for (const [name, over] of uis) {
        const ui = structuredClone({ ...baseUi, ...over });
        const before = structuredClone([view, ui]);
        const key = screenKey(view, ui);
        const first = String(drawScreen(key, view, ui, 'brimvale.example'));
        assert.ok(first.startsWith('<div class="screen">'), `${shot} / ${name}`);
        assert.equal(String(drawScreen(key, view, ui, 'brimvale.example')), first, `${shot} / ${name}: same markup twice`);
        assert.deepEqual([view, ui], before, `${shot} / ${name}: nothing changed`);
      }
    }
    delete globalThis.bridge;
  });
});

describe('events and loads in app.js', () => {
  it('a redraw never loads the galleries; the change that shows the list loads them once', async () => {
    const p = await openPage({ handlers: { Galleries: () => new Promise(() => {}) } });
    p.page.ui.mode = 'existing';
    p.page.render();
    p.page.render();
    assert.deepEqual(p.bridge.callsOf('Galleries'), []);
    assert.ok(p.$('#fSearch'));
    await p.push(makeView({ used: 1 }));
    await p.push(makeView({ used: 2 }));
    assert.deepEqual(p.bridge.callsOf('Galleries'), [[]]);
  });

  it('a click on what is inside a control reaches the control, on any screen after any redraw', async () => {
    const p = await openPage({ view: makeView({ jobs: [makeJob()] }), handlers: { Galleries: () => makeGalleries(3) } });
    // A pointer click lands on the innermost element, an icon's path as well.
    const tap = async (sel) => {
      p.$(sel).dispatchEvent(new p.win.MouseEvent('click', { bubbles: true, cancelable: true }));
      await settle();
    };
    await p.push(makeView({ jobs: [makeJob({ done: 200 })] }));
    await p.click('[data-act="pause"]');
    assert.deepEqual(p.bridge.calls.at(-1), ['Pause', 'job-1']);
    await tap('[data-act="settings"] svg path');
    assert.equal(p.page.screenKey(), 'settings');
    await tap('[data-tog="notify_done"] span');
    assert.equal(p.bridge.callsOf('SaveSettings')[0][0].notify_done, false);
    await tap('[data-act="closeSettings"] svg');
    await p.click('[data-act="newWhile"]');
    await p.click('[data-mode="existing"]');
    await tap('[data-gal="g3"] .gal-t');
    assert.equal(p.page.ui.pick.id, 'g3');
    await tap('.dz .dz-h');
    assert.deepEqual(p.bridge.callsOf('ChooseFolder'), [[]]);
  });

  it('reads what is typed into a field even from an input event that does not bubble', async () => {
    const p = await openPage();
    const el = p.$('#fTitle');
    el.value = 'Emma';
    el.dispatchEvent(new p.win.Event('input'));
    assert.equal(p.page.ui.title, 'Emma');
  });
});
