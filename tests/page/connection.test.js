// The page when its host can go away (a browser tab's): numbered views and the notice that the
// program is not running.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, deferred, settle } from './dom.js';
import { makeView } from './fixtures.js';

describe('host connection', () => {
  it('a late answer to GetView never covers a newer pushed view', async () => {
    const late = deferred();
    const p = await openPage({ handlers: { GetView: () => late.promise } });
    await p.push(makeView({ signed_in: false, seq: 5 }));
    late.resolve(makeView({ signed_in: true, seq: 3 }));
    await settle();
    assert.ok(p.text().includes('Sign in with your browser'));
  });

  it('says the program is not running until it is back, then takes its views', async () => {
    const p = await openPage();
    const notice = p.$('#hostDown');
    assert.ok(notice.hidden);
    await p.push(makeView({ signed_in: true, seq: 40 }));
    p.bridge.emit('connection', { up: false });
    assert.ok(!notice.hidden);
    assert.equal(notice.getAttribute('role'), 'alert');
    assert.match(notice.textContent, /Brimvale Uploader is not running/);
    p.bridge.emit('connection', { up: true });
    assert.ok(notice.hidden);
    // The program started again numbers its views from 1.
    await p.push(makeView({ signed_in: false, seq: 1 }));
    assert.ok(p.text().includes('Sign in with your browser'));
  });
});
