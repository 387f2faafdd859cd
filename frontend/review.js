// The review screen: what a scanned folder holds, before the upload starts.
import { fmtBytes, fmtDate, plural, summSkips } from './format.js';
import { html } from './html.js';
import { head, note, screen, settingsBtn } from './pieces.js';

function problem(p, ui, existing) {
  if (existing && !ui.pick) return note('err', 'Go back and choose the gallery to add to.');
  if (!p.total) return note('err', 'There are no photos in this folder (JPG, PNG or WebP).');
  return '';
}

export function renderReview(view, ui) {
  const p = view.pending;
  const existing = ui.mode === 'existing';
  const sub = existing ? 'Existing gallery' : 'New gallery' + (ui.date ? ' · ' + fmtDate(ui.date) : '');
  let target = '';
  if (!existing) {
    target = html`<label class="fld"><span class="lbl">Gallery name</span><input id="fTitle" class="inp" type="text" maxlength="120" value="${ui.title || p.suggested}" autocomplete="off"></label>`;
  } else if (ui.pick) {
    target = note('info', html`Adding to <b>${ui.pick.title}</b>. Photos already in it are skipped.`);
  }
  const rows = (p.sections || []).map((s) =>
    html`<div class="li"><span class="li-n">${s.name}</span><span class="li-r">${plural(s.total, 'photo')}</span></div>`);
  const skipped = p.skipped || [];
  const off = !p.total || (existing && !ui.pick) || ui.starting;
  return screen(head(settingsBtn()),
    html`<div><h1 class="h17">Check before upload</h1><p class="sub">${sub}</p></div>
      ${target}
      <div class="list">${rows}
        <div class="li total"><span class="li-r">Total</span><b>${plural(p.total, 'photo')} · ${fmtBytes(p.bytes)}</b></div>
      </div>
      ${problem(p, ui, existing)}
      ${skipped.length ? note('warn', `${plural(skipped.length, 'file')} skipped: ${summSkips(skipped)}.`) : ''}
      ${ui.startErr ? note('err', ui.startErr) : ''}`,
    html`<button class="btn" data-act="back">Back</button>
      <button class="btn primary" data-act="start"${off ? ' disabled' : ''}>${ui.starting ? 'Starting...' : 'Start upload'}</button>`);
}
