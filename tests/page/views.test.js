// What the page tells the photographer for each view: failures with their reasons, a finish with
// failures, a folder that is not there, counts and times, the engine's notice, a gallery that had
// every photo, a folder uploaded before, storage that will run out, and the platform's words.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage } from './dom.js';
import { makeView, makeJob, makeScan, makeGalleries } from './fixtures.js';

const MB = 1000 * 1000;
const NOTICE = 'Could not save the upload list. Check the free disk space.';
const lasting = { name: 'broken.jpg', reason: 'could not read this photo (Premature end of JPEG file)', lasting: true };
const gone = { name: 'IMG_2.jpg', reason: 'file not found (moved or deleted?)', lasting: true };
const refused = { name: 'IMG_3.jpg', reason: 'the service did not answer', lasting: false };
const doneJob = (over) => makeJob({
  state: 'done', speed: 0, eta_sec: 0,
  sections: makeJob().sections.map((s) => ({ ...s, done: s.total })),
  ...over,
});
const sixty = Array.from({ length: 50 }, (_, i) => ({ name: `f${i}.jpg`, reason: 'the service did not answer', lasting: false }));

// name, view, page state, clicks after the first draw, texts shown, texts not shown, selectors present.
const cases = [
  ['failures open with their reasons and say which ones Retry cannot mend',
    makeView({ jobs: [makeJob({ failed: 3, failures: [lasting, gone, refused] })] }), {}, ['[data-act="details"]'],
    ['3 photos failed', 'could not read this photo (Premature end of JPEG file)', 'file not found (moved or deleted?)',
      'the service did not answer', 'Hide details'],
    ['and 0 more'], ['#details li .d-x']],
  ['the details are closed until asked for',
    makeView({ jobs: [makeJob({ failed: 1, failures: [lasting] })] }), {}, [],
    ['Show details'], ['Premature end of JPEG file', 'Retry will not help'], ['[data-act="details"][aria-expanded="false"]']],
  ['beyond the 50 failures of the view: "and N more"',
    makeView({ jobs: [doneJob({ failed: 60, failures: sixty, done: 352 })] }), {}, ['[data-act="details"]'],
    ['60 photos did not upload.', 'and 10 more'], ['Retry will not help'], []],
  ['the review lists its skipped files by name and reason',
    makeView({ pending: makeScan({ skipped: [{ name: 'notes.txt', reason: 'not a photo' }, { name: 'a.jpg', reason: 'empty file' }] }) }),
    {}, ['[data-act="details"]'], ['2 files skipped: 1 not a photo, 1 empty file.', 'notes.txt', 'a.jpg'], [], ['#details']],
  ['done with failures: the badge warns, the heading stays',
    makeView({ jobs: [doneJob({ failed: 2, failures: [gone, refused], done: 410 })] }), {}, [],
    ['Emma & Liam is uploaded', '2 photos did not upload.'], [], ['.badge.err', '.badge [aria-label], .badge[aria-label]']],
  ['done without failures: the check',
    makeView({ jobs: [doneJob({ done: 412 })] }), {}, [], ['Emma & Liam is uploaded'], ['did not upload'], ['.badge:not(.err)']],
  ['the job row on the home screen counts the failures',
    makeView({ jobs: [makeJob({ failed: 2, failures: [gone, refused] })] }), { forceHome: true }, [],
    ['187 of 412 photos uploaded, 2 did not upload · tap to see'], [], []],
  ['a folder that does not exist',
    makeView({ pending: makeScan({ total: 0, bytes: 0, sections: [], missing: ['/home/anna/Weddigns/Smith'] }) }), {}, [],
    ['This folder does not exist.'], ['There are no photos in this folder'], ['[data-act="start"][disabled]']],
  ['a folder without photos',
    makeView({ pending: makeScan({ total: 0, bytes: 0, sections: [], missing: [] }) }), {}, [],
    ['There are no photos in this folder (JPG, PNG or WebP).'], ['does not exist'], []],
  ['counts with thousands separators, time left in hours and minutes',
    makeView({ jobs: [makeJob({ total: 10_000, done: 6_120, bytes: 100_000 * MB, done_bytes: 61_200 * MB, eta_sec: 5_400, speed: 7.2 * MB })] }),
    {}, [], ['61% · 6,120 of 10,000 photos · 1 h 30 min left · 7 MB/s'], ['1.5 h'], ['.sub.num']],
  ['no time left while there is none worked out',
    makeView({ jobs: [makeJob({ eta_sec: 0 })] }), {}, [], ['45% · 187 of 412 photos · 6 MB/s'], ['left'], []],
  ['the done screen gives long uploads in hours and minutes',
    makeView({ jobs: [doneJob({ done: 10_000, total: 10_000, minutes: 95 })] }), {}, [],
    ['10,000 photos in 4 sections · 1 h 35 min'], ['95 min'], []],
  ...[
    ['home', makeView({ notice: NOTICE })],
    ['review', makeView({ notice: NOTICE, pending: makeScan() })],
    ['a running job', makeView({ notice: NOTICE, jobs: [makeJob()] })],
    ['an ended job', makeView({ notice: NOTICE, jobs: [doneJob()] })],
    ['sign-in', makeView({ notice: NOTICE, signed_in: false })],
  ].map(([screen, view]) => [`the notice shows on ${screen}`, view, {}, [], [NOTICE], [], ['.note.err[role="status"]']]),
  ['the notice shows on the settings screen', makeView({ notice: NOTICE }), {}, ['[data-act="settings"]'], [NOTICE], [], []],
  ['a job paused by an error shows the notice once',
    makeView({ notice: 'Gallery not found', jobs: [makeJob({ state: 'paused', paused_by: 'error' })] }), {}, [],
    ['Could not start. Gallery not found'], [], []],
  ['an existing gallery that had every photo',
    makeView({ jobs: [doneJob({ is_new: false, total: 0, done: 0, dupes: 412, bytes: 0, done_bytes: 0, sections: [], minutes: 1 })] }),
    {}, [], ['All 412 photos were already in this gallery.'], ['0 photos', 'so they were skipped'], []],
  ['a folder uploaded before asks first',
    makeView({ pending: makeScan({ earlier: { gallery_id: 'g7', title: 'Garden Wedding', date: '2025-06-14' } }) }), {}, [],
    ['You uploaded this folder to "Garden Wedding" on 14 Jun. Add the new photos to that gallery instead?'], [],
    ['[data-act="useEarlier"]', '[data-act="keepNew"]', '[data-act="start"][disabled]']],
  ['the question is not asked when adding to an existing gallery',
    makeView({ pending: makeScan({ earlier: { gallery_id: 'g7', title: 'Garden Wedding', date: '2025-06-14' } }) }),
    { mode: 'existing', pick: { id: 'g1', title: 'Other' } }, [], ['Adding to Other'], ['You uploaded this folder'], []],
  ['more to upload than the storage holds: a warning, Start stays possible',
    makeView({ used: 99_700 * MB, limit: 100_000 * MB, pending: makeScan({ bytes: 2_500 * MB }) }), {}, [],
    ['2.5 GB to upload, 300 MB free: the upload will pause when storage is full'], [], ['[data-act="start"]:not([disabled])']],
  ['enough storage: no warning',
    makeView({ used: 1_000 * MB, limit: 100_000 * MB, pending: makeScan() }), {}, [], [], ['free: the upload will pause'], []],
  ['"Start when I log in" on Linux', makeView({ platform: 'linux' }), { settings: true }, [],
    ['Start when I log in'], ['Start with Windows'], []],
  ['"Start with Windows" on Windows', makeView({ platform: 'windows' }), { settings: true }, [],
    ['Start with Windows'], ['Start when I log in'], []],
  ['a search that finds nothing', makeView(), { mode: 'existing', galleries: makeGalleries(3), search: 'zzz' }, [],
    ['No gallery matches'], ['No galleries yet.'], []],
  ['no galleries at all', makeView(), { mode: 'existing', galleries: [] }, [], ['No galleries yet.'], ['No gallery matches'], []],
  ['more than 60 galleries: a "Show more"', makeView(), { mode: 'existing', galleries: makeGalleries(75) }, [],
    ['Show more (15)'], [], []],
  ['a long title keeps its full text in the tooltip',
    makeView({ jobs: [makeJob({ title: 'A'.repeat(120) })] }), {}, [], [], [], [`[data-tip="${'A'.repeat(120)}"] h1.cut`]],
];

