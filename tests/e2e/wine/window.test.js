// The real brimvale-uploader.exe under Wine with the stand-in WebView2 runtime beside it (a copy
// in a folder of its own: the runtime never sits beside the built program), its page running in
// Linux's headless Chromium through the runtime's page host: the page in the window instead of
// the browser fallback, sign-in, a folder dropped as files, the upload, addresses opened in the
// default browser, closing that only hides, the header moving the window, a second launch
// bringing it up, and an end by Quit or through its windows, as the uninstaller asks, with
// every reference the runtime handed out released.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Service, launchBrowser, makePhotos, tempDir, until, uploadReviewed } from '../harness.js';
import { StandInPages } from '../../webview2/pages.mjs';

const build = process.env.BRIMVALE_WINDOWS_BUILD;
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');
const lines = (f) => (existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : []);

const browserKey = 'HKCU\\Software\\Wine\\WineBrowser';
const wineBrowser = (program) =>
  spawnSync('wine', program ? ['reg', 'add', browserKey, '/v', 'Browsers', '/d', program, '/f']
    : ['reg', 'delete', browserKey, '/v', 'Browsers', '/f'], { encoding: 'utf8' });

// The page window as the desktop sees it (tests/webview2/probe.cpp); never blocks this loop,
// which carries the page's messages.
function probe(...args) {
  const exe = join(build, 'tests', 'webview2', 'brimvale-window-probe.exe');
  return new Promise((resolve, reject) => {
    const child = spawn('wine', [exe, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { out += d; });
    child.once('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`probe ${args.join(' ')}: ${out}`))));
  });
}
const windowState = async () => JSON.parse(await probe('state'));

function appFolders() {
  const users = join(process.env.WINEPREFIX, 'drive_c', 'users');
  return readdirSync(users).map((u) => join(users, u, 'AppData', 'Roaming', 'Brimvale Uploader'));
}

describe('brimvale-uploader.exe through the stand-in WebView2 runtime', () => {
  let browser, dir, home, opened, pages, svc;

  before(async () => {
    dir = tempDir('window');
    home = tempDir('browser');
    copyFileSync(join(build, 'app', 'brimvale-uploader.exe'), join(dir, 'brimvale-uploader.exe'));
    copyFileSync(join(build, 'tests', 'webview2', 'WebView2Loader.dll'), join(dir, 'WebView2Loader.dll'));
    // The default browser: Wine's winebrowser runs the first program its Browsers value names.
    opened = join(dir, 'opened.txt');
    writeFileSync(join(dir, 'browser.sh'), `#!/bin/sh\necho "$1" >> '${opened}'\n`, { mode: 0o755 });
    wineBrowser(join(dir, 'browser.sh'));
    browser = await launchBrowser(home);
    pages = new StandInPages(browser);
    await pages.start();
    svc = await new Service().start();
  });
  // A test that failed leaves no program behind for the next.
  afterEach(() => {
    spawnSync('wine', ['taskkill', '/f', '/im', 'brimvale-uploader.exe'], { encoding: 'utf8' });
  });
  after(async () => {
    await svc?.stop();
    await pages?.stop();
    await browser?.close();
    wineBrowser(null);
    rmSync(dir, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  });

  // The program started in the background, signed out and with a ledger of its own; resolves
  // once its page is shown in the window.
  async function start(name) {
    for (const f of appFolders()) rmSync(f, { recursive: true, force: true });
    const ledgerFile = join(dir, `${name}.ledger.json`);
    const run = {
      exe: join(dir, 'brimvale-uploader.exe'),
      env: {
        ...process.env,
        BRIMVALE_API_BASE: svc.url,
        BRIMVALE_SITE_BASE: svc.url,
        BRIMVALE_WEBVIEW2_LEDGER: windowsPath(ledgerFile),
        BRIMVALE_WEBVIEW2_PAGES: pages.address,
      },
      out: '',
      ledger: () => (existsSync(ledgerFile) ? JSON.parse(readFileSync(ledgerFile, 'utf8')) : {}),
    };
    run.child = spawn('wine', [run.exe, '--background'], { env: run.env, stdio: ['ignore', 'pipe', 'pipe'] });
    run.child.stdout.setEncoding('utf8').on('data', (d) => { run.out += d; });
    run.child.stderr.setEncoding('utf8').on('data', (d) => { run.out += d; });
    run.ended = new Promise((resolve) => run.child.once('exit', resolve));
    run.view = await pages.next();
    run.page = run.view.page;
    await run.page.getByText('Sign in with your browser').waitFor({ timeout: 90_000 });
    await until(() => run.ledger().loaded === 1, 'the window ready once its page loaded');
    assert.equal(run.ledger().focused, 0, 'started in the background: the window waits');
    assert.equal((await windowState()).visible, 0);
    return run;
  }

  // A second launch: it hands over to the running copy, which brings its window up.
  async function launchAgain(run) {
    const focused = run.ledger().focused;
    const second = spawnSync('wine', [run.exe], { env: run.env, encoding: 'utf8', timeout: 60_000 });
    assert.equal(second.status, 0, second.stdout + second.stderr);
    await until(() => run.ledger().focused > focused, 'the window brought up by the second launch', 30_000);
    assert.equal((await windowState()).visible, 1);
  }

  // The end: exit 0, no fallback to the browser, every reference released.
  async function ended(run) {
    assert.equal(await run.ended, 0, run.out);
    assert.doesNotMatch(run.out, /opens in the browser|Unhandled/);
    const { focused, positionChanges, ...counts } = run.ledger();
    assert.deepEqual(counts, { live: 0, overReleases: 0, wrongThread: 0, reentered: 0, loaded: 1 });
  }

  it('shows its page, signs in, uploads a dropped folder, hides, moves and ends by Quit with the counts balanced', { timeout: 240_000 }, async () => {
    const run = await start('main');
    const { page, view } = run;

    // Closing only hides, by the page's Hide button or by the window's own close.
    const closes = [
      ['the Hide button', () => page.locator('[data-act=hide]').first().click()],
      ['WM_CLOSE', () => probe('close')],
    ];
    for (const [how, close] of closes) {
      await launchAgain(run);
      await close();
      await until(async () => (await windowState()).visible === 0, `the window hidden by ${how}`);
      assert.equal(run.child.exitCode, null, `${how} leaves the program running`);
    }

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
    const gallery = await uploadReviewed(page, svc, 'Okafor wedding', 2);

    // Other addresses open in the default browser, however the page asks; the window keeps
    // its page.
    const shown = page.url();
    const elsewhere = [
      ['the gallery', `${svc.url}/studio.html#gallery/${gallery.id}/photos`,
        () => page.locator('[data-act=open]').first().click()],
      ['a navigation', `${svc.url}/elsewhere`, (u) => page.evaluate((to) => { location.href = to; }, u)],
      ['a new window', `${svc.url}/popup`, (u) => page.evaluate((to) => { window.open(to); }, u)],
    ];
    for (const [what, address, ask] of elsewhere) {
      await ask(address);
      await until(() => lines(opened).includes(address), `${what} in the default browser`, 30_000);
    }
    assert.equal(page.url(), shown);
    assert.deepEqual(page.problems, []);

    // The header drags the window, through the desktop's move loop once the page's event has
    // returned (a loop inside it would show as reentered). The pointer is over the header, where
    // the page feels it pressed.
    await launchAgain(run);
    await probe('hover');
    const from = await windowState();
    const moves = run.ledger().positionChanges;
    const logo = await page.locator('.head .logo').first().boundingBox();
    await page.mouse.move(logo.x + 4, logo.y + 4);
    await page.mouse.down();
    // A call on its way meanwhile: the runtime holds it while an event handler runs a loop.
    await page.evaluate(() => { globalThis.bridge.call('GetView'); });
    await probe('drag', '37', '23');
    await page.mouse.up();
    const to = await windowState();
    assert.deepEqual([to.x - from.x, to.y - from.y], [37, 23]);
    assert.ok(run.ledger().positionChanges > moves, 'the web view told of the move');

    await page.locator('[data-act=settings]').first().click();
    await page.getByText('Quit Brimvale Uploader').click();
    await ended(run);
  });

  it('ends through its windows, as the uninstaller asks, with the counts balanced', { timeout: 120_000 }, async () => {
    const run = await start('closed');
    // WM_CLOSE to every window of the program: the page's window only hides, the tray's quits.
    spawnSync('wine', ['taskkill', '/im', 'brimvale-uploader.exe'], { encoding: 'utf8' });
    await ended(run);
  });
});
