// The program against the stand-in behind TLS, as against the real service, with a
// certificate authority made for the run: an upload, and certificates refused. Shared by the
// Linux program (https.test.js) and the Windows one under Wine (wine/https.test.js), which
// differ in how the program is started, trusts the authority and names a folder.
import { describe, it, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { Service, TestCA, launchBrowser, makePhotos, openPage, tempDir, uploadReviewed } from './harness.js';

// A loopback port where nothing listens.
async function closedPort() {
  const srv = createServer().listen(0, '127.0.0.1');
  await new Promise((r) => srv.once('listening', r));
  const { port } = srv.address();
  await new Promise((r) => srv.close(r));
  return port;
}

// program: { trust(ca) → undo, start(svc, ca) → a started program with hook(), signed out,
// stop(up), path(p) → the folder's name for the program, timeout }.
export function httpsSuite(name, program) {
  describe(name, () => {
    let browser, ca, home, photos, untrust;
    const cleanup = [];
    const ends = [];  // what one test started, ended after it
    const T = { timeout: program.timeout };

    before(async () => {
      ca = new TestCA();
      untrust = program.trust(ca);
      home = tempDir('browser');
      photos = tempDir('photos');
      browser = await launchBrowser(home);
    });
    afterEach(async () => {
      while (ends.length) await ends.pop()();
    });
    after(async () => {
      for (const fn of cleanup.reverse()) await fn();
      untrust?.();
      await browser?.close();
      ca?.remove();
      rmSync(home, { recursive: true, force: true });
      rmSync(photos, { recursive: true, force: true });
    });

    // The stand-in with the certificate, and the program signing in through its site (the
    // browser's own checks are not under test).
    async function signIn(tls) {
      const svc = await new Service({ tls }).start();
      ends.push(() => svc.stop());
      const up = await program.start(svc, ca);
      ends.push(() => program.stop(up));
      const page = await openPage(browser, up, { ignoreHTTPSErrors: true });
      const opened = page.context().waitForEvent('page');
      await page.getByText('Sign in with your browser').click();
      const site = await opened;
      await site.getByRole('button', { name: 'Allow' }).click();
      return { svc, up, page, site };
    }

    it('signs in and uploads, the revocation servers out of reach', T, async () => {
      const { svc, up, page, site } = await signIn(ca.issue('localhost', { revocationPort: await closedPort() }));
      assert.match(svc.url, /^https:\/\/localhost:\d+$/);
      await site.getByText('Connected').waitFor({ timeout: 30_000 });
      await site.close();
      await page.getByText('New gallery').waitFor({ timeout: 30_000 });

      const folder = makePhotos(photos, 'Haddad', { 'IMG_1.jpg': [900, 600], 'IMG_2.jpg': [600, 900] });
      await up.hook('drop', { paths: [program.path(folder)] });
      await uploadReviewed(page, svc, 'Haddad wedding', 2);
      assert.deepEqual(page.problems, []);
    });

    // Well inside the 20 s the program allows for setting up a connection: refused, not waited out.
    const refused = [
      { what: 'for another name', tls: () => ca.issue('elsewhere.example') },
      {
        what: 'from an authority it does not trust',
        tls: () => {
          const other = new TestCA();
          cleanup.push(() => other.remove());
          return other.issue('localhost');
        },
      },
    ];
    for (const { what, tls } of refused) {
      it(`refuses a certificate ${what} at once, as no connection`, T, async () => {
        const { svc, page, site } = await signIn(tls());
        await site.getByText('Could not connect').waitFor({ timeout: 10_000 });
        await page.getByText('No internet connection. Try again when you are online.').waitFor({ timeout: 10_000 });
        assert.deepEqual((await svc.state()).devices, [], 'the program sent nothing to it');
      });
    }
  });
}
