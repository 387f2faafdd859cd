// The real brimvale-uploader.exe under Wine with the stand-in WebView2 runtime beside it (a copy
// in a folder of its own: the runtime never sits beside the built program), its page running in
// Linux's headless Chromium through the runtime's page host: the page in the window instead of
// the browser fallback, sign-in, a folder dropped as files, the upload, addresses opened in the
// default browser, a second launch bringing the window up, and an end through its windows, as
// the uninstaller asks, with every reference the runtime handed out released.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Service, launchBrowser, makePhotos, tempDir, until } from '../harness.js';
import { StandInPages } from '../../webview2/pages.mjs';

const build = process.env.BRIMVALE_WINDOWS_BUILD;
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');
const lines = (f) => (existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : []);

const browserKey = 'HKCU\\Software\\Wine\\WineBrowser';
const wineBrowser = (program) =>
  spawnSync('wine', program ? ['reg', 'add', browserKey, '/v', 'Browsers', '/d', program, '/f']
    : ['reg', 'delete', browserKey, '/v', 'Browsers', '/f'], { encoding: 'utf8' });

function appFolders() {
  const users = join(process.env.WINEPREFIX, 'drive_c', 'users');
  return readdirSync(users).map((u) => join(users, u, 'AppData', 'Roaming', 'Brimvale Uploader'));
}

describe('brimvale-uploader.exe through the stand-in WebView2 runtime', () => {
  let browser, dir, home, pages, svc;

  before(async () => {
    for (const f of appFolders()) rmSync(f, { recursive: true, force: true });
    dir = tempDir('window');
    home = tempDir('browser');
    copyFileSync(join(build, 'app', 'brimvale-uploader.exe'), join(dir, 'brimvale-uploader.exe'));
    copyFileSync(join(build, 'tests', 'webview2', 'WebView2Loader.dll'), join(dir, 'WebView2Loader.dll'));
    browser = await launchBrowser(home);
    pages = new StandInPages(browser);
    await pages.start();
    svc = await new Service().start();
  });
  after(async () => {
    await svc?.stop();
    await pages?.stop();
    await browser?.close();
    wineBrowser(null);
    rmSync(dir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });

  it('shows its page, signs in, uploads a dropped folder and ends with the counts balanced', { timeout: 240_000 }, async () => {
    const ledgerFile = join(dir, 'ledger.json');
    const ledger = () => (existsSync(ledgerFile) ? JSON.parse(readFileSync(ledgerFile, 'utf8')) : {});
    // The default browser: Wine's winebrowser runs the first program its Browsers value names.
    const opened = join(dir, 'opened.txt');
    writeFileSync(join(dir, 'browser.sh'), `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
    wineBrowser(join(dir, 'browser.sh'));
    const env = {
      ...process.env,
      BRIMVALE_API_BASE: svc.url,
      BRIMVALE_SITE_BASE: svc.url,
      BRIMVALE_WEBVIEW2_LEDGER: windowsPath(ledgerFile),
      BRIMVALE_WEBVIEW2_PAGES: pages.address,
    };
    const exe = join(dir, 'brimvale-uploader.exe');
    const child = spawn('wine', [exe, '--background'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { out += d; });
    const ended = new Promise((resolve) => child.once('exit', resolve));

    const view = await pages.next();
    const page = view.page;
    await page.getByText('Sign in with your browser').waitFor({ timeout: 90_000 });
    await until(() => ledger().loaded === 1, 'the window ready once its page loaded');
    assert.equal(ledger().focused, 0, 'started in the background: the window waits');

    const second = spawnSync('wine', [exe], { env, encoding: 'utf8', timeout: 60_000 });
    assert.equal(second.status, 0, second.stdout + second.stderr);
    await until(() => ledger().focused >= 1, 'the window brought up by the second launch', 30_000);

    await page.getByText('Sign in with your browser').click();
    const connect = await until(() => lines(opened)[0], 'the sign-in page in the default browser', 30_000);
    const site = await (await browser.newContext()).newPage();
    await site.goto(connect);
    await site.getByRole('button', { name: 'Allow' }).click();
    await site.getByText('Connected').waitFor();
    await site.context().close();
    await page.getByText('New gallery').waitFor({ timeout: 30_000 });

    const folder = makePhotos(dir, 'Okafor', { 'Ceremony/IMG_1.jpg': [900, 600], 'Party/IMG_2.jpg': [600, 900] });
    await view.drop('body', [{ name: 'Okafor', path: windowsPath(folder) }]);
    await page.getByText('Check before upload').waitFor({ timeout: 30_000 });
    await page.locator('#fTitle').fill('Okafor wedding');
    await page.locator('[data-act=start]').click();
    await page.getByText('Okafor wedding is uploaded').waitFor({ timeout: 90_000 });
    const gallery = (await svc.state()).galleries.find((g) => g.title === 'Okafor wedding');
    assert.equal((await svc.state()).photos.filter((p) => p.gallery_id === gallery.id).length, 2);

    // The gallery opens in the default browser; the window keeps its page.
    const shown = page.url();
    await page.locator('[data-act=open]').first().click();
    const want = `${svc.url}/studio.html#gallery/${gallery.id}/photos`;
    await until(() => lines(opened).includes(want), 'the gallery in the default browser', 30_000);
    assert.equal(page.url(), shown);
    assert.deepEqual(page.problems, []);

    // WM_CLOSE to every window of the program: the page's window only hides, the tray's quits.
    spawnSync('wine', ['taskkill', '/im', 'brimvale-uploader.exe'], { encoding: 'utf8' });
    assert.equal(await ended, 0, out);
    assert.doesNotMatch(out, /opens in the browser|Unhandled/);
    const { focused, ...counts } = ledger();
    assert.ok(focused >= 1);
    assert.deepEqual(counts, { live: 0, overReleases: 0, wrongThread: 0, reentered: 0, loaded: 1 });
  });
});
