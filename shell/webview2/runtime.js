// The WebView2 window's transport: the bridge's messages are web messages both ways. Drops
// and the window's drag go to the host as messages of their own. The host puts the bridge's
// core (shell/runtime/bridge.js) in front of this text.
(() => {
  const host = globalThis.chrome && globalThis.chrome.webview;
  if (!host) return;
  const { bridge, receive } = newBridge(/*SITE_BASE*/'', (m) => host.postMessage(m));
  host.addEventListener('message', (e) => receive(e.data));
  globalThis.bridge = bridge;
  watchDragRegion(() => host.postMessage({ drag: true }));

  // Drops: the host reads each file's path from the message's additional objects.
  const doc = globalThis.document;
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
