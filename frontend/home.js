// The home screen: a new gallery from a folder, or folders added to an
// existing gallery picked from the studio's list.
import { count, fmtDate, plural } from './format.js';
import { html } from './html.js';
import { ICON, head, note, noticeNote, screen, settingsBtn, spinner } from './pieces.js';
import { activeJob } from './job.js';

// Galleries listed at first, and added by each "Show more".
export const GAL_PAGE = 60;

export function dropZone(ui, heading, hint) {
  const inner = ui.scanning
    ? html`${spinner()}<b class="dz-h">Reading the folder...</b>`
    : html`${ICON.folder}<b class="dz-h">${heading}</b><span class="dz-s">${hint}</span>`;
  return html`<button class="dz" data-act="choose" data-file-drop-target="true">${inner}</button>`;
}

function galleryRow(ui, g) {
  const picked = ui.pick && ui.pick.id === g.id;
  const thumb = g.cover_url
    ? html`<img class="thumb" src="${g.cover_url}" alt="">`
    : html`<span class="thumb"></span>`;
  const meta = (g.event_date ? fmtDate(g.event_date) + ' · ' : '')
    + plural(g.photo_count || 0, 'photo')
    + (g.status === 'draft' ? ' · draft' : '');
  return html`<button class="gal${picked ? ' on' : ''}" data-gal="${g.id}">${thumb}
    <span class="gal-i"><span class="gal-t">${g.title}</span><span class="gal-m">${meta}</span></span>
    ${picked ? ICON.tick : ''}
  </button>`;
}

function matches(ui) {
  const q = ui.search.trim().toLowerCase();
  return (ui.galleries || []).filter((g) => !q || String(g.title ?? '').toLowerCase().includes(q));
}

function galleryList(ui) {
  if (ui.galErr) return html`${note('err', ui.galErr)}<button class="btn link" data-act="reloadGal">Try again</button>`;
  if (ui.galleries === null) return html`<div class="centre-block">${spinner()}</div>`;
  const found = matches(ui);
  if (!found.length) {
    return html`<p class="small" role="status">${ui.galleries.length ? 'No gallery matches' : 'No galleries yet.'}</p>`;
  }
  const shown = ui.galShown || GAL_PAGE;
  return html`<div class="gals">${found.slice(0, shown).map((g) => galleryRow(ui, g))}</div>
    ${found.length > shown ? html`<button class="btn link sm" data-act="moreGal">Show more (${count(found.length - shown)})</button>` : ''}`;
}

function existingBlock(ui) {
  return html`<input id="fSearch" class="inp" type="text" placeholder="Search galleries" aria-label="Search galleries" value="${ui.search}" autocomplete="off" spellcheck="false">
    ${galleryList(ui)}
    ${ui.pick ? dropZone(ui, 'Drop folders to add to ' + ui.pick.title, 'New folders become new sections') : ''}`;
}

function newBlock(ui) {
  return html`<div class="row2">
      <label class="fld"><span class="lbl">Gallery name</span><input id="fTitle" class="inp" type="text" maxlength="120" placeholder="Couple or event name" value="${ui.title}" autocomplete="off"></label>
      <label class="fld"><span class="lbl">Date</span><input id="fDate" class="inp" type="date" value="${ui.date}"></label>
    </div>
    ${dropZone(ui, 'Drop the wedding folder here', 'or click to choose a folder')}
    <p class="small">Each folder inside becomes a section.</p>`;
}

// The strip back to the upload that runs while the user is home.
function jobStrip(view) {
  const j = activeJob(view);
  if (!j || (j.state !== 'running' && j.state !== 'paused')) return '';
  return html`<button class="strip" data-act="backToJob">
    <b class="strip-t">${j.title}</b>
    <span class="strip-s num">${count(j.done)} of ${plural(j.total, 'photo')} uploaded${j.failed > 0 ? `, ${count(j.failed)} did not upload` : ''} · tap to see</span>
  </button>`;
}

export function renderHome(view, ui) {
  const seg = (mode, label) => html`<button class="${ui.mode === mode ? 'on' : ''}" data-mode="${mode}" aria-pressed="${ui.mode === mode ? 'true' : 'false'}">${label}</button>`;
  return screen(head(settingsBtn()), html`${jobStrip(view)}
    <div class="seg">${seg('new', 'New gallery')}${seg('existing', 'Add to existing')}</div>
    ${ui.mode === 'existing' ? existingBlock(ui) : newBlock(ui)}
    ${noticeNote(view)}`);
}
