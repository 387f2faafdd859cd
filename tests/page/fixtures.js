// Views and galleries for the page tests and the screenshot harness.
// Plain data only: this module is loaded by Node and by the browser.

export const SITE = 'https://brimvale.example';

const MB = 1000 * 1000;

export function makeView(over = {}) {
  return {
    signed_in: true,
    connecting: false,
    connect_err: '',
    studio: 'Anna Berg Studio',
    studio_slug: 'annaberg',
    used: 41_200 * MB,
    limit: 100_000 * MB,
    offline: false,
    notice: '',
    pending: null,
    jobs: [],
    settings: { start_with_windows: true, slow_when_busy: false, notify_done: true },
    version: '1.0.4',
    ...over,
  };
}

export function makeJob(over = {}) {
  return {
    id: 'job-1',
    gallery_id: 'gal-1',
    title: 'Emma & Liam',
    slug: 'emma-liam',
    is_new: true,
    state: 'running',
    paused_by: '',
    total: 412,
    done: 187,
    failed: 0,
    dupes: 0,
    bytes: 4_120 * MB,
    done_bytes: 1_870 * MB,
    speed: 6.4 * MB,
    eta_sec: 351,
    sections: [
      { name: 'Getting ready', total: 96, done: 96, bytes: 960 * MB },
      { name: 'Ceremony', total: 138, done: 91, bytes: 1_380 * MB },
      { name: 'Portraits', total: 74, done: 0, bytes: 740 * MB },
      { name: 'Reception', total: 104, done: 0, bytes: 1_040 * MB },
    ],
    failures: null,
    skipped: null,
    minutes: 6,
    ...over,
  };
}

export function makeScan(over = {}) {
  return {
    suggested: 'Emma & Liam',
    total: 412,
    bytes: 4_120 * MB,
    sections: [
      { name: 'Getting ready', total: 96, done: 0, bytes: 960 * MB },
      { name: 'Ceremony', total: 138, done: 0, bytes: 1_380 * MB },
      { name: 'Portraits', total: 74, done: 0, bytes: 740 * MB },
      { name: 'Reception', total: 104, done: 0, bytes: 1_040 * MB },
    ],
    skipped: null,
    ...over,
  };
}

export function makeGalleries(n = 6) {
  const base = [
    { title: 'Sophie & James', event_date: '2025-06-14', status: 'published', photo_count: 642 },
    { title: 'Hannah & Oliver', event_date: '2025-05-31', status: 'draft', photo_count: 318 },
    { title: 'Maya & Daniel', event_date: '2025-05-10', status: 'published', photo_count: 1 },
    { title: 'Lena & Noah — engagement', event_date: '', status: 'published', photo_count: 12 },
    { title: 'Clara & Ben', event_date: '2025-04-26', status: 'published', photo_count: 507 },
    { title: 'Studio portfolio', event_date: '', status: 'draft', photo_count: 0 },
  ];
  const out = [];
  for (let i = 0; i < n; i++) {
    const b = base[i % base.length];
    out.push({
      id: `g${i + 1}`,
      title: i < base.length ? b.title : `${b.title} ${i + 1}`,
      slug: `g${i + 1}`,
      event_date: b.event_date,
      status: b.status,
      photo_count: b.photo_count,
      cover_url: i % 3 === 2 ? '' : `/_shots/cover/${i + 1}.svg`,
    });
  }
  return out;
}

const failures = [
  { name: 'DSC_0412.jpg', reason: 'the service did not answer', lasting: false },
  { name: 'DSC_0588.jpg', reason: 'could not read this photo (Premature end of JPEG file)', lasting: true },
  { name: 'IMG_2291.jpg', reason: 'file not found (moved or deleted?)', lasting: true },
  { name: 'IMG_2304.jpg', reason: 'the service did not answer', lasting: false },
  { name: 'IMG_2310.jpg', reason: 'the service did not answer', lasting: false },
];

const skipped = [
  { name: 'notes.txt', reason: 'not a photo' },
  { name: 'Thumbs.psd', reason: 'not a photo' },
  { name: 'broken.jpg', reason: 'empty file' },
];
const doneSections = () => makeJob().sections.map((s) => ({ ...s, done: s.total }));
const NOTICE = 'Could not save the upload list. Check the free disk space.';

