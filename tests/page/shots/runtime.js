// Stand-in for the host's runtime script: defines `bridge` for the page, fed from
// the fixture named by ?shot=NAME. Calls are recorded in window.__shot.calls.
import { shots, SITE } from '/_shots/fixtures.js';

const name = new URLSearchParams(location.search).get('shot') || 'home-new';
const shot = shots[name];
if (!shot) throw new Error(`no such shot: ${name}`);

const listeners = {};
const calls = [];

window.__shot = {
  name,
  calls,
  emit(event, value) {
    for (const fn of listeners[event] || []) fn(value);
  },
};

const answers = {
  GetView: () => (shot.view ? structuredClone(shot.view) : new Promise(() => {})),
  Galleries: () => structuredClone(shot.galleries || []),
  CopyLink: () => true,
};

window.bridge = {
  siteBase: SITE,
  call(method, ...args) {
    calls.push([method, ...args]);
    const answer = answers[method];
    return Promise.resolve(answer ? answer() : null);
  },
  on(event, fn) {
    (listeners[event] ||= []).push(fn);
  },
};

// After the first screen is drawn, play the shot's steps, then mark the document
// ready for the camera (data-shot-ready on <html>).
const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));

async function play() {
  if (shot.view) {
    while (!document.querySelector('#root .screen')) await frame();
  }
  for (const step of shot.steps || []) {
    if (typeof step === 'string') {
      const el = document.querySelector(step);
      if (!el) throw new Error(`shot ${name}: nothing matches ${step}`);
      el.click();
    } else if (step.fill) {
      const el = document.querySelector(step.fill);
      if (!el) throw new Error(`shot ${name}: nothing matches ${step.fill}`);
      el.value = step.text;
      el.dispatchEvent(new Event('input', { bubbles: true }));
    } else if (step.cls) {
      document.body.classList.add(step.cls);
    }
    await frame();
  }
  await document.fonts.ready;
  await Promise.all([...document.images].map((img) => img.decode().catch(() => {})));
  document.documentElement.dataset.shotReady = '1';
}

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => play());
} else {
  play();
}
