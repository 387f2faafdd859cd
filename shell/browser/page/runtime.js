// The browser host's transport. A call is POST /bridge/<name> with its arguments as a JSON
// array, answered with its result or, under an error status, {error}; the events come from
// GET /events as Server-Sent Events. The host puts `const siteBase = "...";` and the bridge's
// core (shell/runtime/bridge.js) in front of this text. When the stream drops (the program
// ended) the page hears `connection` with {up: false}, and {up: true} once the program is back
// on the same address.
async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement('textarea');
    area.value = text;
    area.style.position = 'fixed';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    const ok = document.execCommand('copy');
    area.remove();
    return ok;
  }
}

const { bridge, receive } = newBridge(siteBase, async ({ id, name, args }) => {
  const res = await fetch('/bridge/' + encodeURIComponent(name), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  });
  const body = await res.json().catch(() => null);
  if (!res.ok) return receive({ id, error: body?.error ?? `HTTP ${res.status}` });
  // The host hands clipboard text to the page, which does the copy.
  const copy = res.headers.get('X-Brimvale-Clipboard');
  if (copy === null) return receive({ id, ok: body });
  receive({ id, ok: (await copyText(decodeURIComponent(copy))) && body === true });
});

function setIcon(href) {
  let link = document.querySelector('link[rel="icon"]');
  if (!link) {
    link = document.createElement('link');
    link.rel = 'icon';
    document.head.append(link);
  }
  link.href = href;
}

const host = {
  icon: (href) => setIcon(href),
  title: (text) => { document.title = text; },
  openurl: (url) => window.open(url, '_blank', 'noopener'),
  clipboard: (text) => copyText(text),
  show: () => window.focus(),
  prompt: ({ id, title }) => {
    const answer = window.prompt(title, '');
    fetch('/prompt/' + encodeURIComponent(id), { method: 'POST', body: JSON.stringify(answer ?? '') });
  },
};
const kAgain = 2000; // ms between tries once the browser gave up on the stream

function listen() {
  const events = new EventSource('/events');
  for (const name of ['view', 'scanning']) {
    events.addEventListener(name, (e) => receive({ event: name, data: JSON.parse(e.data) }));
  }
  for (const [name, fn] of Object.entries(host)) {
    events.addEventListener(name, (e) => fn(JSON.parse(e.data)));
  }
  events.addEventListener('open', () => receive({ event: 'connection', data: { up: true } }));
  events.addEventListener('error', () => {
    receive({ event: 'connection', data: { up: false } });
    // A refused stream is not tried again by the browser itself.
    if (events.readyState === EventSource.CLOSED) setTimeout(listen, kAgain);
  });
}
listen();

// A browser hides the paths of dropped files: keep it from opening them instead.
for (const type of ['dragover', 'drop']) window.addEventListener(type, (e) => e.preventDefault());

globalThis.bridge = bridge;
