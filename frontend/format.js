// Text helpers of the page: escaping, sizes, times, dates, counts. Pure
// functions of their arguments, loadable without a document.

export function esc(v) {
  if (v === undefined || v === null) return '';
  return String(v)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// One decimal, rounded half up.
function oneDecimal(n, unit) {
  return (Math.round(n / (unit / 10)) / 10).toFixed(1);
}

export function fmtBytes(n) {
  n = Number(n) || 0;
  if (n >= 1e12) return oneDecimal(n, 1e12) + ' TB';
  if (n >= 1e9) return oneDecimal(n, 1e9) + ' GB';
  if (n >= 1e6) return Math.round(n / 1e6) + ' MB';
  return Math.max(1, Math.round(n / 1000)) + ' KB';
}

// Whole minutes as "45 min" or, from an hour on, "1 h 30 min" ("2 h" on the hour).
export function fmtMinutes(m) {
  m = Math.max(0, Math.round(Number(m) || 0));
  if (m < 60) return `${m} min`;
  const h = Math.floor(m / 60);
  return m % 60 ? `${count(h)} h ${m % 60} min` : `${count(h)} h`;
}

export function fmtEta(s) {
  s = Number(s) || 0;
  if (s <= 0) return '';
  if (s < 60) return 'less than a minute left';
  return fmtMinutes(s / 60) + ' left';
}

const counts = new Intl.NumberFormat('en-GB', { maximumFractionDigits: 0 });

// A count with thousands separators: "10,000".
export function count(n) {
  return counts.format(Number(n) || 0);
}

export function plural(n, word) {
  return `${count(n)} ${word}${n === 1 ? '' : 's'}`;
}

const dateFmt = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short', year: 'numeric' });
const dayFmt = new Intl.DateTimeFormat('en-GB', { day: 'numeric', month: 'short' });

function formatDay(fmt, text) {
  try {
    return fmt.format(new Date(`${text}T00:00:00`));
  } catch {
    return text;
  }
}

export const fmtDate = (text) => formatDay(dateFmt, text);
// The day without the year: "14 Jun".
export const fmtDay = (text) => formatDay(dayFmt, text);

export function summSkips(skipped) {
  const counts = new Map();
  for (const s of skipped || []) counts.set(s.reason, (counts.get(s.reason) || 0) + 1);
  return [...counts].map(([reason, n]) => `${n} ${reason}`).join(', ');
}

export function failList(job) {
  const f = job.failures || [];
  return f.slice(0, 3).map((x) => x.name).join(', ') + (f.length > 3 ? '...' : '');
}

export function initials(name) {
  return name.trim().split(/\s+/).slice(0, 2)
    .map((w) => Array.from(w)[0] || '').join('').toUpperCase();
}

export function percent(job) {
  if (job.state === 'done') return 100;
  if (job.bytes > 0) return Math.min(99, Math.floor((job.done_bytes / job.bytes) * 100));
  return 0;
}

// The error text without the "Error: " that some hosts put in front.
export function errText(e) {
  const msg = e && typeof e === 'object' && 'message' in e ? e.message : e;
  return String(msg ?? '').replace(/^Error: /, '');
}

// "brimvale.example" from "https://brimvale.example/"; a base that is not an
// address loses its scheme and path.
export function siteHost(base) {
  base = String(base ?? '');
  try {
    return new URL(base).host;
  } catch {
    return base.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split('/')[0];
  }
}
