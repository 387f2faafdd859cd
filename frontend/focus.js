// After a change of screen the keyboard starts on the new screen's heading, or else on its first
// control, so a screen reader says where the user is.
export function focusScreen(root) {
  const first = root.querySelector('.body h1, .body h2, .head h1')
    || root.querySelector('.body button:not([disabled]), .body input, .foot button:not([disabled])');
  first?.focus({ preventScroll: true });
}
