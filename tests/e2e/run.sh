#!/usr/bin/env bash
# End-to-end tests: the real brimvale-uploader --browser and brimvale-devservice on free
# loopback ports, driven through the real page in headless Chromium, inside a private D-Bus
# session with a test keyring. Expects a build in build/ (or $BRIMVALE_BUILD) and `npm ci`.
set -euo pipefail
cd "$(dirname "$0")/../.."
export BRIMVALE_BUILD
BRIMVALE_BUILD=$(realpath "${BRIMVALE_BUILD:-build}")
# Nothing lands in the user's own folders, and nothing is opened in a real browser.
export BROWSER=true
exec tests/support/with-keyring.sh node --disable-warning=ExperimentalWarning --test \
  --test-reporter=spec --test-concurrency=1 tests/e2e/*.test.js
