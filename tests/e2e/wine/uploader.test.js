// The real brimvale-uploader.exe under Wine (no WebView2 runtime there: it falls back to the
// browser host) against the native stand-in, driven through its page in Linux's headless
// Chromium. Run by scripts/windows-test.sh, which sets up the Wine prefix and the display.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Service, launchBrowser, makePhotos, openPage, tempDir, uploadReviewed } from '../harness.js';
import { WineUploader, appFolders, windowsPath } from './program.js';

const check = join(process.env.BRIMVALE_WINDOWS_BUILD, 'tests', 'windows', 'brimvale-unprotect-check.exe');
const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';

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
    await uploadReviewed(page, svc, 'Okafor wedding', 2);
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