describe('what each view tells', () => {
  for (const [name, view, uiState, clicks, shows, hides, present] of cases) {
    it(name, async () => {
      const p = await openPage({ view: makeView({ signed_in: false }) });
      Object.assign(p.page.ui, uiState);
      await p.push(view);
      for (const sel of clicks) await p.click(sel);
      const text = p.text().replace(/\s+/g, ' ');
      for (const s of shows) assert.ok(text.includes(s), `shows "${s}" in: ${text}`);
      for (const s of hides) assert.ok(!text.includes(s), `does not show "${s}"`);
      for (const sel of present) assert.ok(p.$(sel), `has ${sel}`);
    });
  }
});

describe('answers of the page', () => {
  it('"Show details" opens and closes the list, and a new view keeps it open', async () => {
    const job = makeJob({ failed: 1, failures: [gone] });
    const p = await openPage({ view: makeView({ jobs: [job] }) });
    await p.click('[data-act="details"]');
    assert.ok(p.$('#details'));
    await p.push(makeView({ jobs: [{ ...job, done: 190 }] }));
    assert.ok(p.text().includes('Retry will not help: fix or remove the file'));
    await p.click('[data-act="details"]');
    assert.equal(p.$('#details'), null);
  });

  it('the folder uploaded before: its gallery is taken, or a new one once asked', async () => {
    const earlier = { gallery_id: 'g7', title: 'Garden Wedding', date: '2025-06-14' };
    const p = await openPage({ view: makeView({ pending: makeScan({ earlier }) }) });
    await p.click('[data-act="start"]');
    assert.deepEqual(p.bridge.callsOf('Start'), [], 'nothing starts before the answer');
    await p.click('[data-act="useEarlier"]');
    assert.ok(p.text().includes('Adding to Garden Wedding'));
    await p.click('[data-act="start"]');
    assert.deepEqual(p.bridge.callsOf('Start'), [['', '', 'g7', 'Garden Wedding']]);

    const q = await openPage({ view: makeView({ pending: makeScan({ earlier }) }) });
    await q.click('[data-act="keepNew"]');
    assert.ok(!q.text().includes('You uploaded this folder'));
    await q.click('[data-act="start"]');
    assert.deepEqual(q.bridge.callsOf('Start'), [['Emma & Liam', '', '', '']]);
    // The next folder asks again.
    await q.push(makeView());
    await q.push(makeView({ pending: makeScan({ earlier }) }));
    assert.ok(q.text().includes('You uploaded this folder'));
  });

  it('"Show more" lists the next galleries', async () => {
    const p = await openPage({ handlers: { Galleries: () => makeGalleries(75) } });
    await p.click('[data-mode="existing"]');
    assert.equal(p.$$('.gal').length, 60);
    await p.click('[data-act="moreGal"]');
    assert.equal(p.$$('.gal').length, 75);
    assert.equal(p.$('[data-act="moreGal"]'), null);
  });
});

