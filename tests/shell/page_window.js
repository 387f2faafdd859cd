// A page of its own in jsdom, as the hosts' runtime scripts see one.
import { JSDOM } from 'jsdom';

// The window of a page whose body is body. The cascade is the browser's job: the runtime reads
// only the inherited --drag-region, which here is the nearest data-region.
export function pageWindow(body) {
  const { window } = new JSDOM(`<body>${body}</body>`, { runScripts: 'outside-only' });
  window.getComputedStyle = (el) => ({
    getPropertyValue: (p) => (p === '--drag-region' ? el.closest('[data-region]')?.dataset.region ?? '' : ''),
  });
  return window;
}
