// Opens every fixture screen of the real page in headless Chromium at the
// window's size, writes one PNG per screen to build/screenshots/ and checks that
// the page ran without a script error or a failed request.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './shots/server.js';
import { shots } from './fixtures.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const outDir = join(repo, 'build', 'screenshots');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = join(dir, name);
      if (existsSync(p)) return p;
    }
  }
  throw new Error('chromium not found (apt-get install chromium)');
}

describe('screenshots', () => {
  let server;
  let browser;
  let home;
  let page;
  let problems = [];

  before(async () => {
    mkdirSync(outDir, { recursive: true });
    home = mkdtempSync(join(tmpdir(), 'brimvale-shots-'));
    server = await startServer();
    browser = await chromium.launch({
      executablePath: findChromium(),
      args: [
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run', '--disable-gpu', '--disable-quic',
      ],
      env: {
        ...process.env,
        HOME: home,
        XDG_CONFIG_HOME: join(home, 'config'),
        XDG_CACHE_HOME: join(home, 'cache'),
        XDG_DATA_HOME: join(home, 'data'),
      },
    });
    // One tab for all screens; every screen is a fresh load of the page.
    page = await browser.newPage({ viewport: { width: 400, height: 640 } });
    page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
    page.on('console', (m) => { if (m.type() === 'error') problems.push(`console: ${m.text()}`); });
    page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`HTTP ${r.status()}: ${r.url()}`); });
  });

  after(async () => {
    await browser?.close();
    await server?.close();
    if (home) rmSync(home, { recursive: true, force: true });
  });

  for (const name of Object.keys(shots)) {
    it(name, async () => {
      problems = [];
      await page.goto(`${server.url}/index.html?shot=${encodeURIComponent(name)}`, { waitUntil: 'commit' });
      await page.waitForSelector('html[data-shot-ready]', { timeout: 10_000 });
      if (shots[name].view) {
        const faces = await page.evaluate(() =>
          [...document.fonts].filter((f) => f.family.includes('Jakarta') && f.status === 'loaded').length);
        assert.ok(faces > 0, 'the Jakarta typeface was not used');
      }
      const file = join(outDir, `${name}.png`);
      await page.screenshot({ path: file, animations: 'disabled', caret: 'hide' });
      assert.ok(statSync(file).size > 1000, `${file} looks empty`);
      assert.deepEqual(problems, []);
    });
  }
});
