#!/usr/bin/env bash
# Runs the page tests (jsdom), the hosts' runtime scripts and the screenshot test (headless Chromium).
# Expects `npm ci` to have run (scripts/install-deps.sh does it).
# Screenshots land in build/screenshots/.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ ! -d node_modules/jsdom ] || [ ! -d node_modules/playwright-core ] || [ ! -d node_modules/axe-core ]; then
  echo "page tests: node_modules is missing; run scripts/install-deps.sh (npm ci)" >&2
  exit 1
fi

exec node --disable-warning=ExperimentalWarning --test --test-reporter=spec \
  tests/page/format.test.js \
  tests/page/html.test.js \
  tests/page/screens.test.js \
  tests/page/render.test.js \
  tests/page/actions.test.js \
  tests/page/views.test.js \
  tests/page/connection.test.js \
  tests/page/screenshots.test.js \
  tests/shell/*.test.js
