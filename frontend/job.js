// The job screens: an upload under way, and one that has ended.
import { count, failList, fmtBytes, fmtEta, fmtMinutes, percent, plural } from './format.js';
import { html } from './html.js';
import { ICON, details, head, note, noticeNote, screen, settingsBtn } from './pieces.js';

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

// The failed photos with their reasons, behind "Show details".
function failDetails(ui, job) {
  return details(ui.details === job.id, job.failures || [], job.failed);
}

// Every photo was in the gallery already: nothing was uploaded and nothing is waiting.
function allThere(job) {
  return job.state === 'done' && job.total === 0 && job.dupes > 0;
}

function summaryLine(job) {
  if (allThere(job)) return `All ${plural(job.dupes, 'photo')} were already in this gallery.`;
  const sections = (job.sections || []).length;
  let summary = plural(job.done, 'photo');
  if (sections) summary += ' in ' + plural(sections, 'section');
  if (job.minutes > 0) summary += ' · ' + fmtMinutes(job.minutes);
  return summary;
}

function endedHeading(job, failed) {
  if (job.state === 'cancelled') return html`<h2 class="h18" tabindex="-1">Upload cancelled</h2>`;
  // With failures the badge warns in the error colour; the heading stays.
  const badge = failed
    ? html`<div class="badge err" role="img" aria-label="Finished with failures">${ICON.alert}</div>`
    : html`<div class="badge">${ICON.check}</div>`;
  return html`${badge}<h2 class="h18" tabindex="-1" data-tip="${job.title}"><span class="cut">${job.title}</span> is uploaded</h2>`;
}

function endedScreen(view, ui, job) {
  const failed = job.failed > 0;
  const body = html`<div class="centre-block">
      ${endedHeading(job, failed)}
      <p class="sub">${summaryLine(job)}</p>
    </div>
    ${failed ? html`<div class="group">${note('err', html`<b>${plural(job.failed, 'photo')} did not upload.</b> ${failList(job)}`, true)}${failDetails(ui, job)}</div>` : ''}
    ${job.dupes > 0 && !allThere(job) ? note('info', `${plural(job.dupes, 'photo')} were already in the gallery, so they were skipped.`) : ''}
    ${job.is_new && job.state !== 'cancelled'
      ? note('info', 'The gallery is saved as a draft. Publish it from the website when you are ready to share.')
      : ''}
    ${noticeNote(view)}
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
    return note('warn', html`<b>No internet.</b> Paused, it continues by itself when the connection is back.`, true);
  }
  if (!paused) return '';
  switch (job.paused_by) {
    case 'quota':
      return note('err', html`<b>Storage full.</b> ${plural(job.total - job.done - job.failed, 'photo')} did not upload. Free up space or upgrade, then press Resume.`, true);
    case 'error':
      return note('err', html`<b>Could not start.</b> ${view.notice || 'Please try again.'}`, true);
    case 'user':
      return note('info', 'Paused. Press Resume to continue.', true);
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
    else if (i === cur) right = html`<span class="li-r">${count(s.done)} / ${count(s.total)}</span>`;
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
  let line = `${pct}% · ${count(job.done)} of ${plural(job.total, 'photo')}`;
  if (live && job.eta_sec > 0) line += ' · ' + fmtEta(job.eta_sec);
  if (live && job.speed > 0) line += ' · ' + fmtBytes(job.speed) + '/s';
  const rows = sectionRows(job);
  // A paused job's error note already carries the notice.
  const notice = paused && job.paused_by === 'error' ? '' : noticeNote(view);
  const body = html`<div data-tip="${job.title}"><h1 class="h17 cut" tabindex="-1">${job.title}</h1><p class="sub num">${line}</p></div>
    <div class="bar${paused || view.offline ? ' amber' : ''}" role="progressbar" aria-label="Upload progress" aria-valuemin="0" aria-valuemax="100" aria-valuenow="${pct}"><i style="width:${pct}%"></i></div>
    ${rows.length ? html`<div class="list num">${rows}</div>` : ''}
    ${statusNote(view, job)}
    ${job.failed > 0
      ? html`<div class="group">${note('err', html`<b>${plural(job.failed, 'photo')} failed</b> after 4 tries (${failList(job)}). They will be tried again with Retry.`, true)}${failDetails(ui, job)}</div>`
      : ''}
    ${notice}
    ${nextLine(view, job)}
    <button class="btn link sm" data-act="newWhile">+ Upload another gallery</button>`;
  return screen(head(settingsBtn()), body, runningFoot(ui, job));
}

export function renderJob(view, ui, job) {
  return ended(job) ? endedScreen(view, ui, job) : runningScreen(view, ui, job);
}
