// Start-up time, ask latency and resting memory of the desktop app, in a headless desktop:
//   tests/desktop-session node --experimental-websocket bench/shell/bench.mjs
// Latencies include starting xdotool; its bare run time is measured in the same run as the
// reference, and the ratio to it is printed.
import { readFileSync, readdirSync } from 'node:fs';
import {
  App, activeWindowPid, makeHome, removeHome, sh, sleep, startZenity, until, writeAllowList,
} from '../../tests/e2e/harness.mjs';

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => `${value.toFixed(1)} ms`;

async function launchTimes(runs) {
  const tray = [];
  const pages = [];
  for (let i = 0; i < runs; i++) {
    const home = makeHome();
    const started = performance.now();
    const app = await App.start({ home, waitReady: false });
    await until('tray icon', () => app.trayIcon(), { every: 5 });
    tray.push(performance.now() - started);
    await app.ready();
    pages.push(performance.now() - started);
    await app.stop();
    removeHome(home);
  }
  return { tray: median(tray), pages: median(pages) };
}

// Key press (xdotool started) to nudo://goal-open handled in the page.
async function askLatency(app, zenity, runs) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    await until('zenity in front', async () => (await activeWindowPid()) === zenity.child.pid);
    await app.pages.goal.eval('window.__opened = []; true');
    const sent = Date.now();
    await sh('xdotool', 'key', '--clearmodifiers', 'alt+shift+g');
    const [at] = await until('goal-open', async () => {
      const list = await app.pages.goal.eval('window.__opened');
      return list.length ? list : null;
    }, { every: 2 });
    samples.push(at - sent);
    await app.pages.goal.invoke('take_screenshot');
    await sh('xdotool', 'key', '--clearmodifiers', 'alt+shift+g');
    await until('hidden', async () => (await activeWindowPid()) !== app.pid);
  }
  return median(samples);
}

async function xdotoolAlone(runs) {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const sent = Date.now();
    await sh('xdotool', 'key', '--clearmodifiers', 'shift');
    samples.push(Date.now() - sent);
  }
  return median(samples);
}

function processTree(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // ended meanwhile
    }
  }
  const tree = [];
  const walk = (pid) => {
    tree.push(pid);
    for (const child of children.get(pid) ?? []) walk(child);
  };
  walk(root);
  return tree;
}

function memory(root) {
  let pss = 0;
  let rss = 0;
  let renderers = 0;
  const tree = processTree(root);
  for (const pid of tree) {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    pss += Number(rollup.match(/^Pss:\s+(\d+)/m)[1]);
    rss += Number(rollup.match(/^Rss:\s+(\d+)/m)[1]);
    if (readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer')) renderers++;
  }
  return { processes: tree.length, renderers, pssMiB: pss / 1024, rssMiB: rss / 1024 };
}

const runs = Number(process.env.NUDO_BENCH_RUNS ?? 5);
const launch = await launchTimes(runs);
console.log(`launch to tray shown (set-up done, hot keys grabbed): ${ms(launch.tray)} (median of ${runs})`);
console.log(`launch to both pages connected:                      ${ms(launch.pages)}`);

// The same app with the shared-renderer switch defeated (an unknown flag that contains its name).
const apartHome = makeHome();
const apart = await App.start({
  home: apartHome, env: { QTWEBENGINE_CHROMIUM_FLAGS: '--process-per-site-off' },
});
await sleep(3000);
const split = memory(apart.pid);
await apart.stop();
removeHome(apartHome);
console.log(`without process-per-site: ${split.processes} processes (${split.renderers} renderers), ` +
  `PSS ${split.pssMiB.toFixed(0)} MiB `);

const home = makeHome();
const app = await App.start({ home });
await app.pages.goal.eval(
  'window.__opened = []; nudo.listen("nudo://goal-open", () => window.__opened.push(Date.now()))');
await sleep(3000);
const rest = memory(app.pid);
console.log(`at rest: ${rest.processes} processes (${rest.renderers} renderer), ` +
  `PSS ${rest.pssMiB.toFixed(0)} MiB (${(rest.pssMiB / split.pssMiB).toFixed(2)}x of that ` +
  `without process-per-site), RSS sum ${rest.rssMiB.toFixed(0)} MiB`);

const zenity = await startZenity('Bench');
const reference = await xdotoolAlone(runs * 2);
const plain = await askLatency(app, zenity, runs * 2);
writeAllowList(home, ['zenity']);
const withShot = await askLatency(app, zenity, runs * 2);
console.log(`xdotool key alone (reference): ${ms(reference)}`);
console.log(`ask latency, not allowed:      ${ms(plain)} (${(plain / reference).toFixed(2)}x reference)`);
console.log(`ask latency, with screenshot:  ${ms(withShot)} (${(withShot / reference).toFixed(2)}x reference, ` +
  `${(withShot / plain).toFixed(2)}x not allowed)`);
await zenity.stop();
await app.stop();
removeHome(home);
