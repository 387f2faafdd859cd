// The installer under Wine: a silent install, the installed program started, and a silent
// uninstall that ends it, removes its files and the Run value, and keeps the user's folder;
// an install over a running copy (an upgrade) ends it and starts the new program.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { Service, until } from '../harness.js';

const build = process.env.BRIMVALE_WINDOWS_BUILD;
const prefix = process.env.WINEPREFIX;
const runKey = 'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run';
const setup = readdirSync(build).find((f) => /^brimvale-uploader-.*-setup\.exe$/.test(f));
const runValue = () => spawnSync('wine', ['reg', 'query', runKey, '/v', 'Brimvale Uploader'], { encoding: 'utf8' }).stdout;

function userFolder(...rel) {
  const users = join(prefix, 'drive_c', 'users');
  const user = readdirSync(users).find((u) => existsSync(join(users, u, 'AppData')));
  return join(users, user, 'AppData', ...rel);
}

describe('the Windows installer under Wine', () => {
  let svc, child;
  before(async () => { svc = await new Service().start(); });
  after(async () => {
    if (child && child.exitCode === null) child.kill('SIGTERM');
    await svc?.stop();
  });

  const programDir = () => userFolder('Local', 'Programs', 'Brimvale Uploader');
  // Its output is not read: a program it starts would hold the pipes open.
  const install = () => spawnSync('wine', [join(build, setup), '/S'], { stdio: 'ignore', timeout: 120_000 }).status;
  // The Linux processes that map the installed program's file, with what they map.
  const running = () => {
    const exe = join(programDir(), 'brimvale-uploader.exe');
    return readdirSync('/proc').filter((p) => /^\d+$/.test(p)).flatMap((pid) => {
      try {
        const maps = readFileSync(`/proc/${pid}/maps`, 'latin1');
        return maps.includes(exe) ? [{ pid, maps }] : [];
      } catch { return []; }
    });
  };
  const start = (...args) => {
    const p = spawn('wine', [join(programDir(), 'brimvale-uploader.exe'), ...args], {
      env: { ...process.env, BRIMVALE_API_BASE: svc.url, BRIMVALE_SITE_BASE: svc.url },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    p.out = '';
    p.stdout.setEncoding('utf8').on('data', (d) => { p.out += d; });
    p.stderr.setEncoding('utf8').on('data', (d) => { p.out += d; });
    p.exited = new Promise((resolve) => p.once('exit', resolve));
    return p;
  };

  it('installs, starts the program, and uninstalls silently leaving no Run value', { timeout: 240_000 }, async () => {
    assert.ok(setup, 'the installer is built');
    const installed = userFolder('Local', 'Programs', 'Brimvale Uploader');
    const r = spawnSync('wine', [join(build, setup), '/S'], { encoding: 'utf8', timeout: 120_000 });
    assert.equal(r.status, 0, r.stdout + r.stderr);
    for (const f of ['brimvale-uploader.exe', 'WebView2Loader.dll', 'WebView2-LICENSE.txt', 'uninstall.exe']) {
      assert.ok(existsSync(join(installed, f)), `${f} is installed`);
    }

    child = spawn('wine', [join(installed, 'brimvale-uploader.exe'), '--background', '--test-hooks'], {
      env: { ...process.env, BRIMVALE_API_BASE: svc.url, BRIMVALE_SITE_BASE: svc.url },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (d) => { out += d; });
    child.stderr.setEncoding('utf8').on('data', (d) => { out += d; });
    await until(() => /open http:\/\/127\.0\.0\.1:\d+\//.test(out), 'the installed program printing its address', 60_000);
    await until(() => /brimvale-uploader\.exe" --background/.test(runValue()), 'the Run value of the installed program', 30_000);
    assert.match(runValue(), /"[A-Z]:\\users\\[^"]*\\AppData\\Local\\Programs\\Brimvale Uploader\\brimvale-uploader\.exe" --background/i);
    const exited = new Promise((resolve) => child.once('exit', resolve));

    // The uninstaller runs from a copy of itself and returns at once; watch what it does.
    spawnSync('wine', [join(installed, 'uninstall.exe'), '/S'], { timeout: 60_000 });
    assert.equal(await exited, 0, `the running copy ends when asked: ${out}`);
    assert.doesNotMatch(out, /Unhandled/);
    await until(() => !existsSync(join(installed, 'brimvale-uploader.exe')) && !existsSync(join(installed, 'uninstall.exe')),
      'the program files removed', 60_000);
    assert.doesNotMatch(runValue(), /Brimvale Uploader/);
    assert.ok(existsSync(userFolder('Roaming', 'Brimvale Uploader')), 'the silent uninstall keeps the user\'s folder');
  });

  it('installed over a running copy, ends it and starts the new program', { timeout: 240_000 }, async () => {
    assert.equal(install(), 0);
    const exe = join(programDir(), 'brimvale-uploader.exe');
    child = start('--background', '--test-hooks');
    await until(() => /open http:\/\/127\.0\.0\.1:\d+\//.test(child.out), 'the old copy printing its address', 60_000);
    const old = running();
    assert.equal(old.length, 1, 'one copy runs');

    assert.equal(install(), 0);
    assert.equal(await child.exited, 0, `the old copy ends when asked: ${child.out}`);
    // The new copy runs the file now installed; a copy left running would map it "(deleted)".
    const now = await until(() => { const r = running(); return r.length === 1 && r[0].pid !== old[0].pid && r; },
      'the new copy running', 60_000);
    assert.ok(now[0].maps.includes(exe) && !now[0].maps.includes(`${exe} (deleted)`), 'the new copy runs the installed file');
    // A second launch hands over to the running copy and exits 0.
    const second = start('--background');
    const code = await Promise.race([second.exited, new Promise((resolve) => setTimeout(resolve, 60_000, 'still running'))]);
    if (code === 'still running') second.kill('SIGTERM');
    assert.equal(code, 0, `the installer started the new program: ${second.out}`);

    spawnSync('wine', [join(programDir(), 'uninstall.exe'), '/S'], { timeout: 60_000 });
    await until(() => !existsSync(exe) && running().length === 0, 'the program ended and its files removed', 60_000);
  });
});
