// The real brimvale-uploader.exe under Wine (no WebView2 runtime there: it falls back to the
// browser host) against the native stand-in, driven through its page in Linux's headless
// Chromium. Run by scripts/windows-test.sh, which sets up the Wine prefix and the display.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Service, launchBrowser, makePhotos, openPage, tempDir, until } from '../harness.js';

const exe = join(process.env.BRIMVALE_WINDOWS_BUILD, 'app', 'brimvale-uploader.exe');
const check = join(process.env.BRIMVALE_WINDOWS_BUILD, 'tests', 'windows', 'brimvale-unprotect-check.exe');
const prefix = process.env.WINEPREFIX;
const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

function appFolders() {
  const users = join(prefix, 'drive_c', 'users');
  return readdirSync(users).map((u) => join(users, u, 'AppData', 'Roaming', 'Brimvale Uploader'));
}

// The program under Wine, with the test hooks; resolves once it printed its address.
class WineUploader {
  constructor(service) { this.service = service; }
  start() {
    this.child = spawn('wine', [exe, '--test-hooks'], {
      env: { ...process.env, BRIMVALE_API_BASE: this.service.url, BRIMVALE_SITE_BASE: this.service.url },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.out = '';
    this.err = '';
    this.child.stdout.setEncoding('utf8').on('data', (d) => { this.out += d; });
    this.child.stderr.setEncoding('utf8').on('data', (d) => { this.err += d; });
    return until(() => {
      if (this.child.exitCode !== null) throw new Error(`the program ended: ${this.out}${this.err}`);
      const m = this.out.match(/open (http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+))/);
      if (!m) return false;
      [, this.address, this.port, this.secret] = m;
      this.origin = `http://127.0.0.1:${this.port}`;
      return true;
    }, 'the program printing its address', 60_000);
  }
  async hook(path, body) {
    const res = await fetch(this.origin + '/_test/' + path, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { Cookie: `brimvale_session=${this.secret}` },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`/_test/${path}: ${res.status}`);
    return res.json();
  }
  async stop() {
    if (this.child.exitCode !== null) return;
    const done = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await done;
  }
}

describe('brimvale-uploader.exe under Wine', () => {
  let browser, home, photos, svc, up;

  before(async () => {
    for (const f of appFolders()) rmSync(f, { recursive: true, force: true });
    spawnSync('wine', ['reg', 'delete', runKey, '/v', 'Brimvale Uploader', '/f']);
    home = tempDir('browser');
    photos = tempDir('photos');
    browser = await launchBrowser(home);
    svc = await new Service().start();
  });
  after(async () => {
    await up?.stop();
    await svc?.stop();
    await browser?.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(photos, { recursive: true, force: true });
  });

  it('signs in, uploads a dropped folder, seals the token and sets the Run value', { timeout: 240_000 }, async () => {
    up = new WineUploader(svc);
    await up.start();
    assert.match(up.err, /no WebView2 runtime is installed; the page opens in the browser|the WebView2 loader is missing/);

    const page = await openPage(browser, up);
    const opened = page.context().waitForEvent('page');
    await page.getByText('Sign in with your browser').click();
    const site = await opened;
    await site.getByRole('button', { name: 'Allow' }).click();
    await site.getByText('Connected').waitFor();
    await site.close();
    await page.getByText('New gallery').waitFor({ timeout: 30_000 });

    const folder = makePhotos(photos, 'Okafor', { 'Ceremony/IMG_1.jpg': [900, 600], 'Party/IMG_2.jpg': [600, 900] });
    await up.hook('drop', { paths: [windowsPath(folder)] });
    await page.getByText('Check before upload').waitFor({ timeout: 30_000 });
    await page.locator('#fTitle').fill('Okafor wedding');
    await page.locator('[data-act=start]').click();
    await page.getByText('Okafor wedding is uploaded').waitFor({ timeout: 90_000 });
    const gallery = (await svc.state()).galleries.find((g) => g.title === 'Okafor wedding');
    assert.equal((await svc.state()).photos.filter((p) => p.gallery_id === gallery.id).length, 2);
    assert.deepEqual(page.problems, []);

    // The token is a DPAPI blob this user opens; the Run value starts the quoted program hidden.
    const token = appFolders().map((f) => join(f, 'token.bin')).find(existsSync);
    assert.ok(token, 'token.bin is written');
    const opens = spawnSync('wine', [check, windowsPath(token)], { encoding: 'utf8' });
    assert.equal(opens.status, 0, opens.stdout + opens.stderr);
    const run = spawnSync('wine', ['reg', 'query', runKey, '/v', 'Brimvale Uploader'], { encoding: 'utf8' });
    // Wine reports a crash as "Unhandled exception" and may still exit 0.
    assert.doesNotMatch(up.out + up.err, /Unhandled/);
    assert.match(run.stdout, /Brimvale Uploader\s+REG_SZ\s+"[A-Z]:\\[^"]*\\brimvale-uploader\.exe" --background/);
  });
});
