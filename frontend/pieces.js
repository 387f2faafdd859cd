// Icons and the parts every screen is built from.
import { count } from './format.js';
import { html, raw } from './html.js';

const svg = (size, body, cls = '') =>
  html`<svg class="ic${cls ? ' ' + cls : ''}" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${raw(body)}</svg>`;

export const ICON = {
  gear: svg(16, '<path stroke-width="1.9" d="M19.18 10.22L21.9 10.59L21.9 13.41L19.18 13.78A7.4 7.4 0 0 1 18.34 15.82L20 18L18 20L15.82 18.34A7.4 7.4 0 0 1 13.78 19.18L13.41 21.9L10.59 21.9L10.22 19.18A7.4 7.4 0 0 1 8.18 18.34L6 20L4 18L5.66 15.82A7.4 7.4 0 0 1 4.82 13.78L2.1 13.41L2.1 10.59L4.82 10.22A7.4 7.4 0 0 1 5.66 8.18L4 6L6 4L8.18 5.66A7.4 7.4 0 0 1 10.22 4.82L10.59 2.1L13.41 2.1L13.78 4.82A7.4 7.4 0 0 1 15.82 5.66L18 4L20 6L18.34 8.18A7.4 7.4 0 0 1 19.18 10.22Z"/><circle stroke-width="1.9" cx="12" cy="12" r="3"/>'),
  minus: svg(14, '<path stroke-width="2.4" d="M5.5 12h13"/>'),
  back: svg(16, '<path stroke-width="2.2" d="M14.5 5.5 8 12l6.5 6.5"/>'),
  folder: svg(30, '<path stroke-width="1.5" d="M3 7.2A1.7 1.7 0 0 1 4.7 5.5h4.6l2 2.2h8a1.7 1.7 0 0 1 1.7 1.7v9A1.7 1.7 0 0 1 19.3 20.1H4.7A1.7 1.7 0 0 1 3 18.4z"/><path stroke-width="1.5" d="M12 17.2v-6.4M9.3 13.4 12 10.7l2.7 2.7"/>', 'brand'),
  check: svg(24, '<path stroke-width="2.6" d="M5.5 12.5l4.2 4.2 8.8-9.4"/>', 'white'),
  tick: svg(14, '<path stroke-width="2.8" d="M5 12.5l4.4 4.4L19 7.3"/>', 'brand'),
  alert: svg(24, '<path stroke-width="2.6" d="M12 6.5v7"/><path stroke-width="3" d="M12 17.6v.1"/>', 'white'),
};

const HIDE_TIP = 'Hide. Uploads keep going by the clock.';

// The tooltip is drawn by the page (data-tip), so it goes with its element when that is redrawn.
export function iconBtn(act, label, icon, tip = label, side = '') {
  return html`<button class="ib" data-act="${act}" aria-label="${label}" data-tip="${tip}"${side ? raw(` data-tip-side="${side}"`) : ''}>${icon}</button>`;
}

export const hideBtn = () => iconBtn('hide', 'Hide', ICON.minus, HIDE_TIP, 'end');
export const settingsBtn = () => iconBtn('settings', 'Settings', ICON.gear);

export function head(extra = '') {
  return html`<header class="head">
    <div class="logo"><span class="mark"></span><span class="word">BRIMVALE</span></div>
    <div class="icons">${extra}${hideBtn()}</div>
  </header>`;
}

// kind: "info", "warn" or "err". A live note is announced by screen readers when it appears
// or changes.
export function note(kind, body, live = false) {
  return html`<div class="note ${kind}"${live ? raw(' role="status"') : ''}>${body}</div>`;
}

// The engine's notice (such as a job list that cannot be saved), on whatever screen is up.
export function noticeNote(view) {
  return view.notice ? note('err', view.notice, true) : '';
}

// The "Show details" control and, when open, the list it shows: each entry's name and reason,
// and for a failure that another attempt cannot mend, a line that says so. total: how many
// there are in all, of which the list holds the first.
export function details(open, entries, total = entries.length) {
  const more = total - entries.length;
  const list = open
    ? html`<ul class="details" id="details">${entries.map((e) => html`<li>
        <span class="d-n">${e.name}</span><span class="d-r">${e.reason}</span>
        ${e.lasting ? html`<span class="d-x">Retry will not help: fix or remove the file</span>` : ''}
      </li>`)}${more > 0 ? html`<li class="d-more">and ${count(more)} more</li>` : ''}</ul>`
    : '';
  return html`<button class="btn link sm" data-act="details" aria-expanded="${open ? 'true' : 'false'}"${open ? raw(' aria-controls="details"') : ''}>${open ? 'Hide details' : 'Show details'}</button>${list}`;
}

export function screen(header, body, foot = '', bodyCls = '') {
  return html`<div class="screen">${header}
    <main class="body${bodyCls ? ' ' + bodyCls : ''} fade">${body}</main>
    ${foot ? html`<footer class="foot">${foot}</footer>` : ''}
  </div>`;
}

export const spinner = () => html`<span class="spinner" role="status" aria-label="Loading"></span>`;
