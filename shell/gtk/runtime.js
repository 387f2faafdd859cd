// The desktop window's side of the bridge. Calls go to the host as script messages that it
// answers with {"ok": result} or {"error": text}; the host sends events and the drop hint
// by evaluating script that calls the two hidden members below. The host puts the
// `siteBase` constant in front of this text.
const host = window.webkit.messageHandlers;
const listeners = new Map();
let dropEl = null;

function emit(name, value) {
  for (const fn of listeners.get(name) || []) {
    try {
      fn(value);
    } catch (e) {
      setTimeout(() => { throw e; });
    }
  }
}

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

const bridge = {
  siteBase,
  async call(name, ...args) {
    const answer = JSON.parse(await host.bridge.postMessage(JSON.stringify({ name, args })));
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  },
  on(name, fn) {
    if (!listeners.has(name)) listeners.set(name, []);
    listeners.get(name).push(fn);
  },
};
Object.defineProperty(bridge, '__emit', { value: emit });
Object.defineProperty(bridge, '__dropHint', { value: dropHint });
globalThis.bridge = Object.freeze(bridge);

// The header moves the window: a press where the page's --drag-region is "drag".
addEventListener('mousedown', (e) => {
  if (e.button !== 0 || e.detail > 1) return;
  const region = getComputedStyle(e.target).getPropertyValue('--drag-region').trim();
  if (region !== 'drag') return;
  e.preventDefault();
  host.move.postMessage('');
}, true);
