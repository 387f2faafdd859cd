// The real brimvale-uploader.exe under Wine for the end-to-end tests, and what they set up in
// the run's Wine prefix (scripts/windows-test.sh makes a fresh one for every run).
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { testHook, until } from '../harness.js';

const exe = join(process.env.BRIMVALE_WINDOWS_BUILD, 'app', 'brimvale-uploader.exe');
const prefix = process.env.WINEPREFIX;

export const windowsPath = (p) => 'Z:' + p.replaceAll('/', '\\');

// The program's folder of each user of the prefix.
export function appFolders() {
  const users = join(prefix, 'drive_c', 'users');
  return readdirSync(users).map((u) => join(users, u, 'AppData', 'Roaming', 'Brimvale Uploader'));
}

// The program under Wine, with the test hooks; resolves once it printed its address.
export class WineUploader {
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
    return testHook(this.origin, this.secret, path, body);
  }
  async stop() {
    if (this.child.exitCode !== null) return;
    const done = new Promise((r) => this.child.once('exit', r));
    this.child.kill('SIGTERM');
    await done;
  }
}

// Puts a certificate authority (PEM) among the user's trusted roots in the prefix, where
// Wine's crypt32 reads them as Windows does; returns what takes it out again.
export function trustInWine(pem) {
  const der = Buffer.from(readFileSync(pem, 'latin1').replace(/-----[^-]+-----|\s/g, ''), 'base64');
  // A serialized certificate: property 32 (the encoded certificate), under its SHA-1 hash.
  const head = Buffer.alloc(12);
  head.writeUInt32LE(32, 0);
  head.writeUInt32LE(1, 4);
  head.writeUInt32LE(der.length, 8);
  const hash = createHash('sha1').update(der).digest('hex').toUpperCase();
  const key = `HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\${hash}`;
  const blob = Buffer.concat([head, der]).toString('hex');
  const r = spawnSync('wine', ['reg', 'add', key, '/v', 'Blob', '/t', 'REG_BINARY', '/d', blob, '/f'], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`reg add: ${r.stdout}${r.stderr}`);
  return () => spawnSync('wine', ['reg', 'delete', key, '/f']);
}
