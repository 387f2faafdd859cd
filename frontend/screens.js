// Which screen the page shows, and its markup: pure functions of the
// application's view, the page's own state and the site's host name.
import { renderHome } from './home.js';
import { activeJob, ended, renderJob } from './job.js';
import { renderReview } from './review.js';
import { renderSettings } from './settings.js';
import { renderSignIn } from './signin.js';

export { activeJob, renderHome, renderJob, renderReview, renderSettings, renderSignIn };
export { dropZone } from './home.js';
export { askEarlier } from './review.js';

// Names the screen; a redraw under the same key updates the page in place.
export function screenKey(view, ui) {
  if (ui.settings && view.signed_in) return 'settings';
  if (!view.signed_in) return 'signin:' + (view.connecting ? 'true' : 'false');
  if (view.pending) return 'review';
  const j = activeJob(view);
  if (j && !ui.forceHome) return `job:${j.id}:${ended(j) ? 'end' : 'run'}`;
  return 'home:' + ui.mode;
}

export function drawScreen(key, view, ui, site) {
  if (key === 'settings') return renderSettings(view, site);
  if (key.startsWith('signin:')) return renderSignIn(view, site);
  if (key === 'review') return renderReview(view, ui);
  if (key.startsWith('job:')) return renderJob(view, ui, activeJob(view));
  return renderHome(view, ui);
}
