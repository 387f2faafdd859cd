// The template tag the screens are written with: what is escaped and what is not.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { html, raw } from '../../frontend/html.js';

const evil = `<img src=x onerror='1'>&"`;
const escaped = '&lt;img src=x onerror=&#39;1&#39;&gt;&amp;&quot;';

describe('html', () => {
  const cases = [
    ['text between tags', () => html`<b>${evil}</b>`, `<b>${escaped}</b>`],
    ['text in an attribute', () => html`<i title="${evil}"></i>`, `<i title="${escaped}"></i>`],
    ['a number and nothing', () => html`${0}|${null}|${undefined}|${false}`, '0|||'],
    ['nested markup', () => html`<p>${html`<b>${evil}</b>`}</p>`, `<p><b>${escaped}</b></p>`],
    ['raw markup', () => html`<p>${raw('<svg></svg>')}</p>`, '<p><svg></svg></p>'],
    ['an array of text and markup', () => html`${[evil, html`<br>`, [evil]]}`, `${escaped}<br>${escaped}`],
    // Markup glued to text with + is text again and is escaped.
    ['markup turned into text', () => html`${'<a>' + html`<b>`}`, '&lt;a&gt;&lt;b&gt;'],
    ['an object that is not markup', () => html`${{ toString: () => '<b>' }}`, '&lt;b&gt;'],
    ['line breaks and indentation between tags', () => html`<ul>
        <li>one ${'a'}</li>
        <li>two</li>
      </ul>`, '<ul><li>one a</li><li>two</li></ul>'],
    ['a line break inside a value', () => html`<p>${'a\n  b'}</p>`, '<p>a\n  b</p>'],
  ];
  for (const [name, make, want] of cases) {
    it(name, () => assert.equal(String(make()), want));
  }
});
