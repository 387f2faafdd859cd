// Screen choice, fresh draws against in-place updates, and the fields that
// must survive a redraw while the user types.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './dom.js';
import { makeView, makeJob, makeScan, makeGalleries } from './fixtures.js';

const running = makeJob({ id: 'run1', state: 'running' });
const paused = makeJob({ id: 'pau1', state: 'paused', paused_by: 'user' });
const done = makeJob({ id: 'don1', state: 'done' });
const cancelled = makeJob({ id: 'can1', state: 'cancelled' });

describe('screen choice', () => {
  const cases = [
    ['signed out', makeView({ signed_in: false }), {}, 'signin:false', 'Sign in with your browser'],
    ['signing in', makeView({ signed_in: false, connecting: true }), {}, 'signin:true', 'Waiting for your browser'],
    ['settings open', makeView({ jobs: [running] }), { settings: true }, 'settings', 'Start with Windows'],
    ['settings without the keyring', makeView({ without_keyring: true }), { settings: true }, 'settings', 'Signed in without the system keyring'],
    ['settings flag while signed out', makeView({ signed_in: false }), { settings: true }, 'signin:false', 'Sign in'],
    ['pending scan beats a running job', makeView({ pending: makeScan(), jobs: [running] }), {}, 'review', 'Check before upload'],
    ['running before paused', makeView({ jobs: [paused, running] }), {}, 'job:run1:run', 'Pause'],
    ['paused before done', makeView({ jobs: [done, paused] }), {}, 'job:pau1:run', 'Resume'],
    ['done job ends', makeView({ jobs: [done] }), {}, 'job:don1:end', 'is uploaded'],
    ['cancelled job ends', makeView({ jobs: [cancelled] }), {}, 'job:can1:end', 'Upload cancelled'],
    ['home while a job runs', makeView({ jobs: [running] }), { forceHome: true }, 'home:new', 'tap to see'],
    ['home, new', makeView(), {}, 'home:new', 'Drop the wedding folder here'],
    ['home, existing', makeView(), { mode: 'existing' }, 'home:existing', 'Search galleries'],
  ];
  for (const [name, view, uiState, key, shows] of cases) {
    it(name, async () => {
      const p = await openPage({ view: makeView({ signed_in: false }) });
      Object.assign(p.page.ui, uiState);
      await p.push(view);
      assert.equal(p.page.screenKey(), key);
      assert.ok(p.text().includes(shows) || p.$(`input[placeholder="${shows}"]`), `screen shows "${shows}"`);
    });
  }

  it('keeps the boot mark until the first view, also through a scanning event', async () => {
    const p = await openPage({ view: null });
    const before = p.root().innerHTML;
    assert.ok(p.$('#root .boot .mark'));
    p.bridge.emit('scanning', true);
    assert.equal(p.root().innerHTML, before);
    await p.push(makeView());
    assert.equal(p.$('#root .boot'), null);
    assert.equal(p.page.screenKey(), 'home:new');
  });
});

