// What the page's controls, keys and toggles send to the application, and how
// the page answers the results.
import { describe, it, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, deferred, settle } from './dom.js';
import { makeView, makeJob, makeScan, makeGalleries } from './fixtures.js';

beforeEach(() => mock.timers.enable({ apis: ['setTimeout'] }));
afterEach(() => mock.timers.reset());

const reviewView = (scan = {}) => makeView({ pending: makeScan(scan) });

describe('start flow', () => {
  const refused = [
    ['no name and no suggestion', { suggested: '' }, ''],
    ['a name of only spaces despite a suggestion', { suggested: 'Emma & Liam' }, '   '],
  ];
  for (const [name, scan, typed] of refused) {
    it(`refuses ${name}`, async () => {
      const p = await openPage({ view: reviewView(scan) });
      p.type('#fTitle', typed);
      p.$('#fTitle').blur();
      await p.click('[data-act="start"]');
      assert.equal(p.toastText(), 'Enter a gallery name');
      assert.deepEqual(p.bridge.callsOf('Start'), []);
      assert.equal(p.page.ui.title, '');
      assert.equal(p.$('#fTitle').value, scan.suggested);
    });
  }

  it('in existing mode without a pick: Start is disabled and the action only warns', async () => {
    const p = await openPage({ view: makeView({ signed_in: false }) });
    p.page.ui.mode = 'existing';
    await p.push(reviewView());
    assert.ok(p.$('[data-act="start"]').disabled);
    assert.ok(p.text().includes('Go back and choose the gallery to add to.'));
    await p.page.act('start', p.$('[data-act="start"]'));
    assert.equal(p.toastText(), 'Choose a gallery first');
    assert.deepEqual(p.bridge.callsOf('Start'), []);
  });

  it('starts a new gallery with the trimmed name and the date, then clears the fields', async () => {
    const answer = deferred();
    const p = await openPage({ handlers: { Start: () => answer.promise, Galleries: () => makeGalleries(2) } });
    p.type('#fTitle', '  Emma & Liam ');
    p.type('#fDate', '2025-06-14');
    p.page.ui.galleries = makeGalleries(2);
    await p.push(reviewView());
    assert.equal(p.$('#fTitle').value, '  Emma & Liam ');
    assert.ok(p.text().includes('New gallery · 14 Jun 2025'));

    await p.click('[data-act="start"]');
    assert.deepEqual(p.bridge.callsOf('Start'), [['Emma & Liam', '2025-06-14', '', '']]);
    assert.equal(p.$('[data-act="start"]').textContent, 'Starting...');
    assert.ok(p.$('[data-act="start"]').disabled);

    answer.resolve(null);
    await settle();
    const { ui } = p.page;
    assert.deepEqual([ui.title, ui.date, ui.galleries, ui.pick, ui.starting, ui.mode], ['', '', null, null, false, 'new']);
    assert.equal(p.$('[data-act="start"]').disabled, false);
  });

  it('the date defaults to the photos\' capture date once known; one the user gives or clears wins', async () => {
    const cases = [
      ['untouched', '', null, '2026-06-20', 'New gallery · 20 Jun 2026'],
      ['given on the home screen', '2026-06-22', null, '2026-06-22', 'New gallery · 22 Jun 2026'],
      ['changed in the review', '', '2026-06-21', '2026-06-21', 'New gallery · 21 Jun 2026'],
      ['cleared in the review', '', '', '', 'New gallery'],
    ];
    for (const [name, home, typed, sent, sub] of cases) {
      const p = await openPage();
      if (home) p.type('#fDate', home);
      await p.push(reviewView());
      assert.equal(p.$('#fDate').value, home, name);  // before the capture times are read
      await p.push(reviewView({ date: '2026-06-20' }));
      if (typed !== null) p.type('#fDate', typed);
      await p.push(reviewView({ date: '2026-06-20' }));
      assert.ok(p.$('.sub').textContent === sub, `${name}: ${p.$('.sub').textContent}`);
      await p.click('[data-act="start"]');
      assert.deepEqual(p.bridge.callsOf('Start'), [['Emma & Liam', sent, '', '']], name);
    }
  });

  it('starts into the picked gallery with its id and title', async () => {
    const galleries = makeGalleries(3);
    const p = await openPage({ handlers: { Galleries: () => galleries } });
    await p.click('[data-mode="existing"]');
    await p.click('[data-gal="g2"]');
    await p.push(reviewView());
    assert.ok(p.$('.note.info').textContent.includes('Adding to Hannah & Oliver.'));
    await p.click('[data-act="start"]');
    assert.deepEqual(p.bridge.callsOf('Start'), [['', '', 'g2', 'Hannah & Oliver']]);
    assert.equal(p.page.ui.pick, null);
    assert.equal(p.page.ui.mode, 'existing');
  });

  const failures = [
    ['plain message', new Error('No internet connection. Try again when you are online.'), 'No internet connection. Try again when you are online.'],
    ['message with a leading "Error: "', new Error('Error: Please sign in again.'), 'Please sign in again.'],
    ['bare text', 'There are no photos to upload in this folder.', 'There are no photos to upload in this folder.'],
  ];
  for (const [name, err, shown] of failures) {
    it(`shows a refused start: ${name}`, async () => {
      const p = await openPage({ view: reviewView(), handlers: { Start: () => Promise.reject(err) } });
      p.type('#fTitle', 'Emma');
      await p.click('[data-act="start"]');
      assert.equal(p.$('.note.err').textContent, shown);
      assert.equal(p.page.ui.title, 'Emma', 'the typed name stays');
      assert.equal(p.$('[data-act="start"]').disabled, false);
      assert.equal(p.$('[data-act="start"]').textContent, 'Start upload');

      await p.push(reviewView({ total: 5 }));
      assert.equal(p.$('.note.err').textContent, shown, 'stays while the scan is pending');
      await p.push(makeView());
      assert.equal(p.page.ui.startErr, '');
    });
  }

  it('Back clears the start error and drops the pending scan', async () => {
    const p = await openPage({ view: reviewView(), handlers: { Start: () => Promise.reject(new Error('nope')) } });
    await p.click('[data-act="start"]');
    await p.click('[data-act="back"]');
    assert.equal(p.page.ui.startErr, '');
    assert.deepEqual(p.bridge.callsOf('ClearPending'), [[]]);
  });

  it('disables Start for a scan without photos', async () => {
    const p = await openPage({ view: reviewView({ total: 0, bytes: 0, sections: [], skipped: [{ name: 'a.txt', reason: 'not a photo' }] }) });
    assert.ok(p.$('[data-act="start"]').disabled);
    assert.ok(p.text().includes('There are no photos in this folder (JPG, PNG or WebP).'));
    assert.ok(p.text().includes('1 file skipped: 1 not a photo.'));
  });
});

