// Starts the real programs for the end-to-end tests: brimvale-devservice and
// brimvale-uploader --browser on free loopback ports, each with folders of its own, and a
// headless Chromium kept off the network.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { dirname, join, delimiter } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const build = process.env.BRIMVALE_BUILD || join(repo, 'build');
export const uploaderPath = join(build, 'app', 'brimvale-uploader');
const servicePath = join(build, 'devservice', 'brimvale-devservice');

export function tempDir(name) {
  const d = mkdtempSync(join(tmpdir(), `bv-e2e-${name}-`));
  chmodSync(d, 0o700);
  return d;
}

// Resolves with the first line of the child's output that matches re, or rejects when the
// child ends first or the time runs out.
function lineOf(child, re, what, ms = 15000) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`${what}: no "${re}" in ${ms} ms: ${seen}`)), ms);
    const onData = (d) => {
      seen += d;
      const m = seen.match(re);
      if (m) {
        clearTimeout(timer);
        child.stdout.off('data', onData);
        resolve(m);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', (d) => { seen += d; });
    child.once('exit', (code) => reject(new Error(`${what} ended (${code}): ${seen}`)));
  });
}

function ended(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

function openssl(...args) {
  const r = spawnSync('openssl', args, { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`openssl ${args[0]}: ${r.stderr}`);
}

// A certificate authority made for one run, and the server certificates it signs. Nothing
// trusts it unless a test says so.
export class TestCA {
  constructor() {
    this.dir = tempDir('ca');
    this.pem = join(this.dir, 'ca.pem');
    this.key = join(this.dir, 'ca.key');
    openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', this.key, '-out', this.pem, '-days', '2',
      '-subj', '/CN=Brimvale test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
      '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    this.issued = 0;
  }
  // A certificate for the host name. revocationPort: its revocation list and OCSP responder
  // are said to be on that loopback port (where nothing answers).
  issue(name, { revocationPort } = {}) {
    const base = join(this.dir, `${name}-${++this.issued}`);
    const ext = [`subjectAltName=DNS:${name}`, 'extendedKeyUsage=serverAuth',
      'keyUsage=critical,digitalSignature,keyEncipherment'];
    if (revocationPort) {
      ext.push(`crlDistributionPoints=URI:http://127.0.0.1:${revocationPort}/ca.crl`,
        `authorityInfoAccess=OCSP;URI:http://127.0.0.1:${revocationPort}/ocsp`);
    }
    writeFileSync(`${base}.ext`, ext.join('\n') + '\n');
    openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', `${base}.key`, '-out', `${base}.csr`, '-subj', `/CN=${name}`);
    openssl('x509', '-req', '-in', `${base}.csr`, '-CA', this.pem, '-CAkey', this.key, '-CAcreateserial', '-days', '2',
      '-out', `${base}.pem`, '-extfile', `${base}.ext`);
    return { cert: `${base}.pem`, key: `${base}.key`, ca: this.pem };
  }
  remove() { rmSync(this.dir, { recursive: true, force: true }); }
}

// One exchange over HTTPS trusting only the given certificate authority, whatever name its
// certificate gives (the harness's own calls; a certificate for another name is a test's case).
function fetchTrusting(ca, url, { method = 'GET', body } = {}) {
  return new Promise((resolve, reject) => {
    const opts = { method, ca: readFileSync(ca), checkServerIdentity: () => undefined };
    const req = request(url, opts, (res) => {
      let text = '';
      res.setEncoding('utf8').on('data', (d) => { text += d; });
      res.on('end', () => resolve({ ok: res.statusCode < 300, status: res.statusCode, json: async () => JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

export class Service {
  // tls: { cert, key, ca } from TestCA.issue: HTTPS on localhost.
  constructor({ tls } = {}) {
    this.data = tempDir('service');
    this.tls = tls;
  }
  // On a free port, or on `port` again after a stop.
  async start(port = 0) {
    const args = this.tls
      ? ['--listen', `localhost:${port}`, '--tls-cert', this.tls.cert, '--tls-key', this.tls.key]
      : ['--listen', `127.0.0.1:${port}`];
    this.child = spawn(servicePath, [...args, '--data', this.data], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    const m = await lineOf(this.child, /listening on (https?:\/\/(127\.0\.0\.1|localhost):\d+)/, 'devservice');
    this.url = m[1];
    this.port = Number(new URL(this.url).port);
    return this;
  }
  async dev(path, body) {
    const opts = body === undefined ? {} : { method: 'POST', body: JSON.stringify(body) };
    const url = this.url + '/_dev/' + path;
    const res = this.tls ? await fetchTrusting(this.tls.ca, url, opts) : await fetch(url, opts);
    if (!res.ok) throw new Error(`/_dev/${path}: ${res.status}`);
    return res.json();
  }
  state() { return this.dev('state'); }
  // SIGKILL for a service that is simply gone: no orderly end of the transfers in progress.
  async stop({ keepData = false, signal = 'SIGTERM' } = {}) {
    if (this.child && this.child.exitCode === null) {
      this.child.kill(signal);
      await ended(this.child);
    }
    if (!keepData) rmSync(this.data, { recursive: true, force: true });
  }
}

// One user of the uploader: its configuration and runtime folders outlive restarts.
export class Uploader {
  // caFile: the certificate authorities it trusts instead of the system's (CURL_CA_BUNDLE).
  constructor(service, { caFile } = {}) {
    this.service = service;
    this.caFile = caFile;
    this.config = tempDir('config');
    this.runtime = tempDir('runtime');
  }
  env() {
    return {
      ...process.env,
      BRIMVALE_API_BASE: this.service.url,
      BRIMVALE_SITE_BASE: this.service.url,
      ...(this.caFile ? { CURL_CA_BUNDLE: this.caFile } : {}),
      XDG_CONFIG_HOME: this.config,
      XDG_RUNTIME_DIR: this.runtime,
    };
  }
  // Starts the program (with the test hooks unless realClock); resolves once it printed its
  // address.
  async start(args = [], { realClock = false } = {}) {
    this.started = performance.now();
    const flags = realClock ? ['--browser'] : ['--browser', '--test-hooks'];
    this.child = spawn(uploaderPath, [...flags, ...args], { env: this.env(), stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.setEncoding('utf8');
    this.child.stderr.setEncoding('utf8');
    this.err = '';
    this.child.stderr.on('data', (d) => { this.err += d; });
    const m = await lineOf(this.child, /open (http:\/\/127\.0\.0\.1:(\d+)\/\?key=([0-9a-f]+))/, 'uploader');
    [, this.address, this.port, this.secret] = m;
    this.origin = `http://127.0.0.1:${this.port}`;
    return this;
  }
  // Runs a second copy with the same user folders; resolves with its exit code and output.
  launchAgain(args = []) {
    const r = spawnSync(uploaderPath, ['--browser', ...args], { env: this.env(), encoding: 'utf8', timeout: 10000 });
    return { code: r.status, out: r.stdout + r.stderr };
  }
  // A test hook, with the run's cookie.
  async hook(path, body) {
    return testHook(this.origin, this.secret, path, body);
  }
  // Ends the program as a session's end would; its exit code, or its signal's name.
  async quit() {
    this.child.kill('SIGTERM');
    return this.ended();
  }
  async ended() {
    const code = await ended(this.child);
    return code ?? `${this.child.signalCode}: ${this.err}`;
  }
  files() { return join(this.config, 'Brimvale Uploader'); }
  remove() {
    rmSync(this.config, { recursive: true, force: true });
    rmSync(this.runtime, { recursive: true, force: true });
  }
}

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  if (existsSync('/usr/bin/chromium')) return '/usr/bin/chromium';
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (existsSync(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error('chromium not found (apt-get install chromium)');
}

export async function launchBrowser(home) {
  return chromium.launch({
    executablePath: findChromium(),
    args: ['--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--no-first-run', '--disable-gpu', '--disable-quic'],
    env: { ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_CACHE_HOME: join(home, 'cache') },
  });
}

// A tab on the uploader's page, opened through the printed address, with the clipboard
// allowed, once it listens for events (before that, addresses go to the desktop's browser).
// Collects script errors in `problems`. The browser takes any certificate when told to (its
// own checks are not under test).
export async function openPage(browser, up, { ignoreHTTPSErrors = false } = {}) {
  const context = await browser.newContext({ viewport: { width: 400, height: 640 }, ignoreHTTPSErrors });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: up.origin });
  const page = await context.newPage();
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(`script error: ${e.message}`));
  const tabs = (await up.hook('state')).tabs;
  await page.goto(up.address);
  await until(async () => (await up.hook('state')).tabs > tabs, 'the tab listening for events');
  return page;
}

// Photos made by ImageMagick: { "Ceremony/a.jpg": [w, h], ... } under a new folder named name.
export function makePhotos(root, name, files) {
  const dir = join(root, name);
  let n = 0;
  for (const [rel, size] of Object.entries(files)) {
    const path = join(dir, rel);
    mkdirSync(dirname(path), { recursive: true });
    const [w, h] = size;
    const r = spawnSync('convert', ['-size', `${w}x${h}`, `gradient:hsl(${(n++ * 47) % 360},60%,50%)-white`, '-quality', '85', path]);
    if (r.status !== 0) throw new Error(`convert: ${r.stderr}`);
  }
  return dir;
}

// From the review of a dropped folder to its end: starts the upload as a gallery of that title,
// waits for the done screen and returns the gallery, which must hold count photos.
export async function uploadReviewed(page, svc, title, count) {
  await page.getByText('Check before upload').waitFor({ timeout: 30_000 });
  await page.locator('#fTitle').fill(title);
  await page.locator('[data-act=start]').click();
  await page.getByText(`${title} is uploaded`).waitFor({ timeout: 90_000 });
  const state = await svc.state();
  const gallery = state.galleries.find((g) => g.title === title);
  assert.equal(state.photos.filter((p) => p.gallery_id === gallery.id).length, count);
  return gallery;
}

export function copyPhoto(from, to) {
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
}

// A test hook of a running program, with its cookie: GET without a body, POST with one.
export async function testHook(origin, secret, path, body) {
  const res = await fetch(origin + '/_test/' + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { Cookie: `brimvale_session=${secret}` },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`/_test/${path}: ${res.status}`);
  return res.json();
}

// Polls fn until it returns a truthy value.
export async function until(fn, what, ms = 20000) {
  const end = Date.now() + ms;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}
