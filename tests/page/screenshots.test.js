// Opens every fixture screen of the real page in headless Chromium at the
// window's size, writes one PNG per screen to build/screenshots/ and checks that
// the page ran without a script error or a failed request, that axe-core finds
// nothing serious against WCAG 2.1 A and AA, and that the keyboard reaches every
// control with a visible focus.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { startServer } from './shots/server.js';
import { shots } from './fixtures.js';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const outDir = join(repo, 'build', 'screenshots');
const axePath = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

async function axeFindings(page) {
  await page.addScriptTag({ path: axePath });
  const result = await page.evaluate(() => globalThis.axe.run(document, {
    runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
  }));
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

// Tabs through the page; returns the controls never reached and those reached without a
// visible focus mark.
async function keyboardGaps(page) {
  const count = await page.evaluate(() => {
    const all = [...document.querySelectorAll('button:not([disabled]), input, [tabindex="0"]')];
    all.forEach((el, i) => { el.dataset.kb = String(i); });
    document.activeElement?.blur();
    return all.length;
  });
  const reached = new Set();
  const unmarked = new Set();
  for (let i = 0; i < count * 3 + 4 && reached.size < count; i++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      if (!el || el.dataset.kb === undefined) return null;
      const st = getComputedStyle(el);
      const marked = (st.outlineStyle !== 'none' && parseFloat(st.outlineWidth) > 0) || st.boxShadow !== 'none';
      return { kb: el.dataset.kb, marked, name: el.dataset.act || el.id || el.textContent.trim().slice(0, 30) };
    });
    if (!at) continue;
    reached.add(at.kb);
    if (!at.marked) unmarked.add(at.name);
  }
  const missed = await page.evaluate((got) => [...document.querySelectorAll('[data-kb]')]
    .filter((el) => !got.includes(el.dataset.kb))
    .map((el) => el.dataset.act || el.id || el.textContent.trim().slice(0, 30)), [...reached]);
  return { missed, unmarked: [...unmarked] };
}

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
      assert.deepEqual(await axeFindings(page), [], 'serious or critical accessibility findings');
      assert.deepEqual(await keyboardGaps(page), { missed: [], unmarked: [] });
      // A tooltip shown by the keyboard may load one more face.
      await page.evaluate(() => document.fonts.ready);
      assert.deepEqual(problems, []);
    });
  }
});