describe('job actions', () => {
  const doneJob = makeJob({ id: 'j1', state: 'done', slug: 'emma-liam', gallery_id: 'gal-9' });

  const copies = [
    ['copied', () => true, 'Link copied'],
    ['refused', () => false, 'Could not copy the link'],
    ['failed', () => Promise.reject(new Error('clipboard')), 'Could not copy the link'],
  ];
  for (const [name, answer, shown] of copies) {
    it(`copy link: ${name}`, async () => {
      const p = await openPage({ view: makeView({ jobs: [doneJob] }), handlers: { CopyLink: answer } });
      await p.click('[data-act="copy"]');
      assert.deepEqual(p.bridge.callsOf('CopyLink'), [['emma-liam']]);
      assert.equal(p.toastText(), shown);
    });
  }

  it('hides Copy link for a job without slug', async () => {
    const p = await openPage({ view: makeView({ jobs: [{ ...doneJob, slug: '' }] }) });
    assert.equal(p.$('[data-act="copy"]'), null);
  });

  it('Upload another gallery dismisses the job and waits for it before drawing', async () => {
    const answer = deferred();
    const p = await openPage({ view: makeView({ jobs: [doneJob] }), handlers: { Dismiss: () => answer.promise } });
    p.page.ui.galleries = makeGalleries(2);
    p.page.ui.pick = makeGalleries(2)[0];
    let finished = false;
    const acting = p.page.act('another', p.$('[data-act="another"]')).then(() => { finished = true; });
    await settle();
    assert.deepEqual(p.bridge.callsOf('Dismiss'), [['j1']]);
    assert.equal(p.page.ui.galleries, null);
    assert.equal(p.page.ui.pick, null);
    assert.equal(finished, false);
    answer.resolve(null);
    await acting;
    assert.equal(finished, true);
  });

  const buttons = [
    ['pause a running job', makeJob({ id: 'a' }), 'pause', ['Pause', 'a']],
    ['resume a paused job', makeJob({ id: 'b', state: 'paused', paused_by: 'user' }), 'resume', ['Resume', 'b']],
    ['retry failures', makeJob({ id: 'c', failed: 5, failures: [{ name: 'x.jpg', reason: 'r' }] }), 'retry', ['Retry', 'c']],
    ['open the gallery', makeJob({ id: 'd', gallery_id: 'gal-4' }), 'open', ['OpenGallery', 'gal-4']],
    ['retry after the end', makeJob({ id: 'e', state: 'done', failed: 2 }), 'retry', ['Retry', 'e']],
  ];
  for (const [name, job, action, sent] of buttons) {
    it(name, async () => {
      const p = await openPage({ view: makeView({ jobs: [job] }) });
      await p.click(`[data-act="${action}"]`);
      assert.deepEqual(p.bridge.calls.at(-1), sent);
    });
  }

  it('offers Retry instead of Pause when photos failed, and lists three names', async () => {
    const failures = ['a.jpg', 'b.jpg', 'c.jpg', 'd.jpg', 'e.jpg'].map((name) => ({ name, reason: 'x' }));
    const p = await openPage({ view: makeView({ jobs: [makeJob({ failed: 5, failures })] }) });
    assert.equal(p.$('[data-act="pause"]'), null);
    assert.ok(p.$('[data-act="retry"]').classList.contains('primary'));
    assert.ok(p.text().includes('5 photos failed after 4 tries (a.jpg, b.jpg, c.jpg...). They will be tried again with Retry.'));
  });

  it('asks before cancelling, and the question belongs to that job only', async () => {
    const a = makeJob({ id: 'a', title: 'A' });
    const b = makeJob({ id: 'b', title: 'B' });
    const p = await openPage({ view: makeView({ jobs: [a] }) });
    await p.click('[data-act="askCancel"]');
    assert.ok(p.$('[data-act="keep"]'));
    assert.ok(p.$('[data-act="cancelJob"]').classList.contains('danger'));

    await p.push(makeView({ jobs: [{ ...a, done: 200 }] }));
    assert.ok(p.$('[data-act="cancelJob"]'), 'survives a progress update');

    await p.push(makeView({ jobs: [b, { ...a, state: 'done' }] }));
    assert.equal(p.page.screenKey(), 'job:b:run');
    assert.equal(p.$('[data-act="cancelJob"]'), null, 'another job is not asked');
    assert.ok(p.$('[data-act="askCancel"]'));

    await p.push(makeView({ jobs: [a] }));
    await p.click('[data-act="keep"]');
    assert.equal(p.$('[data-act="cancelJob"]'), null);
    assert.deepEqual(p.bridge.callsOf('Cancel'), []);

    await p.click('[data-act="askCancel"]');
    await p.click('[data-act="cancelJob"]');
    assert.deepEqual(p.bridge.callsOf('Cancel'), [['a']]);
    assert.equal(p.page.ui.confirmCancel, null);
  });

  it('goes home during an upload and back through the strip', async () => {
    const p = await openPage({ view: makeView({ jobs: [makeJob({ done: 187, total: 412 })] }) });
    await p.click('[data-act="newWhile"]');
    assert.equal(p.page.screenKey(), 'home:new');
    assert.ok(p.$('.strip').textContent.includes('187 of 412 photos uploaded · tap to see'));
    await p.click('[data-act="backToJob"]');
    assert.equal(p.page.screenKey(), 'job:job-1:run');
  });
});

