// Tiny static server for the screenshot harness, on 127.0.0.1 and a free port.
// It serves the real frontend/ at the root, the stand-in runtime at /runtime.js,
// and the harness files under /_shots/.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { dirname, join, normalize, sep, extname } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..', '..');
const frontend = join(repo, 'frontend');

const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.woff2': 'font/woff2',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
};

// A soft two-colour picture standing in for a gallery cover.
function cover(n) {
  const hues = [[28, 40], [200, 220], [340, 15], [95, 140], [260, 300], [45, 10]];
  const [a, b] = hues[n % hues.length];
  return `<svg xmlns="http://www.w3.org/2000/svg" width="80" height="80" viewBox="0 0 80 80">
<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
<stop offset="0" stop-color="hsl(${a} 45% 72%)"/><stop offset="1" stop-color="hsl(${b} 35% 42%)"/></linearGradient></defs>
<rect width="80" height="80" fill="url(#g)"/><circle cx="56" cy="26" r="11" fill="hsl(${a} 70% 92%)" opacity=".75"/>
<path d="M0 64 24 40l18 18 12-10 26 22v10H0z" fill="hsl(${b} 30% 28%)" opacity=".6"/></svg>`;
}

// Resolves a request path inside base, or null when it would leave it.
function inside(base, path) {
  const full = normalize(join(base, decodeURIComponent(path)));
  return full === base || full.startsWith(base + sep) ? full : null;
}

function route(path) {
  if (path === '/' || path === '/index.html') return join(frontend, 'index.html');
  if (path === '/runtime.js') return join(here, 'runtime.js');
  if (path === '/_shots/' || path === '/_shots/index.html') return join(here, 'index.html');
  if (path === '/_shots/fixtures.js') return join(here, '..', 'fixtures.js');
  if (path.startsWith('/_shots/')) return null;
  return inside(frontend, path);
}

export function startServer() {
  const server = createServer(async (req, res) => {
    const path = new URL(req.url, 'http://127.0.0.1').pathname;
    if (path === '/favicon.ico') {
      res.writeHead(204);
      res.end();
      return;
    }
    const m = /^\/_shots\/cover\/(\d+)\.svg$/.exec(path);
    if (m) {
      res.writeHead(200, { 'content-type': types['.svg'] });
      res.end(cover(Number(m[1])));
      return;
    }
    const file = route(path);
    try {
      if (!file) throw new Error('not found');
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': types[extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
      res.end(body);
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain' });
      res.end('not found');
    }
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Run directly to look at the screens in a browser.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { url } = await startServer();
  console.log(`screens: ${url}/_shots/`);
}
