// Brimvale Uploader page. It draws the application's view and calls the
// application's operations through the host's `bridge` (from /runtime.js).
// Everything is drawn as markup text by `render`; a redraw of the same screen
// is merged into the live page by `morph`, so only what changed moves.

// ---------------------------------------------------------------- state

export const ui = {
  mode: 'new',          // "new" or "existing"
  title: '',            // gallery name typed by the user
  date: '',             // YYYY-MM-DD or empty
  galleries: null,      // studio's galleries once loaded
  galErr: '',           // last gallery load failure
  pick: null,           // gallery chosen in existing mode
  search: '',
  settings: false,
  starting: false,
  startErr: '',
  scanning: false,
  confirmCancel: null,  // job id whose cancel is being confirmed
  forceHome: false,
};

export let view = null;

let lastKey = null;     // screen key of the last fresh draw
let galLoad = 0;        // sequence number of the gallery load in flight, 0 when none
let toastEl = null;
let toastTimer = null;

const GAL_MAX = 60;
const HIDE_TIP = 'Hide. Uploads keep going by the clock.';

// ---------------------------------------------------------------- helpers

export function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// One decimal, rounded half up.
function oneDecimal(n, unit) {
  return (Math.round(n / (unit / 10)) / 10).toFixed(1);
}

export function fmtBytes(n) {
  n = Number(n) || 0;
  if (n >= 1e12) return oneDecimal(n, 1e12) + ' TB';
  if (n >= 1e9) return oneDecimal(n, 1e9) + ' GB';
  if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
  return Math.max(1, Math.round(n / 1000)) + ' KB';
}

export function fmtEta(s) {
  s = Number(s) || 0;
  if (s <= 0) return '';
  if (s < 60) return 'less than a minute left';
  if (s < 3600) return Math.round(s / 60) + ' min left';
  return oneDecimal(s, 3600) + ' h left';
}

export function plural(n, word) {
  return `${n} ${word}${n === 1 ? '' : 's'}`;
}

const dateFmt = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });

export function fmtDate(text) {
  try {
    return dateFmt.format(new Date(`${text}T00:00:00`));
  } catch {
    return text;
  }
}

function ended(job) {
  return job.state === 'done' || job.state === 'cancelled';
}

export function activeJob() {
  const jobs = (view && view.jobs) || [];
  return jobs.find((j) => j.state === 'running')
    || jobs.find((j) => j.state === 'paused')
    || jobs.find(ended)
    || null;
}

export function summSkips(skipped) {
  const counts = new Map();
  for (const s of skipped || []) counts.set(s.reason, (counts.get(s.reason) || 0) + 1);
  return [...counts].map(([reason, n]) => `${n} ${reason}`).join(', ');
}

export function failList(job) {
  const f = job.failures || [];
  return f.slice(0, 3).map((x) => x.name).join(', ') + (f.length > 3 ? '...' : '');
}

// The error text without the "Error: " that some hosts put in front.
function errText(e) {
  const msg = e && typeof e === 'object' && 'message' in e ? e.message : e;
  return String(msg ?? '').replace(/^Error: /, '');
}

function siteHost() {
  const base = String(globalThis.bridge?.siteBase ?? '');
  try {
    return new URL(base).host;
  } catch {
    return base.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split('/')[0];
  }
}

export function initials(name) {
  return name.trim().split(/\s+/).slice(0, 2)
    .map((w) => Array.from(w)[0] || '').join('').toUpperCase();
}

function call(name, ...args) {
  return globalThis.bridge.call(name, ...args);
}

// A call whose failure the page ignores: the next view shows the state.
function fire(name, ...args) {
  call(name, ...args).catch(() => {});
}

// ---------------------------------------------------------------- icons

