// Which screen the page shows, and its markup: pure functions of the
// application's view and the page's own state.
import { homeScreen } from './home.js';
import { activeJob, ended, jobScreen } from './job.js';
import { reviewScreen } from './review.js';
import { settingsScreen } from './settings.js';
import { signInScreen } from './signin.js';

// Names the screen; a redraw under the same key updates the page in place.
export function screenKey(view, ui) {
  if (ui.settings && view.signed_in) return 'settings';
  if (!view.signed_in) return 'signin:' + (view.connecting ? 'true' : 'false');
  if (view.pending) return 'review';
  const j = activeJob(view);
  if (j && !ui.forceHome) return `job:${j.id}:${ended(j) ? 'end' : 'run'}`;
  return 'home:' + ui.mode;
}

export function drawScreen(key, view, ui) {
  if (key === 'settings') return settingsScreen(view, ui);
  if (key.startsWith('signin:')) return signInScreen(view, ui);
  if (key === 'review') return reviewScreen(view, ui);
  if (key.startsWith('job:')) return jobScreen(view, ui, activeJob(view));
  return homeScreen(view, ui);
}