describe('focus and announcements', () => {
  it('a change of screen moves the focus to the new screen; an update in place leaves it', async () => {
    const p = await openPage({ view: makeView({ jobs: [makeJob()] }) });
    assert.equal(p.doc.activeElement, p.$('.body h1'));
    await p.click('[data-act="settings"]');
    assert.equal(p.doc.activeElement.textContent, 'Settings');
    await p.click('[data-act="closeSettings"]');
    p.$('[data-act="pause"]').focus();
    await p.push(makeView({ jobs: [makeJob({ done: 200 })] }));
    assert.equal(p.doc.activeElement, p.$('[data-act="pause"]'));
    await p.push(makeView());
    assert.equal(p.doc.activeElement, p.$('.body [data-mode="new"]'));
  });

  it('the progress bar is a progressbar with its value', async () => {
    const p = await openPage({ view: makeView({ jobs: [makeJob()] }) });
    const bar = p.$('[role="progressbar"]');
    assert.equal(bar.getAttribute('aria-valuenow'), '45');
    await p.push(makeView({ jobs: [makeJob({ done_bytes: 2_060 * MB })] }));
    assert.equal(bar.getAttribute('aria-valuenow'), '50');
  });

  it('the offline, storage and failure notes are live regions', async () => {
    const p = await openPage({ view: makeView({ offline: true, jobs: [makeJob({ failed: 1, failures: [gone] })] }) });
    assert.equal(p.$$('.note[role="status"]').length, 2);
    await p.push(makeView({ jobs: [makeJob({ state: 'paused', paused_by: 'quota' })] }));
    assert.ok(p.$('.note.err[role="status"]').textContent.startsWith('Storage full.'));
  });
});
