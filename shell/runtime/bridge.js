// The page's bridge, the same in every host: `bridge.call(name, ...args)` sends
// {id, name, args} and settles from the reply {id, ok} or {id, error}; `bridge.on(name, fn)`
// hears the events {event, data}. Each host's transport (its runtime.js, which follows this
// text) makes the bridge with the function that sends a message to the host, and hands every
// message from the host to receive.
function newBridge(siteBase, send, hidden = {}) {
  const waiting = new Map();
  const listeners = new Map();
  let lastId = 0;

  function receive(m) {
    if (!m || typeof m !== 'object') return;
    if (typeof m.id === 'number') {
      const w = waiting.get(m.id);
      if (!w) return;
      waiting.delete(m.id);
      if ('error' in m) w.reject(new Error(String(m.error)));
      else w.resolve(m.ok === undefined ? null : m.ok);
    } else if (typeof m.event === 'string') {
      for (const fn of listeners.get(m.event) ?? []) {
        try {
          fn(m.data);
        } catch (e) {
          console.error(e);
        }
      }
    }
  }

  const bridge = {
    siteBase,
    call(name, ...args) {
      const id = ++lastId;
      const settled = new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
      const failed = (e) => receive({ id, error: e?.message ?? String(e) });
      try {
        Promise.resolve(send({ id, name: String(name), args })).catch(failed);
      } catch (e) {
        failed(e);
      }
      return settled;
    },
    on(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
    },
  };
  // Members for the host's own scripts, out of the page's sight.
  for (const [name, value] of Object.entries(hidden)) Object.defineProperty(bridge, name, { value });
  return { bridge: Object.freeze(bridge), receive };
}

// The header moves a window: a press of the left button where the page's --drag-region is
// "drag" calls start.
function watchDragRegion(start) {
  addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1 || !(e.target instanceof Element)) return;
    if (getComputedStyle(e.target).getPropertyValue('--drag-region').trim() !== 'drag') return;
    e.preventDefault();
    start();
  }, true);
}
