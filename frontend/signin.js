// The sign-in screen: the first step, and the wait for the browser.
import { html } from './html.js';
import { ICON, head, note, noticeNote, screen, spinner } from './pieces.js';

export function renderSignIn(view, site) {
  if (view.connecting) {
    return screen(head(),
      html`${spinner()}
        <h2 class="h16" tabindex="-1">Waiting for your browser</h2>
        <p class="lead">Press <b>Allow</b> on ${site}. Not signed in there? Sign in first, then the page asks you.</p>
        ${noticeNote(view)}`,
      html`<button class="btn" data-act="cancelSignIn">Cancel</button>`,
      'middle');
  }
  return screen(head(),
    html`<div class="tile">${ICON.folder}</div>
      <h2 class="h18" tabindex="-1">Upload galleries from your computer</h2>
      <p class="lead">Sign in once. After that, drop a folder here and close the browser. The upload keeps going.</p>
      ${view.connect_err ? note('err', view.connect_err, true) : ''}
      ${noticeNote(view)}`,
    html`<div class="stack">
      <button class="btn primary" data-act="signIn">Sign in with your browser</button>
      <p class="small centre">Opens ${site}, where you are already signed in.</p>
    </div>`,
    'middle');
}
