// The real brimvale-uploader --browser against the real stand-in, driven through the real
// page in headless Chromium. Runs inside a private D-Bus session with a test keyring
// (tests/e2e/run.sh).
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Service, Uploader, copyPhoto, launchBrowser, makePhotos, openPage, tempDir, until } from './harness.js';

const T = { timeout: 90_000 };

describe('brimvale-uploader in a browser tab', () => {
  let browser;
  let home;
  let photos;
  const cleanup = [];

  before(async () => {
    home = tempDir('browser');
    photos = tempDir('photos');
    browser = await launchBrowser(home);
  });
  after(async () => {
    for (const fn of cleanup.reverse()) await fn();
    await browser?.close();
    rmSync(home, { recursive: true, force: true });
    rmSync(photos, { recursive: true, force: true });
  });

  async function service() {
    const svc = await new Service().start();
    cleanup.push(() => svc.stop());
    return svc;
  }
  async function uploader(svc, args) {
    const up = await new Uploader(svc).start(args);
    cleanup.push(async () => {
      if (up.child.exitCode === null) await up.quit();
      up.remove();
    });
    return up;
  }
  // Signs in through the site's connect page, pressing Allow there.
  async function signIn(page, up) {
    const opened = page.context().waitForEvent('page');
    await page.getByText('Sign in with your browser').click();
    const site = await opened.catch(async (e) => {
      throw new Error(`${e.message}; host: ${JSON.stringify(await up.hook('state'))}`);
    });
    await site.getByRole('button', { name: 'Allow' }).click();
    await site.getByText('Connected').waitFor();
    await site.close();
    await page.getByText('New gallery').waitFor();
  }
  // Chooses a folder by answering the page's prompt.
  async function chooseByPrompt(page, folder) {
    let asked = '';
    page.once('dialog', async (d) => {
      asked = d.message();
      await d.accept(folder);
    });
    await page.locator('[data-act=choose]').click();
    await page.getByText('Check before upload').waitFor();
    return asked;
  }
  async function startNew(page, title) {
    await page.locator('#fTitle').fill(title);
    await page.locator('[data-act=start]').click();
  }
  const photosOf = async (svc, galleryID) => (await svc.state()).photos.filter((p) => p.gallery_id === galleryID);

  it('signs in, uploads a chosen folder, copies the link and opens the gallery', T, async () => {
    const svc = await service();
    const up = await uploader(svc);
    const page = await openPage(browser, up);
    assert.equal(new URL(page.url()).search, '', 'the secret is traded for a cookie and leaves the address');
    await signIn(page, up);
    assert.ok(existsSync(join(up.files(), 'token.bin')), 'the token is stored');

    const folder = makePhotos(photos, 'Smith', {
      'Ceremony/IMG_1.jpg': [900, 600], 'Ceremony/IMG_2.jpg': [600, 900],
      'Party/IMG_3.jpg': [800, 800], 'Party/IMG_4.jpg': [640, 480],
    });
    assert.equal(await chooseByPrompt(page, folder), 'Choose the wedding folder');
    // Slow storage, so the upload can be watched.
    await svc.dev('bandwidth', { bytes_per_sec: 60_000 });
    await startNew(page, 'Smith wedding');
    await page.locator('.bar').waitFor();
    await until(async () => (await page.title()).startsWith('Uploading Smith wedding · '), 'the tab title shows the progress');
    const icon = await page.locator('link[rel=icon]').getAttribute('href');
    assert.match(icon, /^data:image\/png;base64,/);
    await svc.dev('bandwidth', { bytes_per_sec: 0 });
    await page.getByText('Smith wedding is uploaded').waitFor({ timeout: 30_000 });
    assert.equal(await page.title(), 'Brimvale Uploader · upload finished');

    const gallery = (await svc.state()).galleries.find((g) => g.title === 'Smith wedding');
    assert.equal((await photosOf(svc, gallery.id)).length, 4);

    await page.locator('[data-act=copy]').click();
    await page.getByText('Link copied').waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), `${svc.url}/gallery?g=${gallery.slug}`);

    const [opened] = await Promise.all([page.context().waitForEvent('page'), page.locator('[data-act=open]').first().click()]);
    const want = `${svc.url}/studio.html#gallery/${gallery.id}/photos`;
    await until(() => opened.url() === want, 'the gallery page opens in a new tab');
    assert.ok((await up.hook('state')).opened.includes(want));
    await opened.close();

    // Folders dropped on the tab carry no paths; the test hook delivers a drop with paths.
    const more = makePhotos(photos, 'Smith-more', { 'Party/IMG_5.jpg': [500, 400] });
    copyPhoto(join(folder, 'Ceremony/IMG_1.jpg'), join(more, 'Ceremony/IMG_1.jpg'));
    copyPhoto(join(folder, 'Party/IMG_3.jpg'), join(more, 'Party/IMG_3.jpg'));
    await page.locator('[data-act=another]').click();
    await page.locator('[data-mode=existing]').click();
    await page.locator(`[data-gal="${gallery.id}"]`).click();
    await up.hook('drop', { paths: [more] });
    await page.getByText('Adding to').waitFor();
    await page.locator('[data-act=start]').click();
    await page.getByText('2 photos were already in the gallery, so they were skipped.').waitFor({ timeout: 30_000 });
    const names = (await photosOf(svc, gallery.id)).map((p) => p.filename).sort();
    assert.deepEqual(names, ['IMG_1.jpg', 'IMG_2.jpg', 'IMG_3.jpg', 'IMG_4.jpg', 'IMG_5.jpg']);
    assert.deepEqual(page.problems, []);
  });

  it('lands on the sign-in screen when the service revokes the computer mid-upload', T, async () => {
    const svc = await service();
    const up = await uploader(svc);
    const page = await openPage(browser, up);
    await signIn(page, up);
    const folder = makePhotos(photos, 'Revoked', { 'A/1.jpg': [900, 600], 'A/2.jpg': [900, 600], 'A/3.jpg': [900, 600] });
    await chooseByPrompt(page, folder);
    await svc.dev('bandwidth', { bytes_per_sec: 30_000 });
    await startNew(page, 'Revoked');
    await page.locator('.bar').waitFor();
    await svc.dev('revoke', {});
    await page.getByText('Sign in with your browser').waitFor({ timeout: 30_000 });
    await svc.dev('bandwidth', { bytes_per_sec: 0 });
    assert.equal(existsSync(join(up.files(), 'token.bin')), false, 'signed out here too');
    assert.equal(await page.title(), 'Brimvale Uploader · signed out');
  });

  it('shows the offline note while the service is gone, then finishes', T, async () => {
    const svc = await service();
    const up = await uploader(svc);
    const page = await openPage(browser, up);
    await signIn(page, up);
    const folder = makePhotos(photos, 'Offline', { 'A/1.jpg': [700, 500], 'A/2.jpg': [700, 500], 'B/3.jpg': [700, 500] });
    await chooseByPrompt(page, folder);
    await svc.dev('bandwidth', { bytes_per_sec: 30_000 });
    await startNew(page, 'Offline');
    await page.locator('.bar').waitFor();
    // The service goes away (its health check with it), then comes back on the same address.
    await svc.stop({ keepData: true, signal: 'SIGKILL' });
    await page.getByText('No internet.').waitFor({ timeout: 30_000 });
    await until(async () => (await page.title()) === 'Brimvale Uploader · waiting for internet', 'the tray waits for the network');
    await svc.start(svc.port);
    await page.getByText('Offline is uploaded').waitFor({ timeout: 60_000 });
    const gallery = (await svc.state()).galleries.find((g) => g.title === 'Offline');
    assert.equal((await photosOf(svc, gallery.id)).length, 3);
  });

  it('resumes after quit and restart without storing a photo twice', T, async () => {
    const svc = await service();
    const up = await uploader(svc);
    let page = await openPage(browser, up);
    await signIn(page, up);
    const files = {};
    for (let i = 1; i <= 6; i++) files[`Day/P${i}.jpg`] = [800, 600];
    const folder = makePhotos(photos, 'Resume', files);
    await chooseByPrompt(page, folder);
    await svc.dev('bandwidth', { bytes_per_sec: 80_000 });
    await startNew(page, 'Resume');
    const gallery = await until(async () => (await svc.state()).galleries.find((g) => g.title === 'Resume'), 'the gallery');
    await until(async () => (await photosOf(svc, gallery.id)).length >= 1, 'a first photo');
    // Quit from the page's settings; the program ends with status 0.
    await page.locator('[data-act=settings]').click();
    await page.locator('[data-act=quit]').click();
    assert.equal(await up.ended(), 0, 'quit ends with status 0');
    await page.close();

    await svc.dev('bandwidth', { bytes_per_sec: 0 });
    await up.start();
    page = await openPage(browser, up);
    await page.getByText('Resume is uploaded').waitFor({ timeout: 30_000 });
    const names = (await photosOf(svc, gallery.id)).map((p) => p.filename);
    assert.equal(names.length, 6);
    assert.equal(new Set(names).size, 6, 'no photo stored twice');

    // A token the service refuses at start: the sign-in screen, and the token is gone.
    assert.equal(await up.quit(), 0, 'SIGTERM ends it with status 0 too');
    await page.close();
    await svc.dev('revoke', {});
    await up.start();
    page = await openPage(browser, up);
    await page.getByText('Sign in with your browser').waitFor();
    await until(() => !existsSync(join(up.files(), 'token.bin')), 'token.bin removed');
  });

  it('a tab left open after the program ended says so, and comes back with the next run', T, async () => {
    const svc = await service();
    const up = await uploader(svc);
    const page = await openPage(browser, up);
    await page.getByText('Sign in with your browser').waitFor();
    const notice = page.getByText('Brimvale Uploader is not running');
    assert.equal(await up.quit(), 0);
    await notice.waitFor();
    const address = up.address;
    await up.start();
    assert.equal(up.address, address, 'the same port and secret');
    await notice.waitFor({ state: 'hidden' });
    await signIn(page, up); // the page's calls reach the new run and its views come back
    assert.deepEqual(page.problems, []);
  });

  it('a second launch exits 0, prints the address and brings the page up', T, async () => {
    const svc = await service();
    const up = await uploader(svc, ['--background']);
    const page = await openPage(browser, up);
    await page.getByText('Sign in with your browser').waitFor();
    await until(async () => (await up.hook('state')).tabs === 1, 'the tab listens');
    const before = (await up.hook('state')).shown;
    assert.equal(before, 0, '--background keeps the page down at start');
    const again = up.launchAgain();
    assert.deepEqual(again, { code: 0, out: `Brimvale Uploader: open ${up.address}\n` }, 'the address, as the first launch printed it');
    await until(async () => (await up.hook('state')).shown === before + 1, 'the running copy brings its page up');

    // With no tab listening, the running copy opens a new one.
    await page.close();
    await until(async () => (await up.hook('state')).tabs === 0, 'the tab is gone', 30_000);
    assert.equal(up.launchAgain(['--background']).code, 0);
    const st = await until(async () => {
      const s = await up.hook('state');
      return s.opened.includes(up.address) && s;
    }, 'a new tab for the page');
    assert.ok(st.opened.includes(up.address));
    const tab = await openPage(browser, up);
    await tab.getByText('Sign in with your browser').waitFor();
  });
});
