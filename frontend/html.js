// The `html` template tag: every interpolated value is escaped as text unless
// it is markup, that is the result of another `html` or of `raw`. Arrays are
// joined; null, undefined and false give nothing. A line break in the template text
// is dropped with the indentation after it, so a template can span lines
// without putting white space between elements.
import { esc } from './format.js';

class Markup {
  constructor(text) {
    this.text = text;
  }

  toString() {
    return this.text;
  }
}

// Marks the page's own constant markup (icons) as markup.
export function raw(text) {
  return new Markup(String(text));
}

function piece(v) {
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(piece).join('');
  if (v === false) return '';
  return esc(v);
}

const lineBreaks = (s) => s.replace(/\n\s*/g, '');

export function html(strings, ...values) {
  let out = lineBreaks(strings[0]);
  for (let i = 0; i < values.length; i++) out += piece(values[i]) + lineBreaks(strings[i + 1]);
  return new Markup(out);
}