describe('home', () => {
  it('choose asks for a gallery first in existing mode, else opens the folder picker', async () => {
    const p = await openPage({ handlers: { Galleries: () => makeGalleries(2) } });
    await p.click('[data-act="choose"]');
    assert.deepEqual(p.bridge.callsOf('ChooseFolder'), [[]]);
    await p.click('[data-mode="existing"]');
    assert.equal(p.$('[data-act="choose"]'), null, 'no drop zone without a pick');
    await p.page.act('choose');
    assert.equal(p.toastText(), 'Choose a gallery first');
    await p.click('[data-gal="g1"]');
    await p.click('[data-act="choose"]');
    assert.equal(p.bridge.callsOf('ChooseFolder').length, 2);
  });

  it('loads the galleries once, shows a failure with Try again, and keeps it across mode switches', async () => {
    let answer = deferred();
    const p = await openPage({ handlers: { Galleries: () => answer.promise } });
    await p.click('[data-mode="existing"]');
    assert.ok(p.$('.spinner'));
    await p.push(makeView({ used: 5 }));
    assert.equal(p.bridge.callsOf('Galleries').length, 1, 'no second load while one is under way');

    answer.reject(new Error('Error: No internet connection'));
    await settle();
    assert.equal(p.$('.note.err').textContent, 'No internet connection');
    await p.click('[data-mode="new"]');
    await p.click('[data-mode="existing"]');
    assert.equal(p.$('.note.err').textContent, 'No internet connection');
    assert.equal(p.bridge.callsOf('Galleries').length, 1);

    answer = deferred();
    await p.click('[data-act="reloadGal"]');
    assert.ok(p.$('.spinner'));
    assert.equal(p.bridge.callsOf('Galleries').length, 2);
    answer.resolve(makeGalleries(3));
    await settle();
    assert.equal(p.$$('[data-gal]').length, 3);
  });

  it('says "Could not load galleries" for a failure without text', async () => {
    const p = await openPage({ handlers: { Galleries: () => Promise.reject(new Error('')) } });
    await p.click('[data-mode="existing"]');
    assert.equal(p.$('.note.err').textContent, 'Could not load galleries');
  });

  it('lists at most 60 galleries and the search reaches the others', async () => {
    const p = await openPage({ handlers: { Galleries: () => makeGalleries(75) } });
    await p.click('[data-mode="existing"]');
    assert.equal(p.$$('[data-gal]').length, 60);
    p.type('#fSearch', 'clara & ben 71');
    assert.deepEqual(p.$$('[data-gal]').map((b) => b.dataset.gal), ['g71']);
  });

  it('picks and unpicks a gallery', async () => {
    const p = await openPage({ handlers: { Galleries: () => makeGalleries(3) } });
    await p.click('[data-mode="existing"]');
    await p.click('[data-gal="g2"]');
    assert.ok(p.$('[data-gal="g2"]').classList.contains('on'));
    assert.ok(p.$('[data-gal="g2"] svg'));
    assert.ok(p.$('.dz'));
    await p.click('[data-gal="g2"]');
    assert.equal(p.page.ui.pick, null);
    assert.equal(p.$('[data-gal="g2"]').classList.contains('on'), false);
    assert.equal(p.$('[data-gal="g2"] svg'), null);
    assert.equal(p.$('.dz'), null);
  });

  it('shows "Reading the folder..." while scanning', async () => {
    const p = await openPage();
    p.bridge.emit('scanning', true);
    assert.equal(p.$('.dz').textContent, 'Reading the folder...');
    p.bridge.emit('scanning', false);
    assert.ok(p.$('.dz').textContent.includes('Drop the wedding folder here'));
  });
});

