// The page's pure helpers, imported without a document.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  esc, fmtBytes, fmtEta, fmtMinutes, plural, fmtDate, fmtDay, summSkips, failList, initials, percent,
} from '../../frontend/format.js';

function table(name, fn, rows) {
  describe(name, () => {
    for (const [input, want] of rows) {
      it(`${JSON.stringify(input)} → ${JSON.stringify(want)}`, () => {
        assert.equal(fn(...(Array.isArray(input) ? input : [input])), want);
      });
    }
  });
}

table('fmtBytes', fmtBytes, [
  [0, '1 KB'],
  [1_499, '1 KB'],
  [1_500, '2 KB'],
  [999_499, '999 KB'],
  [999_500, '1000 KB'],
  [1_000_000, '1 MB'],
  [2_500_000, '3 MB'],
  [999_499_999, '999 MB'],
  [1_000_000_000, '1.0 GB'],
  [1_150_000_000, '1.2 GB'],
  [1_240_000_000, '1.2 GB'],
  [1_250_000_000, '1.3 GB'],
  [100_000_000_000, '100.0 GB'],
  [1_000_000_000_000, '1.0 TB'],
  [2_350_000_000_000, '2.4 TB'],
  [6_400_000.5, '6 MB'],
]);

table('fmtEta', fmtEta, [
  [0, ''],
  [undefined, ''],
  [1, 'less than a minute left'],
  [59, 'less than a minute left'],
  [60, '1 min left'],
  [89, '1 min left'],
  [90, '2 min left'],
  [3569, '59 min left'],
  [3599, '1 h left'],
  [3600, '1 h left'],
  [5400, '1 h 30 min left'],
  [5579, '1 h 33 min left'],
  [7200, '2 h left'],
  [90_000, '25 h left'],
]);

table('fmtMinutes', fmtMinutes, [
  [0, '0 min'],
  [59, '59 min'],
  [60, '1 h'],
  [90, '1 h 30 min'],
  [1501, '25 h 1 min'],
]);

table('plural', plural, [
  [[1, 'photo'], '1 photo'],
  [[0, 'photo'], '0 photos'],
  [[2, 'section'], '2 sections'],
  [[10_000, 'photo'], '10,000 photos'],
  [[1_234_567, 'file'], '1,234,567 files'],
]);

table('fmtDate', fmtDate, [
  ['2025-06-14', '14 Jun 2025'],
  ['2024-02-29', '29 Feb 2024'],
  ['2025-01-01', '1 Jan 2025'],
  ['soon', 'soon'],
  ['', ''],
]);

table('fmtDay', fmtDay, [
  ['2025-06-14', '14 Jun'],
  ['soon', 'soon'],
]);

table('esc', esc, [
  [`<a href="x" title='y'>&</a>`, '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;&lt;/a&gt;'],
  ['&amp;', '&amp;amp;'],
  [undefined, ''],
  [null, ''],
  [0, '0'],
]);

table('summSkips', summSkips, [
  [[[{ reason: 'not a photo' }, { reason: 'not a photo' }, { reason: 'empty file' }]], '2 not a photo, 1 empty file'],
  [[[{ reason: 'empty file' }, { reason: 'bigger than 25 MB' }, { reason: 'empty file' }]], '2 empty file, 1 bigger than 25 MB'],
  [[null], ''],
]);

const failed = (n) => ({ failures: Array.from({ length: n }, (_, i) => ({ name: `f${i + 1}.jpg` })) });
table('failList', failList, [
  [failed(1), 'f1.jpg'],
  [failed(3), 'f1.jpg, f2.jpg, f3.jpg'],
  [failed(5), 'f1.jpg, f2.jpg, f3.jpg...'],
  [{ failures: null }, ''],
]);

table('initials', initials, [
  ['Anna Berg Studio', 'AB'],
  ['anna', 'A'],
  ['Anna & Tom', 'A&'],
  ['  élodie   martin ', 'ÉM'],
  ['Your studio', 'YS'],
]);

table('percent', percent, [
  [{ state: 'done', bytes: 0, done_bytes: 0 }, 100],
  [{ state: 'running', bytes: 1000, done_bytes: 1000 }, 99],
  [{ state: 'running', bytes: 1000, done_bytes: 456 }, 45],
  [{ state: 'running', bytes: 0, done_bytes: 0 }, 0],
  [{ state: 'paused', bytes: 3, done_bytes: 2 }, 66],
]);
