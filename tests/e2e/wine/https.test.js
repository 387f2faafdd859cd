// brimvale-uploader.exe over HTTPS under Wine: the run's certificate authority is trusted in
// this run's fresh prefix only, among the user's roots, where Windows keeps them.
import { rmSync } from 'node:fs';
import { httpsSuite } from '../https_suite.js';
import { WineUploader, appFolders, trustInWine, windowsPath } from './program.js';

httpsSuite('brimvale-uploader.exe over HTTPS under Wine', {
  trust: (ca) => trustInWine(ca.pem),
  // One user per prefix: a fresh start signed out, once the last test's copy has ended.
  async start(svc) {
    for (const f of appFolders()) rmSync(f, { recursive: true, force: true });
    const up = new WineUploader(svc);
    await up.start();
    return up;
  },
  stop: (up) => up.stop(),
  path: windowsPath,
  timeout: 240_000,
});
