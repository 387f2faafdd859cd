// The page side of the stand-in WebView2 runtime: each web view the runtime makes under Wine
// connects here, and gets a page of its own in Linux's headless Chromium. Requests are answered
// by the host's WebResourceRequested handler, navigations ask its NavigationStarting handler,
// window.open asks its NewWindowRequested handler, and chrome.webview carries messages both
// ways. A drop hands over files with their paths, as the real runtime does through the
// message's additional objects.
import { createServer } from 'node:net';

// chrome.webview in every document, before the page's own scripts.
const shim = `(() => {
  const listeners = new Set();
  const paths = new Map();  // by name: the page may see other wrappers of the same files
  const post = (m, files) => globalThis.__standInPost(JSON.stringify(m), files);
  const webview = {
    postMessage: (m) => post(m, []),
    postMessageWithAdditionalObjects: (m, objects) => post(m, Array.from(objects, (o) => paths.get(o.name) || '')),
    addEventListener: (type, fn) => { if (type === 'message') listeners.add(fn); },
    removeEventListener: (type, fn) => listeners.delete(fn),
  };
  globalThis.chrome = Object.assign(globalThis.chrome || {}, { webview });
  // A new window is the host's to place (NewWindowRequested); none opens here.
  globalThis.open = (url) => { globalThis.__standInOpen(new URL(String(url), location.href).href); return null; };
  Object.defineProperty(globalThis, '__standIn', { value: {
    deliver(json) {
      const data = JSON.parse(json);
      for (const fn of listeners) fn({ data, source: webview });
    },
    drop(selector, entries) {
      const dt = new DataTransfer();
      for (const { name, path } of entries) {
        const f = new File([], name);
        paths.set(name, path);
        dt.items.add(f);
      }
      const el = document.querySelector(selector) || document.body;
      for (const type of ['dragenter', 'dragover', 'drop'])
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    },
  } });
})();`;

// A WebView2 filter: "*" is any run of characters.
const filterRegex = (f) => new RegExp('^' + f.split('*').map((s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')).join('.*') + '$');

function headers(text) {
  const out = {};
  for (const line of text.split(/\r?\n/)) {
    const colon = line.indexOf(':');
    if (colon > 0) out[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
  }
  return out;
}

// One web view: its connection and its page.
class View {
  constructor(socket, page) {
    this.socket = socket;
    this.page = page;
    this.filters = [];
    this.waiting = new Map();
    this.lastId = 0;
    this.queue = Promise.resolve();  // the host's requests, in their order
  }
  send(m) { this.socket.write(JSON.stringify(m) + '\n'); }
  ask(m) {
    const id = ++this.lastId;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.send({ ...m, id });
    });
  }
  received(m) {
    if (m.id !== undefined && this.waiting.has(m.id)) {
      this.waiting.get(m.id)(m);
      this.waiting.delete(m.id);
      return;
    }
    this.queue = this.queue.then(() => this.run(m)).catch((e) => { this.page.problems.push(String(e)); });
  }
  async run(m) {
    if (m.t === 'filter') this.filters.push(filterRegex(m.uri));
    else if (m.t === 'script') await this.page.addInitScript(m.js);
    else if (m.t === 'post') {
      // A document on its way out drops the message, as the runtime's does.
      await this.page.evaluate((j) => globalThis.__standIn?.deliver(j), m.json).catch(() => {});
    }
    else if (m.t === 'navigate') {
      this.page.goto(m.uri).then(
        () => this.send({ t: 'completed', ok: true, uri: m.uri }),
        () => this.send({ t: 'completed', ok: false, uri: m.uri }));
    }
  }
  async route(route, request) {
    const uri = request.url();
    if (request.isNavigationRequest() && request.frame() === this.page.mainFrame()) {
      const { cancel } = await this.ask({ t: 'starting', uri });
      if (cancel) return route.abort('aborted');
    }
    if (!this.filters.some((f) => f.test(uri))) return route.abort('blockedbyclient');  // no network
    const r = await this.ask({ t: 'request', uri });
    if (r.status === undefined) return route.abort('failed');
    return route.fulfill({ status: r.status, headers: headers(r.headers), body: Buffer.from(r.body, 'base64') });
  }
  // Files dropped on the element selector names: [{ name, path }] with Windows paths.
  drop(selector, entries) {
    return this.page.evaluate(([s, e]) => globalThis.__standIn.drop(s, e), [selector, entries]);
  }
}

export class StandInPages {
  constructor(browser) {
    this.browser = browser;
    this.views = [];
    this.unclaimed = [];
    this.waiters = [];
  }
  // Listens on loopback; the address goes to the runtime in BRIMVALE_WEBVIEW2_PAGES.
  start() {
    this.server = createServer((socket) => this.attach(socket));
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
      this.address = `127.0.0.1:${this.server.address().port}`;
      resolve(this.address);
    }));
  }
  stop() {
    for (const v of this.views) v.socket.destroy();
    return new Promise((resolve) => this.server.close(resolve));
  }
  // The next web view that connects (or the one already waiting).
  next() {
    return new Promise((resolve) => {
      if (this.unclaimed.length) resolve(this.unclaimed.shift());
      else this.waiters.push(resolve);
    });
  }
  async attach(socket) {
    socket.setNoDelay(true);
    const context = await this.browser.newContext({ viewport: { width: 400, height: 640 } });
    const page = await context.newPage();
    page.problems = [];
    page.on('pageerror', (e) => page.problems.push(`script error: ${e.message}`));
    const view = new View(socket, page);
    await page.exposeBinding('__standInPost', ({ frame }, json, files) => {
      if (frame === page.mainFrame()) view.send({ t: 'message', source: frame.url(), json, files });
    });
    await page.exposeBinding('__standInOpen', ({ frame }, uri) => {
      if (frame === page.mainFrame()) view.send({ t: 'newWindow', uri });
    });
    await page.addInitScript(shim);
    await page.route('**/*', (route, request) => view.route(route, request));
    // The runtime's lines waited in the socket until the page was ready for them.
    let pending = '';
    socket.setEncoding('utf8').on('data', (d) => {
      pending += d;
      for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1))
        view.received(JSON.parse(pending.slice(0, end)));
    });
    socket.on('close', () => context.close().catch(() => {}));
    this.views.push(view);
    if (this.waiters.length) this.waiters.shift()(view);
    else this.unclaimed.push(view);
  }
}
