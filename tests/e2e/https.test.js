// brimvale-uploader over HTTPS: it trusts the run's certificate authority through
// CURL_CA_BUNDLE, for this run only.
import { Uploader } from './harness.js';
import { httpsSuite } from './https_suite.js';

httpsSuite('brimvale-uploader over HTTPS', {
  trust: () => undefined,
  start: (svc, ca) => new Uploader(svc, { caFile: ca.pem }).start(),
  async stop(up) {
    if (up.child.exitCode === null) await up.quit();
    up.remove();
  },
  path: (p) => p,
  timeout: 90_000,
});