describe('fresh draw and in-place update', () => {
  it('updates a job in place from running to paused, and draws afresh when it is done', async () => {
    const p = await openPage({ view: makeView({ jobs: [running] }) });
    const body = p.$('.body');
    const bar = p.$('.bar i');
    assert.ok(body.classList.contains('fade'));

    await p.push(makeView({ jobs: [{ ...running, state: 'paused', paused_by: 'user', done_bytes: running.bytes / 2 }] }));
    assert.equal(p.page.screenKey(), 'job:run1:run');
    assert.equal(p.$('.body'), body, 'same body element');
    assert.equal(p.$('.bar i'), bar, 'same bar element');
    assert.equal(body.classList.contains('fade'), false, 'no second fade-in');
    assert.equal(bar.style.width, '50%');
    assert.ok(p.$('.bar').classList.contains('amber'));
    assert.ok(p.text().includes('Paused. Press Resume to continue.'));
    assert.ok(p.$('[data-act="resume"]'));

    await p.push(makeView({ jobs: [{ ...running, state: 'done' }] }));
    assert.equal(p.page.screenKey(), 'job:run1:end');
    assert.notEqual(p.$('.body'), body);
    assert.equal(body.isConnected, false);
    assert.ok(p.$('.body').classList.contains('fade'));
  });

  it('draws afresh when the mode switches', async () => {
    const p = await openPage({ handlers: { Galleries: () => new Promise(() => {}) } });
    const body = p.$('.body');
    await p.click('[data-mode="existing"]');
    assert.equal(p.page.screenKey(), 'home:existing');
    assert.equal(body.isConnected, false);
    assert.ok(p.$('.body').classList.contains('fade'));
    assert.ok(p.$('[data-mode="existing"]').classList.contains('on'));
  });

  const fields = [
    ['gallery name on home', makeView(), {}, '#fTitle', 'title', 'Sophie'],
    ['date on home', makeView(), {}, '#fDate', 'date', '2025-06-14'],
    ['gallery name on review', makeView({ pending: makeScan() }), {}, '#fTitle', 'title', 'Sophie'],
    // The screen would show the suggestion here; the field being typed into keeps its empty text.
    ['emptied gallery name on review', makeView({ pending: makeScan() }), {}, '#fTitle', 'title', ''],
    ['gallery search', makeView(), { mode: 'existing' }, '#fSearch', 'search', 'Sophie'],
  ];
  for (const [name, view, uiState, sel, field, typed] of fields) {
    it(`keeps focus, value and caret of the ${name} through a new view`, async () => {
      const p = await openPage({ view: makeView({ signed_in: false }), handlers: { Galleries: () => makeGalleries(6) } });
      Object.assign(p.page.ui, uiState);
      await p.push(view);
      const el = p.type(sel, typed);
      const caret = Math.min(3, typed.length);
      if (el.type === 'text') el.setSelectionRange(caret, caret);
      assert.equal(p.page.ui[field], typed);

      await p.push({ ...view, notice: 'Something to say', used: 1 });
      assert.equal(p.$(sel), el, 'same element');
      assert.equal(p.doc.activeElement, el);
      assert.equal(el.value, typed);
      if (el.type === 'text') assert.equal(el.selectionStart, caret);
    });
  }

  it('filters the gallery list while typing without losing the search field', async () => {
    const p = await openPage({ handlers: { Galleries: () => makeGalleries(6) } });
    await p.click('[data-mode="existing"]');
    assert.equal(p.$$('[data-gal]').length, 6);
    const el = p.type('#fSearch', '  HANNAH ');
    assert.equal(p.$('#fSearch'), el);
    assert.equal(p.doc.activeElement, el);
    assert.deepEqual(p.$$('[data-gal]').map((b) => b.dataset.gal), ['g2']);
    p.type('#fSearch', 'nobody');
    assert.equal(p.$$('[data-gal]').length, 0);
    assert.ok(p.text().includes('No gallery matches'));
    assert.equal(p.doc.activeElement, el, 'the field keeps the focus when the list empties');
  });

  it('sets a field that is not focused to the value the screen gives it', async () => {
    const p = await openPage({ view: makeView({ pending: makeScan({ suggested: 'First' }) }) });
    assert.equal(p.$('#fTitle').value, 'First');
    await p.push(makeView({ pending: makeScan({ suggested: 'Second' }) }));
    assert.equal(p.$('#fTitle').value, 'Second');
  });
});

describe('text from the view is shown as text', () => {
  const evil = '<img src=x onerror="globalThis.__pwned=1">';
  const cases = [
    ['job title', makeView({ jobs: [makeJob({ title: evil })] }), {}],
    ['failed file name', makeView({ jobs: [makeJob({ failed: 1, failures: [{ name: evil, reason: 'x' }] })] }), {}],
    ['section name', makeView({ pending: makeScan({ sections: [{ name: evil, total: 3, done: 0, bytes: 9 }] }) }), {}],
    ['skipped reason', makeView({ pending: makeScan({ skipped: [{ name: 'a', reason: evil }] }) }), {}],
    ['suggested name', makeView({ pending: makeScan({ suggested: evil }) }), {}],
    ['notice', makeView({ notice: evil }), {}],
    ['sign-in error', makeView({ signed_in: false, connect_err: evil }), {}],
    ['studio name', makeView({ studio: evil }), { settings: true }],
    ['next job title', makeView({ jobs: [makeJob(), makeJob({ id: 'j2', state: 'paused', title: evil })] }), {}],
  ];
  for (const [name, view, uiState] of cases) {
    it(name, async () => {
      const p = await openPage({ view: makeView({ signed_in: false }) });
      Object.assign(p.page.ui, uiState);
      await p.push(view);
      assert.equal(p.$$('#root img').length, 0);
      const shown = p.text() + p.$$('#root input').map((i) => i.value).join('');
      assert.ok(shown.includes(evil), 'markup shows literally');
    });
  }

  it('gallery title in the list, the pick note and the drop zone', async () => {
    const galleries = [{ id: 'x"><b>', title: evil, photo_count: 2, status: 'draft', event_date: '', cover_url: '' }];
    const p = await openPage({ handlers: { Galleries: () => galleries } });
    await p.click('[data-mode="existing"]');
    const row = p.$('[data-gal]');
    assert.equal(row.dataset.gal, 'x"><b>');
    await p.click('[data-gal]');
    assert.equal(p.page.ui.pick.id, 'x"><b>');
    assert.equal(p.$$('#root img').length, 0);
    assert.equal(p.$$('#root b b').length, 0);
    assert.ok(p.$('.dz').textContent.includes(`Drop folders to add to ${evil}`));
    await p.push(makeView({ pending: makeScan() }));
    assert.ok(p.$('.note.info').textContent.includes(evil));
    assert.equal(p.$$('#root img').length, 0);
  });
});