const svg = (size, body, cls = '') =>
  `<svg class="ic${cls ? ' ' + cls : ''}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

const ICON = {
  gear: svg(16, '<path stroke-width="1.9" d="M19.18 10.22L21.9 10.59L21.9 13.41L19.18 13.78A7.4 7.4 0 0 1 18.34 15.82L20 18L18 20L15.82 18.34A7.4 7.4 0 0 1 13.78 19.18L13.41 21.9L10.59 21.9L10.22 19.18A7.4 7.4 0 0 1 8.18 18.34L6 20L4 18L5.66 15.82A7.4 7.4 0 0 1 4.82 13.78L2.1 13.41L2.1 10.59L4.82 10.22A7.4 7.4 0 0 1 5.66 8.18L4 6L6 4L8.18 5.66A7.4 7.4 0 0 1 10.22 4.82L10.59 2.1L13.41 2.1L13.78 4.82A7.4 7.4 0 0 1 15.82 5.66L18 4L20 6L18.34 8.18A7.4 7.4 0 0 1 19.18 10.22Z"/><circle stroke-width="1.9" cx="12" cy="12" r="3"/>'),
  minus: svg(14, '<path stroke-width="2.4" d="M5.5 12h13"/>'),
  back: svg(16, '<path stroke-width="2.2" d="M14.5 5.5 8 12l6.5 6.5"/>'),
  folder: svg(30, '<path stroke-width="1.5" d="M3 7.2A1.7 1.7 0 0 1 4.7 5.5h4.6l2 2.2h8a1.7 1.7 0 0 1 1.7 1.7v9A1.7 1.7 0 0 1 19.3 20.1H4.7A1.7 1.7 0 0 1 3 18.4z"/><path stroke-width="1.5" d="M12 17.2v-6.4M9.3 13.4 12 10.7l2.7 2.7"/>', 'brand'),
  check: svg(24, '<path stroke-width="2.6" d="M5.5 12.5l4.2 4.2 8.8-9.4"/>', 'white'),
  tick: svg(14, '<path stroke-width="2.8" d="M5 12.5l4.4 4.4L19 7.3"/>', 'brand'),
};

// ---------------------------------------------------------------- pieces

function iconBtn(act, label, icon, tip = label) {
  return `<button class="ib" data-act="${act}" aria-label="${esc(label)}" title="${esc(tip)}">${icon}</button>`;
}

const hideBtn = () => iconBtn('hide', 'Hide', ICON.minus, HIDE_TIP);
const settingsBtn = () => iconBtn('settings', 'Settings', ICON.gear);

export function head(extra = '') {
  return '<header class="head">'
    + '<div class="logo"><span class="mark"></span><span class="word">BRIMVALE</span></div>'
    + `<div class="icons">${extra}${hideBtn()}</div>`
    + '</header>';
}

// kind: "info", "warn" or "err"; html is markup already escaped.
function note(kind, html) {
  return `<div class="note ${kind}">${html}</div>`;
}

function screenHtml(header, body, foot = '', bodyCls = '') {
  return `<div class="screen">${header}`
    + `<main class="body${bodyCls ? ' ' + bodyCls : ''} fade">${body}</main>`
    + (foot ? `<footer class="foot">${foot}</footer>` : '')
    + '</div>';
}

const spinner = () => '<span class="spinner" role="status" aria-label="Loading"></span>';

// ---------------------------------------------------------------- sign-in

export function renderSignIn() {
  const host = esc(siteHost());
  if (view.connecting) {
    return screenHtml(head(),
      spinner()
      + '<h2 class="h16">Waiting for your browser</h2>'
      + `<p class="lead">Press <b>Allow</b> on ${host}. Not signed in there? Sign in first, then the page asks you.</p>`,
      '<button class="btn" data-act="cancelSignIn">Cancel</button>',
      'middle');
  }
  return screenHtml(head(),
    `<div class="tile">${ICON.folder}</div>`
    + '<h2 class="h18">Upload galleries from your computer</h2>'
    + '<p class="lead">Sign in once. After that, drop a folder here and close the browser. The upload keeps going.</p>'
    + (view.connect_err ? note('err', esc(view.connect_err)) : ''),
    '<div class="stack">'
    + '<button class="btn primary" data-act="signIn">Sign in with your browser</button>'
    + `<p class="small centre">Opens ${host}, where you are already signed in.</p>`
    + '</div>',
    'middle');
}

// ---------------------------------------------------------------- home

export function dropZone(heading, hint) {
  const inner = ui.scanning
    ? `${spinner()}<b class="dz-h">Reading the folder...</b>`
    : `${ICON.folder}<b class="dz-h">${esc(heading)}</b><span class="dz-s">${esc(hint)}</span>`;
  return `<button class="dz" data-act="choose" data-file-drop-target="true">${inner}</button>`;
}

export function loadGalleries() {
  const seq = ++galLoad;
  ui.galleries = null;
  ui.galErr = '';
  call('Galleries').then(
    (list) => {
      if (seq !== galLoad) return;
      galLoad = 0;
      ui.galleries = Array.isArray(list) ? list : [];
      render();
    },
    (e) => {
      if (seq !== galLoad) return;
      galLoad = 0;
      ui.galErr = errText(e) || 'Could not load galleries';
      ui.galleries = null;
      render();
    });
}

function galleryRow(g) {
  const picked = ui.pick && ui.pick.id === g.id;
  const thumb = g.cover_url
    ? `<img class="thumb" src="${esc(g.cover_url)}" alt="">`
    : '<span class="thumb"></span>';
  const meta = (g.event_date ? fmtDate(g.event_date) + ' · ' : '')
    + plural(g.photo_count || 0, 'photo')
    + (g.status === 'draft' ? ' · draft' : '');
  return `<button class="gal${picked ? ' on' : ''}" data-gal="${esc(g.id)}">${thumb}`
    + `<span class="gal-i"><span class="gal-t">${esc(g.title)}</span><span class="gal-m">${esc(meta)}</span></span>`
    + (picked ? ICON.tick : '')
    + '</button>';
}

function matches() {
  const q = ui.search.trim().toLowerCase();
  return (ui.galleries || []).filter((g) => !q || String(g.title ?? '').toLowerCase().includes(q));
}

function existingBlock() {
  if (ui.galleries === null && !ui.galErr && !galLoad) loadGalleries();
  let list;
  if (ui.galErr) {
    list = note('err', esc(ui.galErr)) + '<button class="btn link" data-act="reloadGal">Try again</button>';
  } else if (ui.galleries === null) {
    list = `<div class="centre-block">${spinner()}</div>`;
  } else {
    const found = matches();
    list = found.length
      ? `<div class="gals">${found.slice(0, GAL_MAX).map(galleryRow).join('')}</div>`
      : '<p class="small">No galleries yet.</p>';
  }
  return `<input id="fSearch" class="inp" type="text" placeholder="Search galleries" value="${esc(ui.search)}" autocomplete="off" spellcheck="false">`
    + list
    + (ui.pick ? dropZone('Drop folders to add to ' + ui.pick.title, 'New folders become new sections') : '');
}

function newBlock() {
  return '<div class="row2">'
    + `<label class="fld"><span class="lbl">Gallery name</span><input id="fTitle" class="inp" type="text" maxlength="120" placeholder="Couple or event name" value="${esc(ui.title)}" autocomplete="off"></label>`
    + `<label class="fld"><span class="lbl">Date</span><input id="fDate" class="inp" type="date" value="${esc(ui.date)}"></label>`
    + '</div>'
    + dropZone('Drop the wedding folder here', 'or click to choose a folder')
    + '<p class="small">Each folder inside becomes a section.</p>';
}

export function renderHome() {
  const j = activeJob();
  let body = '';
  if (j && (j.state === 'running' || j.state === 'paused')) {
    body += '<button class="strip" data-act="backToJob">'
      + `<b class="strip-t">${esc(j.title)}</b>`
      + `<span class="strip-s">${esc(j.done)} of ${esc(plural(j.total, 'photo'))} uploaded · tap to see</span>`
      + '</button>';
  }
  const seg = (mode, label) =>
    `<button class="${ui.mode === mode ? 'on' : ''}" data-mode="${mode}">${label}</button>`;
  body += `<div class="seg">${seg('new', 'New gallery')}${seg('existing', 'Add to existing')}</div>`;
  body += ui.mode === 'existing' ? existingBlock() : newBlock();
  if (view.notice) body += note('err', esc(view.notice));
  return screenHtml(head(settingsBtn()), body);
}

// ---------------------------------------------------------------- review

export function renderReview() {
  const p = view.pending;
  const existing = ui.mode === 'existing';
  const sub = existing ? 'Existing gallery' : 'New gallery' + (ui.date ? ' · ' + fmtDate(ui.date) : '');
  let body = `<div><h1 class="h17">Check before upload</h1><p class="sub">${esc(sub)}</p></div>`;
  if (!existing) {
    body += `<label class="fld"><span class="lbl">Gallery name</span><input id="fTitle" class="inp" type="text" maxlength="120" value="${esc(ui.title || p.suggested)}" autocomplete="off"></label>`;
  } else if (ui.pick) {
    body += note('info', `Adding to <b>${esc(ui.pick.title)}</b>. Photos already in it are skipped.`);
  }
  const rows = (p.sections || []).map((s) =>
    `<div class="li"><span class="li-n">${esc(s.name)}</span><span class="li-r">${esc(plural(s.total, 'photo'))}</span></div>`);
  rows.push(`<div class="li total"><span class="li-r">Total</span><b>${esc(plural(p.total, 'photo'))} · ${esc(fmtBytes(p.bytes))}</b></div>`);
  body += `<div class="list">${rows.join('')}</div>`;
  if (existing && !ui.pick) body += note('err', 'Go back and choose the gallery to add to.');
  else if (!p.total) body += note('err', 'There are no photos in this folder (JPG, PNG or WebP).');
  const skipped = p.skipped || [];
  if (skipped.length) {
    body += note('warn', esc(`${plural(skipped.length, 'file')} skipped: ${summSkips(skipped)}.`));
  }
  if (ui.startErr) body += note('err', esc(ui.startErr));
  const off = !p.total || (existing && !ui.pick) || ui.starting;
  const foot = '<button class="btn" data-act="back">Back</button>'
    + `<button class="btn primary" data-act="start"${off ? ' disabled' : ''}>${ui.starting ? 'Starting...' : 'Start upload'}</button>`;
  return screenHtml(head(settingsBtn()), body, foot);
}

async function startFlow() {
  const p = view && view.pending;
  if (!p) return;
  const existing = ui.mode === 'existing';
  let title = '';
  if (!existing) {
    title = ui.title || p.suggested || '';
    if (!title.trim()) {
      ui.title = '';
      render();
      toast('Enter a gallery name');
      return;
    }
  } else if (!ui.pick) {
    toast('Choose a gallery first');
    return;
  }
  ui.starting = true;
  ui.startErr = '';
  render();
  try {
    await call('Start',
      existing ? '' : title.trim(),
      existing ? '' : ui.date,
      existing ? ui.pick.id : '',
      existing ? ui.pick.title : '');
    ui.title = '';
    ui.date = '';
    ui.forceHome = false;
    ui.galleries = null;
    ui.pick = null;
  } catch (e) {
    ui.startErr = errText(e);
  }
  ui.starting = false;
  render();
}

// ---------------------------------------------------------------- job

function others(job) {
  return (view.jobs || []).filter((j) => j !== job && (j.state === 'running' || j.state === 'paused'));
}

function nextLine(job) {
  const o = others(job);
  return o.length ? `<p class="small">Next: ${esc(o.map((j) => j.title).join(', '))}</p>` : '';
}

export function percent(job) {
  if (job.state === 'done') return 100;
  if (job.bytes > 0) return Math.min(99, Math.floor((job.done_bytes / job.bytes) * 100));
  return 0;
}

function renderEnded(job) {
  const sections = (job.sections || []).length;
  let summary = plural(job.done, 'photo');
  if (sections) summary += ' in ' + plural(sections, 'section');
  if (job.minutes > 0) summary += ` · ${job.minutes} min`;
  let body = '<div class="centre-block">';
  body += job.state === 'cancelled'
    ? '<h2 class="h18">Upload cancelled</h2>'
    : `<div class="badge">${ICON.check}</div><h2 class="h18">${esc(job.title)} is uploaded</h2>`;
  body += `<p class="sub">${esc(summary)}</p></div>`;
  if (job.failed > 0) {
    body += note('err', `<b>${esc(plural(job.failed, 'photo'))} did not upload.</b> ${esc(failList(job))}`);
  }
  if (job.dupes > 0) {
    body += note('info', esc(`${plural(job.dupes, 'photo')} were already in the gallery, so they were skipped.`));
  }
  if (job.is_new && job.state !== 'cancelled') {
    body += note('info', 'The gallery is saved as a draft. Publish it from the website when you are ready to share.');
  }
  body += nextLine(job);
  const id = esc(job.id);
  let foot = '<div class="stack">';
  if (job.failed > 0) {
    foot += `<button class="btn primary" data-act="retry" data-id="${id}">Retry ${esc(plural(job.failed, 'photo'))}</button>`;
  }
  foot += '<div class="row">';
  if (job.slug) foot += `<button class="btn" data-act="copy" data-slug="${esc(job.slug)}">Copy link</button>`;
  foot += `<button class="btn${job.failed > 0 ? '' : ' primary'}" data-act="open" data-id="${esc(job.gallery_id)}">Open gallery</button>`;
  foot += '</div>';
  foot += `<button class="btn link" data-act="another" data-id="${id}">Upload another gallery</button>`;
  foot += '</div>';
  return screenHtml(head(settingsBtn()), body, foot);
}

function statusNote(job) {
  const paused = job.state === 'paused';
  if (view.offline && !paused) {
    return note('warn', '<b>No internet.</b> Paused, it continues by itself when the connection is back.');
  }
  if (!paused) return '';
  switch (job.paused_by) {
    case 'quota':
      return note('err', `<b>Storage full.</b> ${esc(plural(job.total - job.done - job.failed, 'photo'))} did not upload. Free up space or upgrade, then press Resume.`);
    case 'error':
      return note('err', `<b>Could not start.</b> ${esc(view.notice || 'Please try again.')}`);
    case 'user':
      return note('info', 'Paused. Press Resume to continue.');
    default:
      return '';
  }
}

function renderRunning(job) {
  const paused = job.state === 'paused';
  const live = !paused && !view.offline;
  const pct = percent(job);
  let line = `${pct}% · ${job.done} of ${plural(job.total, 'photo')}`;
  if (live && job.eta_sec > 0) line += ' · ' + fmtEta(job.eta_sec);
  if (live && job.speed > 0) line += ' · ' + fmtBytes(job.speed) + '/s';

  const sections = job.sections || [];
  const cur = sections.findIndex((s) => s.done < s.total);
  const rows = sections.map((s, i) => {
    let right;
    if (s.done === s.total) right = '<span class="li-done">Done</span>';
    else if (i === cur) right = `<span class="li-r">${esc(s.done)} / ${esc(s.total)}</span>`;
    else right = '<span class="li-r">Waiting</span>';
    return `<div class="li${i === cur ? ' cur' : ''}"><span class="li-n">${esc(s.name)}</span>${right}</div>`;
  });

  let body = `<div><h1 class="h17">${esc(job.title)}</h1><p class="sub">${esc(line)}</p></div>`;
  body += `<div class="bar${paused || view.offline ? ' amber' : ''}"><i style="width:${pct}%"></i></div>`;
  if (rows.length) body += `<div class="list">${rows.join('')}</div>`;
  body += statusNote(job);
  if (job.failed > 0) {
    body += note('err', `<b>${esc(plural(job.failed, 'photo'))} failed</b> after 4 tries (${esc(failList(job))}). They will be tried again with Retry.`);
  }
  body += nextLine(job);
  body += '<button class="btn link sm" data-act="newWhile">+ Upload another gallery</button>';

  const id = esc(job.id);
  let foot;
  if (ui.confirmCancel === job.id) {
    foot = '<button class="btn" data-act="keep">Keep uploading</button>'
      + `<button class="btn danger" data-act="cancelJob" data-id="${id}">Cancel upload</button>`;
  } else {
    foot = `<button class="btn" data-act="askCancel" data-id="${id}">Cancel</button>`;
    if (paused) foot += `<button class="btn primary" data-act="resume" data-id="${id}">Resume</button>`;
    else if (job.failed > 0) foot += `<button class="btn primary" data-act="retry" data-id="${id}">Retry</button>`;
    else foot += `<button class="btn" data-act="pause" data-id="${id}">Pause</button>`;
    const plain = paused || job.failed > 0;
    foot += `<button class="btn${plain ? '' : ' primary'}" data-act="open" data-id="${esc(job.gallery_id)}">Open</button>`;
  }
  return screenHtml(head(settingsBtn()), body, foot);
}

export function renderJob(job) {
  return ended(job) ? renderEnded(job) : renderRunning(job);
}

// ---------------------------------------------------------------- settings

const TOGGLES = [
  ['start_with_windows', 'Start with Windows'],
  ['slow_when_busy', 'Slow down while I am working'],
  ['notify_done', 'Show this window when an upload ends'],
];

export function renderSettings() {
  const name = view.studio || 'Your studio';
  const s = view.settings || {};
  const header = '<header class="head three">'
    + `<div class="icons">${iconBtn('closeSettings', 'Back', ICON.back)}</div>`
    + '<b class="head-t">Settings</b>'
    + `<div class="icons end">${hideBtn()}</div>`
    + '</header>';
  let body = '<div class="card">'
    + `<span class="avatar">${esc(initials(name))}</span>`
    + `<div class="card-i"><b class="card-t">${esc(name)}</b>`
    + (view.limit > 0 ? `<span class="small">${esc(fmtBytes(view.used) + ' of ' + fmtBytes(view.limit) + ' used')}</span>` : '')
    + '</div></div>';
  body += '<div class="list">' + TOGGLES.map(([key, label]) =>
    `<button class="li tog" data-tog="${key}" role="switch" aria-checked="${s[key] ? 'true' : 'false'}">`
    + `<span>${label}</span><span class="sw${s[key] ? ' on' : ''}"></span></button>`).join('') + '</div>';
  body += `<p class="small">Version ${esc(view.version)}</p>`;
  const foot = '<div class="stack">'
    + '<button class="btn danger" data-act="signOut">Sign out of this computer</button>'
    + `<button class="btn link" data-act="devices">Manage computers on ${esc(siteHost())}</button>`
    + '<button class="btn link muted" data-act="quit">Quit Brimvale Uploader</button>'
    + '</div>';
  return screenHtml(header, body, foot);
}

function toggle(key) {
  const settings = { ...view.settings, [key]: !view.settings?.[key] };
  view = { ...view, settings };
  render();
  fire('SaveSettings', settings);
}

// ---------------------------------------------------------------- render

export function screenKey() {
  if (ui.settings && view.signed_in) return 'settings';
  if (!view.signed_in) return 'signin:' + (view.connecting ? 'true' : 'false');
  if (view.pending) return 'review';
  const j = activeJob();
  if (j && !ui.forceHome) return `job:${j.id}:${ended(j) ? 'end' : 'run'}`;
  return 'home:' + ui.mode;
}

function draw(key) {
  if (key === 'settings') return renderSettings();
  if (key.startsWith('signin:')) return renderSignIn();
  if (key === 'review') return renderReview();
  if (key.startsWith('job:')) return renderJob(activeJob());
  return renderHome();
}

export function render() {
  if (!view) return;
  const root = document.getElementById('root');
  const key = screenKey();
  const html = draw(key);
  if (key !== lastKey || !root.firstElementChild || root.querySelector('.boot')) {
    root.innerHTML = html;
    lastKey = key;
  } else {
    const next = document.createElement('div');
    next.innerHTML = html;
    for (const el of next.querySelectorAll('.fade')) {
      if (el.classList[el.classList.length - 1] === 'fade') el.classList.remove('fade');
    }
    morphChildren(root, next);
  }
  bind();
}

export function morphChildren(a, b) {
  const n = b.childNodes.length;
  for (let i = 0; i < n; i++) {
    const ac = a.childNodes[i];
    if (!ac) a.appendChild(b.childNodes[i].cloneNode(true));
    else morph(ac, b.childNodes[i]);
  }
  while (a.childNodes.length > n) a.removeChild(a.lastChild);
}

export function morph(a, b) {
  if (a.nodeType !== b.nodeType || a.nodeName !== b.nodeName) {
    a.replaceWith(b.cloneNode(true));
    return;
  }
  if (a.nodeType === 3) {
    if (a.nodeValue !== b.nodeValue) a.nodeValue = b.nodeValue;
    return;
  }
  if (a.nodeType !== 1) return;
  for (const { name } of [...a.attributes]) {
    if (!b.hasAttribute(name)) a.removeAttribute(name);
  }
  for (const { name, value } of [...b.attributes]) {
    if (a.getAttribute(name) !== value) a.setAttribute(name, value);
  }
  if (a.nodeName === 'INPUT' && a.ownerDocument.activeElement !== a) {
    const want = b.getAttribute('value') ?? '';
    if (a.value !== want) a.value = want;
  }
  if (a.nodeName === 'IMG') return;
  morphChildren(a, b);
}

function byId(id) {
  return document.getElementById(id);
}

export function bind() {
  const root = byId('root');
  for (const el of root.querySelectorAll('[data-act]')) {
    el.onclick = (e) => {
      e.preventDefault();
      if (!el.disabled) act(el.dataset.act, el);
    };
  }
  for (const el of root.querySelectorAll('[data-mode]')) {
    el.onclick = () => {
      ui.mode = el.dataset.mode;
      render();
    };
  }
  for (const el of root.querySelectorAll('[data-gal]')) {
    el.onclick = () => {
      const id = el.dataset.gal;
      if (ui.pick && ui.pick.id === id) ui.pick = null;
      else ui.pick = (ui.galleries || []).find((g) => String(g.id) === id) || null;
      render();
    };
  }
  for (const el of root.querySelectorAll('[data-tog]')) {
    el.onclick = () => toggle(el.dataset.tog);
  }
  const title = byId('fTitle');
  if (title) title.oninput = () => { ui.title = title.value; };
  const date = byId('fDate');
  if (date) date.oninput = () => { ui.date = date.value; };
  const search = byId('fSearch');
  if (search) {
    search.oninput = () => {
      ui.search = search.value;
      render();
    };
  }
}

// ---------------------------------------------------------------- actions

export async function act(name, el) {
  const id = el?.dataset?.id;
  switch (name) {
    case 'hide': fire('Hide'); break;
    case 'settings': ui.settings = true; render(); break;
    case 'closeSettings': ui.settings = false; render(); break;
    case 'signIn': fire('SignIn'); break;
    case 'cancelSignIn': fire('CancelSignIn'); break;
    case 'signOut': ui.settings = false; fire('SignOut'); break;
    case 'devices': fire('OpenDevices'); break;
    case 'quit': fire('Quit'); break;
    case 'choose':
      if (ui.mode === 'existing' && !ui.pick) toast('Choose a gallery first');
      else fire('ChooseFolder');
      break;
    case 'reloadGal': loadGalleries(); render(); break;
    case 'back': ui.startErr = ''; fire('ClearPending'); break;
    case 'start': await startFlow(); break;
    case 'pause': fire('Pause', id); break;
    case 'resume': fire('Resume', id); break;
    case 'retry': fire('Retry', id); break;
    case 'askCancel': ui.confirmCancel = id; render(); break;
    case 'keep': ui.confirmCancel = null; render(); break;
    case 'cancelJob': ui.confirmCancel = null; fire('Cancel', id); render(); break;
    case 'open': fire('OpenGallery', id); break;
    case 'copy': {
      const ok = await call('CopyLink', el.dataset.slug).catch(() => false);
      toast(ok === true ? 'Link copied' : 'Could not copy the link');
      break;
    }
    case 'another':
      ui.galleries = null;
      ui.pick = null;
      ui.forceHome = false;
      await call('Dismiss', id).catch(() => {});
      render();
      break;
    case 'newWhile':
      ui.forceHome = true;
      ui.galleries = null;
      ui.pick = null;
      render();
      break;
    case 'backToJob': ui.forceHome = false; render(); break;
    default: break;
  }
}

export function toast(msg) {
  if (!toastEl) {
    toastEl = document.createElement('div');
    toastEl.className = 'toast';
    toastEl.setAttribute('role', 'status');
    document.body.appendChild(toastEl);
  }
  toastEl.textContent = msg;
  toastEl.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => toastEl.classList.remove('show'), 2200);
}

// ---------------------------------------------------------------- start

function onKey(e) {
  if (e.key === 'Escape' && !ui.settings) fire('Hide');
}

export function start() {
  const b = globalThis.bridge;
  b.on('scanning', (v) => {
    ui.scanning = !!v;
    render();
  });
  b.on('view', (v) => {
    view = v;
    if (!v || !v.pending) ui.startErr = '';
    render();
  });
  document.addEventListener('keydown', onKey);
  call('GetView').then((v) => {
    if (!v) return;
    view = v;
    render();
  }, () => {});
}

if (typeof document !== 'undefined' && globalThis.bridge) start();
