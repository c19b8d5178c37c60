// Measures the CPU time the app's own process spends per tracker tick. Each phase reads the
// process's and its threads' CPU clocks from /proc before and after the same length of time;
// active phases count the ticks by the updates the overlay page receives.
import { readFileSync, readdirSync } from 'node:fs';
import {
  App, key, makeHome, removeHome, sh, sleep, startZenity, until, windowInfo,
} from '../../tests/e2e/harness.mjs';

const seconds = Number(process.env.NUDO_BENCH_SECONDS ?? 60);
const clockTicks = Number(await sh('getconf', 'CLK_TCK'));

// utime + stime in milliseconds, from a /proc stat line (the name may hold spaces).
function statCpu(text) {
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicks;
}

// The process's threads in four groups: the UI thread, the tracker (the one unnamed worker), the
// AT-SPI reader, and the web engine's own threads that draw the pages.
function groupOf(pid, tid, name) {
  if (tid === String(pid)) return 'UI thread';
  if (name === 'nudo-atspi') return 'AT-SPI reader';
  if (name === 'nudo') return 'tracker';
  return 'web engine and Qt';
}

function groupClocks(pid) {
  const groups = {};
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      const group = groupOf(pid, tid, name);
      groups[group] = (groups[group] ?? 0) + statCpu(readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8'));
    } catch {
      // the thread ended meanwhile
    }
  }
  return groups;
}

// CPU of the process and of its busiest threads over one phase, and the updates counted.
async function measure(app, label, event) {
  await app.pages.overlay.eval('window.__recorded = []; true');
  const before = statCpu(readFileSync(`/proc/${app.pid}/stat`, 'utf8'));
  const groupsBefore = groupClocks(app.pid);
  const started = process.hrtime.bigint();
  await sleep(seconds * 1000);
  const elapsedMs = Number(process.hrtime.bigint() - started) / 1e6;
  const cpuMs = statCpu(readFileSync(`/proc/${app.pid}/stat`, 'utf8')) - before;
  const ticks = event
    ? await app.pages.overlay.eval(`window.__recorded.filter((e) => e.event === '${event}').length`)
    : 0;
  const groups = Object.entries(groupClocks(app.pid))
    .map(([name, cpu]) => ({ name, cpuMs: cpu - (groupsBefore[name] ?? 0) }));
  return { label, elapsedMs, cpuMs, ticks, groups };
}

const home = makeHome({ allow: ['zenity'] });
const app = await App.start({ home });
const zenity = await startZenity('Bench');
try {
  await app.pages.overlay.record(['nudo://caret-update', 'nudo://element-update']);
  await sleep(2000);
  const paused = await measure(app, 'paused', null);

  await key('alt+shift+t');
  await until('caret updates', () => app.pages.overlay.eval('window.__recorded.length > 0'));
  const caret = await measure(app, 'caret mode', 'nudo://caret-update');

  await key('alt+shift+p');
  const front = await windowInfo(await sh('xdotool', 'getactivewindow'));
  await sh('xdotool', 'mousemove', String(front.x + front.width - 50), String(front.y + front.height - 24));
  await app.pages.overlay.eval('window.__recorded = []; true');
  await until('element updates', () => app.pages.overlay.eval('window.__recorded.length > 0'));
  const point = await measure(app, 'point mode', 'nudo://element-update');

  const pausedRate = paused.cpuMs / paused.elapsedMs;
  console.log(`tracker CPU in the app's process (${seconds} s a phase, CPU clock ${1000 / clockTicks} ms)`);
  console.log(`paused: ${paused.cpuMs.toFixed(0)} ms CPU in ${(paused.elapsedMs / 1000).toFixed(1)} s ` +
    `= ${(pausedRate * 100).toFixed(3)} % of one core ` +
    `(${paused.groups.map((g) => `${g.name} ${g.cpuMs.toFixed(0)} ms`).join(', ')})`);
  for (const phase of [caret, point]) {
    const perTick = phase.cpuMs / phase.ticks;
    const netPerTick = (phase.cpuMs - pausedRate * phase.elapsedMs) / phase.ticks;
    console.log(`${phase.label}: ${phase.ticks} ticks shown, ${phase.cpuMs.toFixed(0)} ms CPU ` +
      `= ${perTick.toFixed(3)} ms a tick (${netPerTick.toFixed(3)} ms above the paused rate); ` +
      `ratio to the 1 ms target ${(perTick / 1).toFixed(2)}; ` +
      `${((phase.cpuMs / phase.elapsedMs) * 100).toFixed(2)} % of one core`);
    console.log(`  per tick by thread: ${phase.groups
      .map((g) => `${g.name} ${(g.cpuMs / phase.ticks).toFixed(3)} ms`).join(', ')}`);
  }
} finally {
  await zenity.stop();
  await app.stop();
  removeHome(home);
}
