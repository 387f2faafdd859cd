// The desktop window's transport. Calls go to the host as script messages, each answered with
// its reply; the host hands events, and the drop hint while files are dragged over the window,
// to the two hidden members below by evaluating script. The host puts the `siteBase` constant
// and the bridge's core (shell/runtime/bridge.js) in front of this text.
const host = window.webkit.messageHandlers;
let dropEl = null;

// While files are dragged over the window: the body and the drop target under the pointer
// carry the class the page styles.
function dropHint(on, x, y) {
  const cls = 'file-drop-target-active';
  document.body.classList.toggle(cls, on);
  const el = on ? document.elementFromPoint(x, y)?.closest('[data-file-drop-target]') : null;
  if (dropEl && dropEl !== el) dropEl.classList.remove(cls);
  dropEl = el && el !== document.body ? el : null;
  if (dropEl) dropEl.classList.add(cls);
}

const { bridge, receive } = newBridge(
  siteBase,
  async (m) => receive(JSON.parse(await host.bridge.postMessage(JSON.stringify(m)))),
  { __receive: (m) => receive(m), __dropHint: dropHint });
globalThis.bridge = bridge;
watchDragRegion(() => host.move.postMessage(''));
