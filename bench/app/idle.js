// The uploader's idle cost and its start: resident memory and CPU time over a quiet stretch
// with the page connected and with no page, and the time from the process's start to the
// first view drawn on the page. Baseline in the same run: the stand-in service, idle as long.
// Run by scripts/bench-uploader.sh (inside a private keyring session).
import { readFileSync } from 'node:fs';
import { Service, Uploader, launchBrowser, tempDir } from '../../tests/e2e/harness.js';

const seconds = Number(process.env.IDLE_SECONDS || 60);
const tick = 100; // clock ticks per second of /proc (sysconf(_SC_CLK_TCK) is 100 on Linux)

function sample(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(f[11]) + Number(f[12])) / tick; // utime + stime
  const rss = Number(readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/)[1]) / 1024;
  return { cpu, rss, at: performance.now() };
}

async function idle(label, pids) {
  const before = pids.map(sample);
  await new Promise((r) => setTimeout(r, seconds * 1000));
  pids.forEach((pid, i) => {
    const a = before[i];
    const b = sample(pid);
    const wall = (b.at - a.at) / 1000;
    console.log(`${label.padEnd(28)} ${['uploader', 'stand-in'][i].padEnd(9)} RSS ${b.rss.toFixed(1)} MB  CPU ${(100 * (b.cpu - a.cpu) / wall).toFixed(3)} % of one core over ${wall.toFixed(0)} s`);
  });
}

const svc = await new Service().start();
await svc.dev('auto-approve', { mode: 'allow' });
const home = tempDir('bench-browser');
const browser = await launchBrowser(home);
const up = new Uploader(svc);
try {
  // Start to first view: spawn, read the printed address, load the page in a tab that is
  // already open (as a user's browser is), see its first screen.
  const starts = [];
  const printed = [];
  for (let i = 0; i < 5; i++) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await up.start(['--background'], { realClock: true });
    printed.push(performance.now() - up.started);
    await page.goto(up.address);
    await page.getByText('Sign in with your browser').waitFor();
    starts.push(performance.now() - up.started);
    await context.close();
    await up.quit();
  }
  const line = (label, ms) => {
    ms.sort((a, b) => a - b);
    console.log(`${label}: median ${ms[2].toFixed(0)} ms (min ${ms[0].toFixed(0)}, max ${ms[4].toFixed(0)}) over 5 starts`);
  };
  line('start to address printed', printed);
  line('start to first view on the page', starts);

  await up.start(['--background'], { realClock: true });
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(up.address);
  await page.getByText('Sign in with your browser').click();
  await page.getByText('New gallery').waitFor();
  await idle('signed in, page connected', [up.child.pid, svc.child.pid]);
  await context.close();
  await idle('signed in, no page', [up.child.pid, svc.child.pid]);
  await up.quit();
} finally {
  await browser.close();
  if (up.child?.exitCode === null) await up.quit();
  up.remove();
  await svc.stop();
}
