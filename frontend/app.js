// Brimvale Uploader page. It draws the application's view and calls the
// application's operations through the host's `bridge` (from /runtime.js).
// The screens are drawn as markup; a redraw of the same screen is merged into
// the live page by `morph`, so only what changed moves.
import { errText, siteHost } from './format.js';
import { raw } from './html.js';
import { morphChildren } from './morph.js';
import { reviewDate } from './review.js';
import { head as pageHead } from './pieces.js';
import * as screens from './screens.js';
import { toast } from './toast.js';
import { focusScreen } from './focus.js';
import { GAL_PAGE } from './home.js';

export { toast };

// The helpers stay importable from the page's entry module.
export {
  esc, fmtBytes, fmtEta, plural, fmtDate, summSkips, failList, initials, percent,
} from './format.js';
export { morph, morphChildren } from './morph.js';

// ---------------------------------------------------------------- state

export const ui = {
  mode: 'new',          // "new" or "existing"
  title: '',            // gallery name typed by the user
  date: '',             // YYYY-MM-DD or empty
  dateSet: false,       // the user gave the date (or cleared it)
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
  details: null,        // what "Show details" opened: a job id, or "review"
  earlierAnswered: false,  // the question about a folder uploaded before was answered
  galShown: GAL_PAGE,   // galleries listed
};

export let view = null;

let lastKey = null;     // screen key of the last fresh draw
let galLoad = 0;        // sequence number of the gallery load in flight, 0 when none

function call(name, ...args) {
  return globalThis.bridge.call(name, ...args);
}

// A call whose failure the page ignores: the next view shows the state.
function fire(name, ...args) {
  call(name, ...args).catch(() => {});
}

function site() {
  return siteHost(globalThis.bridge?.siteBase);
}

export function screenKey() {
  return screens.screenKey(view, ui);
}

// The screens drawn from the page's current state, as markup text.
export const head = (extra = '') => String(pageHead(raw(extra)));
export const activeJob = () => screens.activeJob(view);
export const renderSignIn = () => String(screens.renderSignIn(view, site()));
export const renderHome = () => String(screens.renderHome(view, ui));
export const dropZone = (heading, hint) => String(screens.dropZone(ui, heading, hint));
export const renderReview = () => String(screens.renderReview(view, ui));
export const renderJob = (job) => String(screens.renderJob(view, ui, job));
export const renderSettings = () => String(screens.renderSettings(view, site()));

// ---------------------------------------------------------------- drawing

export function render() {
  if (!view) return;
  const root = document.getElementById('root');
  const key = screenKey();
  const markup = String(screens.drawScreen(key, view, ui, site()));
  if (key !== lastKey || !root.firstElementChild || root.querySelector('.boot')) {
    root.innerHTML = markup;
    lastKey = key;
    focusScreen(root);
    return;
  }
  const next = document.createElement('div');
  next.innerHTML = markup;
  for (const el of next.querySelectorAll('.fade')) {
    if (el.classList[el.classList.length - 1] === 'fade') el.classList.remove('fade');
  }
  morphChildren(root, next);
}

// Every change of state ends here: first what the next screen needs is
// fetched, then the screen is drawn.
function update() {
  if (view && screenKey() === 'home:existing' && ui.galleries === null && !ui.galErr && !galLoad) {
    loadGalleries();
  }
  render();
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
      update();
    },
    (e) => {
      if (seq !== galLoad) return;
      galLoad = 0;
      ui.galErr = errText(e) || 'Could not load galleries';
      ui.galleries = null;
      update();
    });
}

// ---------------------------------------------------------------- actions

async function startFlow() {
  const p = view && view.pending;
  if (!p) return;
  const existing = ui.mode === 'existing';
  let title = '';
  if (!existing) {
    title = ui.title || p.suggested || '';
    if (!title.trim()) {
      ui.title = '';
      update();
      toast('Enter a gallery name');
      return;
    }
  } else if (!ui.pick) {
    toast('Choose a gallery first');
    return;
  }
  if (screens.askEarlier(p, ui)) return;
  ui.starting = true;
  ui.startErr = '';
  update();
  try {
    await call('Start',
      existing ? '' : title.trim(),
      existing ? '' : reviewDate(ui, p),
      existing ? ui.pick.id : '',
      existing ? ui.pick.title : '');
    ui.title = '';
    ui.date = '';
    ui.dateSet = false;
    ui.forceHome = false;
    ui.galleries = null;
    ui.pick = null;
    ui.galShown = GAL_PAGE;
  } catch (e) {
    ui.startErr = errText(e);
  }
  ui.starting = false;
  update();
}

function saveSettings(changes) {
  const settings = { ...view.settings, ...changes };
  view = { ...view, settings };
  update();
  fire('SaveSettings', settings);
}

