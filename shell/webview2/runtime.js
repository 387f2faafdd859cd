// The page's bridge inside the WebView2 window. Calls go to the host as web messages
// with an id and come back as replies; events arrive as {event, value}.
(() => {
  const host = globalThis.chrome && globalThis.chrome.webview;
  if (!host) return;
  const siteBase = /*SITE_BASE*/'';
  const waiting = new Map();
  const listeners = new Map();
  let lastId = 0;

  host.addEventListener('message', (e) => {
    const m = e.data;
    if (!m || typeof m !== 'object') return;
    if (typeof m.reply === 'number') {
      const w = waiting.get(m.reply);
      if (!w) return;
      waiting.delete(m.reply);
      if (typeof m.error === 'string') w.reject(new Error(m.error));
      else w.resolve(m.result === undefined ? null : m.result);
    } else if (typeof m.event === 'string') {
      for (const fn of listeners.get(m.event) || []) fn(m.value);
    }
  });

  globalThis.bridge = {
    siteBase,
    call(name, ...args) {
      const id = ++lastId;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        host.postMessage({ call: String(name), id, args });
      });
    },
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(fn);
    },
  };

  const doc = globalThis.document;
  // The header moves the window: the page marks it with --drag-region.
  doc.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof globalThis.Element)) return;
    const region = globalThis.getComputedStyle(e.target).getPropertyValue('--drag-region').trim();
    if (region === 'drag') {
      e.preventDefault();
      host.postMessage({ drag: true });
    }
  });

  // Drops: the host reads each file's path from the message's additional objects.
  const hasFiles = (e) => Array.from((e.dataTransfer && e.dataTransfer.types) || []).includes('Files');
  let depth = 0;
  const hint = (on) => doc.body && doc.body.classList.toggle('file-drop-target-active', on);
  doc.addEventListener('dragenter', (e) => {
    if (!hasFiles(e)) return;
    depth++;
    hint(true);
  });
  doc.addEventListener('dragleave', () => {
    if (depth > 0 && --depth === 0) hint(false);
  });
  doc.addEventListener('dragover', (e) => {
    if (!hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  });
  doc.addEventListener('drop', (e) => {
    e.preventDefault();
    depth = 0;
    hint(false);
    const files = (e.dataTransfer && e.dataTransfer.files) || [];
    if (files.length > 0) host.postMessageWithAdditionalObjects({ drop: true }, files);
  });
})();
