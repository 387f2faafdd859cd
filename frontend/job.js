// The job screens: an upload under way, and one that has ended.
import { failList, fmtBytes, fmtEta, percent, plural } from './format.js';
import { html } from './html.js';
import { ICON, head, note, screen, settingsBtn } from './pieces.js';

export function ended(job) {
  return job.state === 'done' || job.state === 'cancelled';
}

// The job the page shows: a running one, else a paused one, else one that ended.
export function activeJob(view) {
  const jobs = (view && view.jobs) || [];
  return jobs.find((j) => j.state === 'running')
    || jobs.find((j) => j.state === 'paused')
    || jobs.find(ended)
    || null;
}

function nextLine(view, job) {
  const others = (view.jobs || []).filter((j) => j !== job && (j.state === 'running' || j.state === 'paused'));
  return others.length ? html`<p class="small">Next: ${others.map((j) => j.title).join(', ')}</p>` : '';
}

function endedScreen(view, job) {
  const sections = (job.sections || []).length;
  let summary = plural(job.done, 'photo');
  if (sections) summary += ' in ' + plural(sections, 'section');
  if (job.minutes > 0) summary += ` · ${job.minutes} min`;
  const failed = job.failed > 0;
  const body = html`<div class="centre-block">
      ${job.state === 'cancelled'
        ? html`<h2 class="h18">Upload cancelled</h2>`
        : html`<div class="badge">${ICON.check}</div><h2 class="h18">${job.title} is uploaded</h2>`}
      <p class="sub">${summary}</p>
    </div>
    ${failed ? note('err', html`<b>${plural(job.failed, 'photo')} did not upload.</b> ${failList(job)}`) : ''}
    ${job.dupes > 0 ? note('info', `${plural(job.dupes, 'photo')} were already in the gallery, so they were skipped.`) : ''}
    ${job.is_new && job.state !== 'cancelled'
      ? note('info', 'The gallery is saved as a draft. Publish it from the website when you are ready to share.')
      : ''}
    ${nextLine(view, job)}`;
  const foot = html`<div class="stack">
      ${failed ? html`<button class="btn primary" data-act="retry" data-id="${job.id}">Retry ${plural(job.failed, 'photo')}</button>` : ''}
      <div class="row">
        ${job.slug ? html`<button class="btn" data-act="copy" data-slug="${job.slug}">Copy link</button>` : ''}
        <button class="btn${failed ? '' : ' primary'}" data-act="open" data-id="${job.gallery_id}">Open gallery</button>
      </div>
      <button class="btn link" data-act="another" data-id="${job.id}">Upload another gallery</button>
    </div>`;
  return screen(head(settingsBtn()), body, foot);
}

function statusNote(view, job) {
  const paused = job.state === 'paused';
  if (view.offline && !paused) {
    return note('warn', html`<b>No internet.</b> Paused, it continues by itself when the connection is back.`);
  }
  if (!paused) return '';
  switch (job.paused_by) {
    case 'quota':
      return note('err', html`<b>Storage full.</b> ${plural(job.total - job.done - job.failed, 'photo')} did not upload. Free up space or upgrade, then press Resume.`);
    case 'error':
      return note('err', html`<b>Could not start.</b> ${view.notice || 'Please try again.'}`);
    case 'user':
      return note('info', 'Paused. Press Resume to continue.');
    default:
      return '';
  }
}

function sectionRows(job) {
  const sections = job.sections || [];
  const cur = sections.findIndex((s) => s.done < s.total);
  return sections.map((s, i) => {
    let right;
    if (s.done === s.total) right = html`<span class="li-done">Done</span>`;
    else if (i === cur) right = html`<span class="li-r">${s.done} / ${s.total}</span>`;
    else right = html`<span class="li-r">Waiting</span>`;
    return html`<div class="li${i === cur ? ' cur' : ''}"><span class="li-n">${s.name}</span>${right}</div>`;
  });
}

function runningFoot(ui, job) {
  if (ui.confirmCancel === job.id) {
    return html`<button class="btn" data-act="keep">Keep uploading</button>
      <button class="btn danger" data-act="cancelJob" data-id="${job.id}">Cancel upload</button>`;
  }
  const paused = job.state === 'paused';
  let main;
  if (paused) main = html`<button class="btn primary" data-act="resume" data-id="${job.id}">Resume</button>`;
  else if (job.failed > 0) main = html`<button class="btn primary" data-act="retry" data-id="${job.id}">Retry</button>`;
  else main = html`<button class="btn" data-act="pause" data-id="${job.id}">Pause</button>`;
  const plain = paused || job.failed > 0;
  return html`<button class="btn" data-act="askCancel" data-id="${job.id}">Cancel</button>
    ${main}
    <button class="btn${plain ? '' : ' primary'}" data-act="open" data-id="${job.gallery_id}">Open</button>`;
}

function runningScreen(view, ui, job) {
  const paused = job.state === 'paused';
  const live = !paused && !view.offline;
  const pct = percent(job);
  let line = `${pct}% · ${job.done} of ${plural(job.total, 'photo')}`;
  if (live && job.eta_sec > 0) line += ' · ' + fmtEta(job.eta_sec);
  if (live && job.speed > 0) line += ' · ' + fmtBytes(job.speed) + '/s';
  const rows = sectionRows(job);
  const body = html`<div><h1 class="h17">${job.title}</h1><p class="sub">${line}</p></div>
    <div class="bar${paused || view.offline ? ' amber' : ''}"><i style="width:${pct}%"></i></div>
    ${rows.length ? html`<div class="list">${rows}</div>` : ''}
    ${statusNote(view, job)}
    ${job.failed > 0
      ? note('err', html`<b>${plural(job.failed, 'photo')} failed</b> after 4 tries (${failList(job)}). They will be tried again with Retry.`)
      : ''}
    ${nextLine(view, job)}
    <button class="btn link sm" data-act="newWhile">+ Upload another gallery</button>`;
  return screen(head(settingsBtn()), body, runningFoot(ui, job));
}

export function renderJob(view, ui, job) {
  return ended(job) ? endedScreen(view, job) : runningScreen(view, ui, job);
}
