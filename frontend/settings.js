// The settings screen: the account, the switches, the way out.
import { fmtBytes, initials } from './format.js';
import { html } from './html.js';
import { ICON, hideBtn, iconBtn, noticeNote, screen } from './pieces.js';

// The label of the first toggle follows the system the program runs on.
function toggles(view) {
  const startLabel = view.platform && view.platform !== 'windows' ? 'Start when I log in' : 'Start with Windows';
  return [
    ['start_with_windows', startLabel],
    ['slow_when_busy', 'Slow down while I am working'],
    ['notify_done', 'Show this window when an upload ends'],
  ];
}

// Megabits per second for "Limit upload speed"; 0 is no limit.
const LIMITS = [0, 5, 10, 20, 50, 100];

function limitRow(mbps) {
  const choices = LIMITS.includes(mbps) ? LIMITS : [...LIMITS, mbps].sort((a, b) => a - b);
  const options = choices.map((n) => html`<option value="${n}"${n === mbps ? html` selected` : ''}>${n ? n + ' Mbit/s' : 'No limit'}</option>`);
  return html`<label class="li"><span>Limit upload speed</span><select id="fLimit" class="li-r">${options}</select></label>`;
}

export function renderSettings(view, site) {
  const name = view.studio || 'Your studio';
  const s = view.settings || {};
  const header = html`<header class="head three">
    <div class="icons">${iconBtn('closeSettings', 'Back', ICON.back)}</div>
    <h1 class="head-t" tabindex="-1">Settings</h1>
    <div class="icons end">${hideBtn()}</div>
  </header>`;
  const rows = toggles(view).map(([key, label]) => html`<button class="li tog" data-tog="${key}" role="switch" aria-checked="${s[key] ? 'true' : 'false'}">
      <span>${label}</span><span class="sw${s[key] ? ' on' : ''}"></span>
    </button>`);
  const body = html`<div class="card">
      <span class="avatar">${initials(name)}</span>
      <div class="card-i"><b class="card-t">${name}</b>
        ${view.limit > 0 ? html`<span class="small">${fmtBytes(view.used) + ' of ' + fmtBytes(view.limit) + ' used'}</span>` : ''}
      </div>
    </div>
    <div class="list">${rows}${limitRow(Number(s.upload_limit_mbps) || 0)}</div>
    ${view.without_keyring ? html`<p class="small">Signed in without the system keyring</p>` : ''}
    <p class="small">Version ${view.version}</p>
    ${noticeNote(view)}`;
  const foot = html`<div class="stack">
    <button class="btn danger" data-act="signOut">Sign out of this computer</button>
    <button class="btn link" data-act="devices">Manage computers on ${site}</button>
    <button class="btn link muted" data-act="quit">Quit Brimvale Uploader</button>
  </div>`;
  return screen(header, body, foot);
}
