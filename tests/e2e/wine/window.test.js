// The real brimvale-uploader.exe under Wine with the stand-in WebView2 runtime beside it (a copy
// in a folder of its own: the runtime never sits beside the built program): its window comes up
// instead of the browser fallback, a second launch brings it up, and ending it through its
// windows, as the uninstaller does, leaves every reference the runtime handed out released.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Service, tempDir, until } from '../harness.js';

const build = process.env.BRIMVALE_WINDOWS_BUILD;
const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

function appFolders() {
  const users = join(process.env.WINEPREFIX, 'drive_c', 'users');
  return readdirSync(users).map((u) => join(users, u, 'AppData', 'Roaming', 'Brimvale Uploader'));
}

describe('brimvale-uploader.exe through the stand-in WebView2 runtime', () => {
  let dir, svc;

  before(async () => {
    for (const f of appFolders()) rmSync(f, { recursive: true, force: true });
    dir = tempDir('window');
    copyFileSync(join(build, 'app', 'brimvale-uploader.exe'), join(dir, 'brimvale-uploader.exe'));
    copyFileSync(join(build, 'tests', 'webview2', 'WebView2Loader.dll'), join(dir, 'WebView2Loader.dll'));
    svc = await new Service().start();
  });
  after(async () => {
    await svc?.stop();
    rmSync(dir, { recursive: true, force: true });
  });

  it('shows the page in its window, comes up on a second launch and ends with the counts balanced', { timeout: 180_000 }, async () => {
    const ledgerFile = join(dir, 'ledger.json');
    const ledger = () => (existsSync(ledgerFile) ? JSON.parse(readFileSync(ledgerFile, 'utf8')) : {});
    const env = {
      ...process.env,
      BRIMVALE_API_BASE: svc.url,
      BRIMVALE_SITE_BASE: svc.url,
      BRIMVALE_WEBVIEW2_LEDGER: windowsPath(ledgerFile),
    };
    const exe = join(dir, 'brimvale-uploader.exe');
    const child = spawn('wine', [exe, '--background'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { out += d; });
    const ended = new Promise((resolve) => child.once('exit', resolve));

    await until(() => ledger().loaded >= 1, 'the page loaded in the window', 90_000);
    assert.equal(ledger().focused, 0, 'started in the background: the window waits');

    const second = spawnSync('wine', [exe], { env, encoding: 'utf8', timeout: 60_000 });
    assert.equal(second.status, 0, second.stdout + second.stderr);
    await until(() => ledger().focused >= 1, 'the window brought up by the second launch', 30_000);

    // WM_CLOSE to every window of the program: the page's window only hides, the tray's quits.
    spawnSync('wine', ['taskkill', '/im', 'brimvale-uploader.exe'], { encoding: 'utf8' });
    assert.equal(await ended, 0, out);
    assert.doesNotMatch(out, /opens in the browser|Unhandled/);
    assert.deepEqual(ledger(), { live: 0, overReleases: 0, wrongThread: 0, reentered: 0, focused: 1, loaded: 1 });
  });
});
