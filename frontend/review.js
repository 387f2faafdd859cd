// The review screen: what a scanned folder holds, before the upload starts.
import { fmtBytes, fmtDate, fmtDay, plural, summSkips } from './format.js';
import { html } from './html.js';
import { details, head, note, noticeNote, screen, settingsBtn } from './pieces.js';

const SHOWN_SKIPS = 50;

function problem(p, ui, existing) {
  if (existing && !ui.pick) return note('err', 'Go back and choose the gallery to add to.');
  if (!p.total && (p.missing || []).length) return note('err', 'This folder does not exist.');
  if (!p.total) return note('err', 'There are no photos in this folder (JPG, PNG or WebP).');
  return '';
}

// This computer uploaded the same folder before: asked before a second gallery is made.
export function askEarlier(p, ui) {
  return ui.mode === 'new' && p.total > 0 && !!p.earlier && !ui.earlierAnswered;
}

function earlierQuestion(p) {
  const e = p.earlier;
  return html`<div class="note info ask" role="group" aria-labelledby="earlierQ">
    <p id="earlierQ">You uploaded this folder to "${e.title}" on ${fmtDay(e.date)}. Add the new photos to that gallery instead?</p>
    <div class="row">
      <button class="btn primary" data-act="useEarlier">Add to "${e.title}"</button>
      <button class="btn" data-act="keepNew">New gallery</button>
    </div>
  </div>`;
}

// The photos would not fit in the studio's free storage; the upload may still start.
function storageNote(view, p) {
  if (!(view.limit > 0) || !(p.total > 0)) return '';
  const free = Math.max(0, view.limit - view.used);
  if (p.bytes <= free) return '';
  return note('warn', `${fmtBytes(p.bytes)} to upload, ${free > 0 ? fmtBytes(free) : '0 KB'} free: the upload will pause when storage is full`);
}

function skipNote(ui, skipped) {
  if (!skipped.length) return '';
  return html`<div class="group">${note('warn', `${plural(skipped.length, 'file')} skipped: ${summSkips(skipped)}.`)}
    ${details(ui.details === 'review', skipped.slice(0, SHOWN_SKIPS), skipped.length)}</div>`;
}

// The new gallery's date: the one the user gave, else the photos' most common capture date.
export function reviewDate(ui, p) {
  return ui.dateSet ? ui.date : ui.date || p.date || '';
}

export function renderReview(view, ui) {
  const p = view.pending;
  const existing = ui.mode === 'existing';
  const date = reviewDate(ui, p);
  const sub = existing ? 'Existing gallery' : 'New gallery' + (date ? ' · ' + fmtDate(date) : '');
  let target = '';
  if (!existing) {
    target = html`<div class="row2">
      <label class="fld"><span class="lbl">Gallery name</span><input id="fTitle" class="inp" type="text" maxlength="120" value="${ui.title || p.suggested}" autocomplete="off"></label>
      <label class="fld"><span class="lbl">Date</span><input id="fDate" class="inp" type="date" value="${date}"></label>
    </div>`;
  } else if (ui.pick) {
    target = note('info', html`Adding to <b>${ui.pick.title}</b>. Photos already in it are skipped.`);
  }
  const rows = (p.sections || []).map((s) =>
    html`<div class="li"><span class="li-n">${s.name}</span><span class="li-r">${plural(s.total, 'photo')}</span></div>`);
  const ask = askEarlier(p, ui);
  const off = !p.total || (existing && !ui.pick) || ui.starting || ask;
  return screen(head(settingsBtn()),
    html`<div><h1 class="h17" tabindex="-1">Check before upload</h1><p class="sub">${sub}</p></div>
      ${ask ? earlierQuestion(p) : ''}
      ${target}
      <div class="list num">${rows}
        <div class="li total"><span class="li-r">Total</span><b>${plural(p.total, 'photo')} · ${fmtBytes(p.bytes)}</b></div>
      </div>
      ${problem(p, ui, existing)}
      ${storageNote(view, p)}
      ${skipNote(ui, p.skipped || [])}
      ${ui.startErr ? note('err', ui.startErr, true) : ''}
      ${noticeNote(view)}`,
    html`<button class="btn" data-act="back">Back</button>
      <button class="btn primary" data-act="start"${off ? ' disabled' : ''}>${ui.starting ? 'Starting...' : 'Start upload'}</button>`);
}
