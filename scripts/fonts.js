#!/usr/bin/env node
// Copies the page's typeface (Plus Jakarta Sans, latin, 400/500/600/700) and its
// licence from the pinned npm package into frontend/fonts/. The copies are kept in
// the repository so that building the program never needs npm.
import { copyFileSync, mkdirSync, existsSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const pkg = join(root, 'node_modules', '@fontsource', 'plus-jakarta-sans');
const out = join(root, 'frontend', 'fonts');

if (!existsSync(pkg)) {
  console.error('fonts: @fontsource/plus-jakarta-sans is not installed; run npm ci first');
  process.exit(1);
}
mkdirSync(out, { recursive: true });
for (const weight of [400, 500, 600, 700]) {
  const name = `plus-jakarta-sans-latin-${weight}-normal.woff2`;
  copyFileSync(join(pkg, 'files', name), join(out, name));
  console.log(`fonts: ${name}`);
}
copyFileSync(join(pkg, 'LICENSE'), join(out, 'OFL.txt'));
console.log('fonts: OFL.txt');