// One entry per screenshot. `view` feeds GetView; `galleries` answers Galleries;
// `steps` are done in the browser after the first draw: a CSS selector to click,
// or { fill: selector, text } to type, or { cls: name } to put a class on the body.
export const shots = {
  boot: { view: null },
  'signin-idle': { view: makeView({ signed_in: false, studio: '', studio_slug: '', used: 0, limit: 0 }) },
  'signin-error': {
    view: makeView({
      signed_in: false, studio: '', used: 0, limit: 0,
      connect_err: 'Could not sign in. Please try again.',
    }),
  },
  'signin-waiting': {
    view: makeView({ signed_in: false, connecting: true, connect_err: 'Sign in was cancelled.', studio: '' }),
  },
  'home-new': { view: makeView(), steps: [{ fill: '#fTitle', text: 'Emma & Liam' }] },
  'home-existing': {
    view: makeView(),
    galleries: makeGalleries(6),
    steps: ['[data-mode="existing"]', '[data-gal="g2"]'],
  },
  'home-no-match': {
    view: makeView({ notice: NOTICE }),
    galleries: makeGalleries(6),
    steps: ['[data-mode="existing"]', { fill: '#fSearch', text: 'zzz' }],
  },
  'home-many': {
    view: makeView(),
    galleries: makeGalleries(75),
    steps: ['[data-mode="existing"]', '[data-act="moreGal"]'],
  },
  'home-dragging': { view: makeView(), steps: [{ cls: 'file-drop-target-active' }] },
  'home-while-running': {
    view: makeView({ jobs: [makeJob({ failed: 2, failures: failures.slice(0, 2) })] }),
    steps: ['[data-act="newWhile"]'],
  },
  review: { view: makeView({ pending: makeScan({ skipped }) }), steps: [{ fill: '#fTitle', text: 'Emma & Liam' }] },
  'review-details': { view: makeView({ pending: makeScan({ skipped }) }), steps: ['[data-act="details"]'] },
  'review-missing': {
    view: makeView({ pending: makeScan({ total: 0, bytes: 0, sections: [], missing: ['/home/anna/Weddigns/Smith'] }) }),
  },
  'review-earlier': {
    view: makeView({
      pending: makeScan({ earlier: { gallery_id: 'g7', title: 'Garden Wedding', date: '2025-06-14' } }),
    }),
  },
  'review-storage': {
    view: makeView({ used: 99_700 * MB, pending: makeScan({ bytes: 2_500 * MB }) }),
  },
  'review-empty': {
    view: makeView({
      pending: makeScan({ total: 0, bytes: 0, sections: [], skipped: [{ name: 'a.mov', reason: 'not a photo' }] }),
    }),
  },
  'job-running': {
    view: makeView({
      jobs: [makeJob(), makeJob({ id: 'job-2', title: 'Sophie & James', state: 'paused', paused_by: 'user' })],
    }),
  },
  'job-paused-quota': {
    view: makeView({
      used: 100_000 * MB,
      jobs: [makeJob({ state: 'paused', paused_by: 'quota', speed: 0, eta_sec: 0 })],
    }),
  },
  'job-offline': { view: makeView({ offline: true, jobs: [makeJob({ done_bytes: 2_400 * MB, done: 240 })] }) },
  'job-failures': {
    view: makeView({ jobs: [makeJob({ failed: 5, failures, done: 301, done_bytes: 3_010 * MB })] }),
  },
  'job-failures-details': {
    view: makeView({ jobs: [makeJob({ failed: 5, failures, done: 301, done_bytes: 3_010 * MB })] }),
    steps: ['[data-act="details"]'],
  },
  'job-notice': {
    view: makeView({
      notice: NOTICE,
      jobs: [makeJob({ title: 'Charlotte & Maximilian — wedding at Hartwell House, Buckinghamshire' })],
    }),
  },
  'job-big': {
    view: makeView({
      platform: 'linux',
      jobs: [makeJob({
        total: 10_000, done: 6_120, bytes: 100_000 * MB, done_bytes: 61_200 * MB, eta_sec: 5_400, speed: 24.8 * MB,
      })],
    }),
  },
  'job-cancel-confirm': { view: makeView({ jobs: [makeJob()] }), steps: ['[data-act="askCancel"]'] },
  'job-done': {
    view: makeView({
      jobs: [makeJob({
        state: 'done', done: 402, failed: 5, dupes: 5, failures, speed: 0, eta_sec: 0, minutes: 48,
        is_new: false,
        sections: makeJob().sections.map((s) => ({ ...s, done: s.total })),
      })],
    }),
  },
  'job-done-details': {
    view: makeView({
      jobs: [makeJob({
        state: 'done', done: 402, failed: 5, dupes: 5, failures, speed: 0, eta_sec: 0, minutes: 95,
        is_new: false, sections: doneSections(),
      })],
    }),
    steps: ['[data-act="details"]'],
  },
  'job-done-all-there': {
    view: makeView({
      jobs: [makeJob({
        state: 'done', total: 0, done: 0, dupes: 412, bytes: 0, done_bytes: 0, speed: 0, eta_sec: 0,
        minutes: 1, is_new: false, sections: [],
      })],
    }),
  },
  'job-done-copied': {
    view: makeView({ jobs: [makeJob({ state: 'done', done: 412, speed: 0, eta_sec: 0, minutes: 52, sections: doneSections() })] }),
    steps: ['[data-act="copy"]'],
  },
  'job-done-new': {
    view: makeView({
      jobs: [makeJob({
        state: 'done', done: 412, speed: 0, eta_sec: 0, minutes: 52,
        sections: makeJob().sections.map((s) => ({ ...s, done: s.total })),
      })],
    }),
  },
  'job-cancelled': {
    view: makeView({ jobs: [makeJob({ state: 'cancelled', speed: 0, eta_sec: 0, minutes: 3 })] }),
  },
  settings: { view: makeView(), steps: ['[data-act="settings"]'] },
  'settings-linux': { view: makeView({ platform: 'linux', notice: NOTICE }), steps: ['[data-act="settings"]'] },
};