describe('settings and keys', () => {
  it('a toggle moves at once and sends the whole flipped copy, each flip its own', async () => {
    const p = await openPage();
    await p.click('[data-act="settings"]');
    const row = '[data-tog="slow_when_busy"]';
    assert.equal(p.$(`${row} .sw`).classList.contains('on'), false);
    await p.click(row);
    assert.ok(p.$(`${row} .sw`).classList.contains('on'));
    await p.click(row);
    assert.deepEqual(p.bridge.callsOf('SaveSettings'), [
      [{ start_with_windows: true, slow_when_busy: true, notify_done: true }],
      [{ start_with_windows: true, slow_when_busy: false, notify_done: true }],
    ]);
  });

  it('the upload limit shows the stored choice and sends it with the other settings', async () => {
    const settings = { start_with_windows: true, slow_when_busy: false, notify_done: true, upload_limit_mbps: 20 };
    const p = await openPage({ view: makeView({ settings }) });
    await p.click('[data-act="settings"]');
    const options = p.$$('#fLimit option');
    assert.deepEqual(options.map((o) => o.textContent),
      ['No limit', '5 Mbit/s', '10 Mbit/s', '20 Mbit/s', '50 Mbit/s', '100 Mbit/s']);
    assert.equal(p.$('#fLimit').value, '20');
    p.type('#fLimit', '0');
    assert.deepEqual(p.bridge.callsOf('SaveSettings'), [[{ ...settings, upload_limit_mbps: 0 }]]);
    assert.equal(p.$('#fLimit').value, '0');
  });

  it('an older view without a limit shows no limit', async () => {
    const p = await openPage();
    await p.click('[data-act="settings"]');
    assert.equal(p.$('#fLimit').value, '0');
  });

  const escapes = [
    ['home', {}, makeView(), 1],
    ['a job', {}, makeView({ jobs: [makeJob()] }), 1],
    ['sign-in', {}, makeView({ signed_in: false }), 1],
    ['settings', { settings: true }, makeView(), 0],
    ['sign-in with the settings flag still set', { settings: true }, makeView({ signed_in: false }), 0],
  ];
  for (const [name, uiState, view, hides] of escapes) {
    it(`Escape on ${name}`, async () => {
      const p = await openPage({ view: makeView({ signed_in: false }) });
      Object.assign(p.page.ui, uiState);
      await p.push(view);
      p.key('Escape');
      p.key('Enter');
      assert.equal(p.bridge.callsOf('Hide').length, hides);
    });
  }

  it('signing out from the settings lands on sign-in, and signing in again does not reopen them', async () => {
    const p = await openPage();
    await p.click('[data-act="settings"]');
    await p.click('[data-act="signOut"]');
    assert.deepEqual(p.bridge.callsOf('SignOut'), [[]]);
    await p.push(makeView({ signed_in: false }));
    assert.equal(p.page.screenKey(), 'signin:false');
    await p.push(makeView());
    assert.equal(p.page.screenKey(), 'home:new');
  });

  it('stays on the settings while a job ends, and Back shows the ended job', async () => {
    const p = await openPage({ view: makeView({ jobs: [makeJob()] }) });
    await p.click('[data-act="settings"]');
    await p.push(makeView({ jobs: [makeJob({ state: 'done' })] }));
    assert.equal(p.page.screenKey(), 'settings');
    await p.click('[data-act="closeSettings"]');
    assert.equal(p.page.screenKey(), 'job:job-1:end');
  });

  const accounts = [
    ['Anna Berg Studio', 'AB'],
    ['anna', 'A'],
    ['Anna & Tom', 'A&'],
    ['', 'YS'],
  ];
  for (const [studio, letters] of accounts) {
    it(`account card for "${studio}"`, async () => {
      const p = await openPage({ view: makeView({ studio }) });
      await p.click('[data-act="settings"]');
      assert.equal(p.$('.avatar').textContent, letters);
      assert.equal(p.$('.card-t').textContent, studio || 'Your studio');
    });
  }

  it('shows the storage line only with a limit', async () => {
    const p = await openPage({ view: makeView({ used: 1_500_000_000, limit: 100_000_000_000 }) });
    await p.click('[data-act="settings"]');
    assert.ok(p.text().includes('1.5 GB of 100.0 GB used'));
    await p.push(makeView({ used: 5, limit: 0 }));
    assert.equal(p.text().includes(' used'), false);
    assert.ok(p.text().includes('Manage computers on brimvale.example'));
  });
});

describe('toast', () => {
  it('a second toast replaces the first and stays 2200 ms from its own call', async () => {
    const p = await openPage();
    p.page.toast('one');
    mock.timers.tick(1000);
    p.page.toast('two');
    assert.equal(p.toastText(), 'two');
    mock.timers.tick(2199);
    assert.equal(p.toastText(), 'two');
    mock.timers.tick(1);
    assert.equal(p.toastText(), null);
    assert.equal(p.$$('.toast').length, 1);
  });
});