function toggle(key) {
  saveSettings({ [key]: !view.settings?.[key] });
}

function pickGallery(id) {
  if (ui.pick && ui.pick.id === id) ui.pick = null;
  else ui.pick = (ui.galleries || []).find((g) => String(g.id) === id) || null;
  update();
}

export async function act(name, el) {
  const id = el?.dataset?.id;
  switch (name) {
    case 'hide': fire('Hide'); break;
    case 'settings': ui.settings = true; update(); break;
    case 'closeSettings': ui.settings = false; update(); break;
    case 'signIn': fire('SignIn'); break;
    case 'cancelSignIn': fire('CancelSignIn'); break;
    case 'signOut': ui.settings = false; fire('SignOut'); break;
    case 'devices': fire('OpenDevices'); break;
    case 'quit': fire('Quit'); break;
    case 'choose':
      if (ui.mode === 'existing' && !ui.pick) toast('Choose a gallery first');
      else fire('ChooseFolder');
      break;
    case 'reloadGal': loadGalleries(); update(); break;
    case 'back': ui.startErr = ''; fire('ClearPending'); break;
    case 'start': await startFlow(); break;
    case 'pause': fire('Pause', id); break;
    case 'resume': fire('Resume', id); break;
    case 'retry': fire('Retry', id); break;
    case 'askCancel': ui.confirmCancel = id; update(); break;
    case 'keep': ui.confirmCancel = null; update(); break;
    case 'cancelJob': ui.confirmCancel = null; fire('Cancel', id); update(); break;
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
      update();
      break;
    case 'newWhile':
      ui.forceHome = true;
      ui.galleries = null;
      ui.pick = null;
      update();
      break;
    case 'backToJob': ui.forceHome = false; update(); break;
    case 'details': {
      const at = screenKey() === 'review' ? 'review' : activeJob()?.id;
      ui.details = ui.details === at ? null : at;
      update();
      break;
    }
    case 'useEarlier': {
      const e = view?.pending?.earlier;
      if (e) {
        ui.mode = 'existing';
        ui.pick = { id: e.gallery_id, title: e.title };
      }
      ui.earlierAnswered = true;
      update();
      break;
    }
    case 'keepNew': ui.earlierAnswered = true; update(); break;
    case 'moreGal': ui.galShown += GAL_PAGE; update(); break;
    default: break;
  }
}

// ---------------------------------------------------------------- events

// One listener for every control the screens draw, whatever screen is up.
function onClick(e) {
  const el = e.target.closest('[data-act], [data-mode], [data-gal], [data-tog]');
  if (!el) return;
  const d = el.dataset;
  if ('act' in d) {
    e.preventDefault();
    if (!el.disabled) act(d.act, el);
  } else if ('mode' in d) {
    ui.mode = d.mode;
    update();
  } else if ('gal' in d) {
    pickGallery(d.gal);
  } else {
    toggle(d.tog);
  }
}

function onInput(e) {
  const el = e.target;
  if (el.id === 'fTitle') ui.title = el.value;
  else if (el.id === 'fDate') {
    ui.date = el.value;
    ui.dateSet = true;
  }
  else if (el.id === 'fLimit') saveSettings({ upload_limit_mbps: Number(el.value) });
  else if (el.id === 'fSearch') {
    ui.search = el.value;
    update();
  }
}

function onKey(e) {
  if (e.key === 'Escape' && !ui.settings) fire('Hide');
}

// Views carry a growing number: an answer to GetView that arrives after a newer pushed view is
// older than what the page shows.
let lastSeq = 0;
function newest(v) {
  if (!v || typeof v.seq !== 'number') return true;
  if (v.seq < lastSeq) return false;
  lastSeq = v.seq;
  return true;
}

export function start() {
  const b = globalThis.bridge;
  const root = document.getElementById('root');
  root.addEventListener('click', onClick);
  // Capture: an input event that does not bubble is seen too.
  root.addEventListener('input', onInput, true);
  document.addEventListener('keydown', onKey);
  b.on('scanning', (v) => {
    ui.scanning = !!v;
    update();
  });
  b.on('view', (v) => {
    if (!newest(v)) return;
    view = v;
    if (!v || !v.pending) {
      ui.startErr = '';
      ui.earlierAnswered = false;
    }
    update();
  });
  // A host that can go away (a browser tab's) says so; the page says the program is not running.
  b.on('connection', ({ up }) => {
    document.getElementById('hostDown').hidden = up;
    if (!up) lastSeq = 0; // a program started again counts its views from the start
  });
  call('GetView').then((v) => {
    if (!v || !newest(v)) return;
    view = v;
    update();
  }, () => {});
}

if (typeof document !== 'undefined' && globalThis.bridge) start();
