// The desktop shell end to end: real app, real X server and window manager, zenity in front.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  App, allEvents, activeWindowPid, key, makeHome, removeHome, screenSize, sh, sleep, startZenity,
  until, windowInfo, writeAllowList,
} from './harness.mjs';

// Window ids of ours with that title that are mapped.
async function viewable(app, title) {
  const ids = await sh('xdotool', 'search', '--all', '--pid', String(app.pid), '--name', `^${title}$`)
    .catch(() => '');
  const shown = [];
  for (const id of ids.split('\n').filter(Boolean)) {
    const info = await windowInfo(id).catch(() => null);
    if (info?.viewable) shown.push({ id, ...info });
  }
  return shown;
}

const goalWindow = async (app) => (await viewable(app, 'Ask Nudo'))[0];

async function parentOf(id) {
  const text = await sh('xwininfo', '-tree', '-id', id);
  return Number(text.match(/Parent window id: (0x[0-9a-f]+)/)[1]);
}

// The outer frame of a client window: its ancestor just below the root.
async function frameOf(id) {
  const root = Number((await sh('xwininfo', '-root', '-int')).match(/Window id: (\d+)/)[1]);
  let current = Number(id);
  for (;;) {
    const parent = await parentOf(String(current));
    if (parent === root) return windowInfo(String(current));
    current = parent;
  }
}

function jpegSize(base64) {
  const bytes = Buffer.from(base64, 'base64');
  assert.equal(bytes[0], 0xff);
  assert.equal(bytes[1], 0xd8);
  for (let at = 2; at < bytes.length;) {
    const marker = bytes[at + 1];
    const length = bytes.readUInt16BE(at + 2);
    if (marker === 0xc0) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  throw new Error('no frame header in the JPEG');
}

let home;
let app;
let zenity;

before(async () => {
  home = makeHome();
  app = await App.start({ home });
  await app.pages.goal.record(allEvents);
  await app.pages.overlay.record(allEvents);
});

after(async () => {
  await zenity?.stop();
  await app?.stop();
  removeHome(home);
});

test('after start both windows exist, hidden, and the tray icon is docked', async () => {
  for (const [title, size] of [['Ask Nudo', [480, 520]], ['Nudo', [360, 160]]]) {
    const ids = await sh('xdotool', 'search', '--all', '--pid', String(app.pid), '--name', `^${title}$`);
    const windows = await Promise.all(ids.split('\n').map(windowInfo));
    const found = windows.filter((w) => w.width === size[0] && w.height === size[1]);
    assert.equal(found.length, 1, `one ${title} window of ${size.join('x')}`);
    assert.equal(found[0].viewable, false, `${title} is hidden`);
  }
  const icon = await until('the tray icon', () => app.trayIcon());
  const root = Number((await sh('xwininfo', '-root', '-int')).match(/Window id: (\d+)/)[1]);
  assert.notEqual(await parentOf(icon.id), root, 'the icon sits inside the tray host');
});

test('the bridge checks names, arguments and access', async () => {
  const { goal, overlay } = app.pages;
  assert.deepEqual(await goal.invoke('no_such_command', {}),
    { ok: false, error: 'command `no_such_command` not found' });
  const missing = await goal.invoke('allow_process', {});
  assert.equal(missing.ok, false);
  assert.match(missing.error, /`name`.*|`allow_process`/);
  assert.match(missing.error, /`allow_process`/);
  const mistyped = await overlay.invoke('allow_process', { name: 7 });
  assert.match(mistyped.error, /`name` must be a string/);
  assert.deepEqual(await overlay.invoke('get_allowlist'), { ok: true, value: { processes: [] } });

  const refused = await overlay.eval('nudo.hideWindow().then(() => "hidden", (e) => e)');
  assert.match(refused, /not allowed/);
  assert.equal(await goal.eval('nudo.hideWindow().then(() => "hidden", (e) => e)'), 'hidden');
});

test('pages are served from the executable with the fallback rule and stay on the origin', async () => {
  const { goal } = app.pages;
  const text = (path) => goal.eval(`new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open('GET', ${JSON.stringify(path)});
    request.onload = () => resolve(request.responseText);
    request.onerror = () => reject(new Error('cannot load ' + ${JSON.stringify(path)}));
    request.send();
  })`);
  const index = await text('nudo://localhost/index.html');
  const goalPage = await text('nudo://localhost/goal.html');
  assert.notEqual(index, goalPage);
  assert.equal(await text('nudo://localhost/goal'), goalPage);
  assert.equal(await text('nudo://localhost/no/such/page'), index);
  assert.equal(await text('nudo://localhost/'), index);
  assert.match(await text('nudo://localhost/config.js'), /NUDO_CONFIG/);

  await goal.eval('window.open("nudo://localhost/index.html"); location.href = "http://127.0.0.1:9/"; true');
  await sleep(500);
  assert.equal(await goal.eval('location.href'), 'nudo://localhost/goal.html');
  const targets = await (await fetch(`http://127.0.0.1:${app.port}/json/list`)).json();
  assert.equal(targets.filter((t) => t.type === 'page').length, 2, 'no new window opened');
});

test('Alt+Shift+G over a disallowed zenity opens the Ask window with the bare context', async () => {
  zenity = await startZenity();
  await app.pages.goal.eval('window.__recorded = []');
  await app.pages.overlay.eval('window.__recorded = []');
  await key('alt+shift+g');

  const shown = await until('the Ask window', () => goalWindow(app));
  const events = await until('goal-open', async () => {
    const list = await app.pages.goal.recorded();
    return list.length ? list : null;
  });
  await sleep(300);
  assert.deepEqual(await app.pages.goal.recorded(), [{
    event: 'nudo://goal-open',
    payload: { process_name: 'zenity', allowed: false, element: null, has_screenshot: false },
  }]);
  assert.equal(events.length, 1);
  assert.deepEqual(await app.pages.overlay.recorded(), []);

  const screen = await screenSize();
  assert.ok(Math.abs(shown.x + shown.width / 2 - screen.width / 2) <= 20, `centred across: ${shown.x}`);
  assert.ok(Math.abs(shown.y + shown.height / 2 - screen.height / 2) <= 40, `centred down: ${shown.y}`);
  assert.equal(shown.width, 480);
  assert.equal(shown.height, 520);
  await until('the Ask window focused', async () => (await activeWindowPid()) === app.pid);
  assert.deepEqual(await app.pages.goal.invoke('take_screenshot'), { ok: true, value: null });

  // Again: hidden, nothing sent.
  await key('alt+shift+g');
  await until('the Ask window hidden', async () => !(await goalWindow(app)));
  await sleep(300);
  assert.equal((await app.pages.goal.recorded()).length, 1);
});

async function askOverZenity() {
  await until('zenity back in front', async () => (await activeWindowPid()) === zenity.child.pid);
  await app.pages.goal.eval('window.__recorded = []');
  await key('alt+shift+g');
  const [opened] = await until('goal-open', async () => {
    const list = await app.pages.goal.recorded();
    return list.length ? list : null;
  });
  return opened.payload;
}

test('an allowed zenity gets its screenshot once, and closing the window drops it', async () => {
  writeAllowList(home, ['ZENITY']);
  await until('zenity back in front', async () => (await activeWindowPid()) === zenity.child.pid);
  const frame = await frameOf(await sh('xdotool', 'getactivewindow'));
  const context = await askOverZenity();
  assert.equal(context.process_name, 'zenity');
  assert.equal(context.allowed, true);
  assert.equal(context.has_screenshot, true);

  const first = await app.pages.goal.invoke('take_screenshot');
  assert.equal(first.ok, true);
  assert.match(first.value, /^[A-Za-z0-9+/]+=*$/);
  const expected = frame.width > 1400
    ? { width: 1400, height: Math.trunc((frame.height * 1400) / frame.width) }
    : { width: frame.width, height: frame.height };
  assert.deepEqual(jpegSize(first.value), expected);
  assert.deepEqual(await app.pages.goal.invoke('take_screenshot'), { ok: true, value: null });

  // Hide with the shortcut, ask again, then close: the waiting screenshot is gone.
  await key('alt+shift+g');
  await until('the Ask window hidden', async () => !(await goalWindow(app)));
  assert.equal((await askOverZenity()).has_screenshot, true);
  await until('the Ask window focused', async () => (await activeWindowPid()) === app.pid);
  await key('alt+F4');  // the window manager's close
  await until('the Ask window hidden', async () => !(await goalWindow(app)));
  await sleep(300);
  assert.equal(app.child.exitCode, null);
  assert.equal((await app.pages.goal.recorded()).length, 1);
  assert.deepEqual(await app.pages.goal.invoke('take_screenshot'), { ok: true, value: null });
});

test('Alt+Shift+T twice announces resume then pause to every page', async () => {
  for (const page of Object.values(app.pages)) await page.eval('window.__recorded = []');
  const flips = async (page) =>
    (await page.recorded()).filter((e) => e.event === 'nudo://paused-changed');
  await key('alt+shift+t');
  await sleep(150);
  await key('alt+shift+t');
  for (const page of Object.values(app.pages)) {
    await until('two flips', async () => (await flips(page)).length >= 2);
    await sleep(200);
    assert.deepEqual(await flips(page), [
      { event: 'nudo://paused-changed', payload: false },
      { event: 'nudo://paused-changed', payload: true },
    ]);
  }
});

test('a second copy cannot take the shortcuts and exits non-zero with the reason', async () => {
  const second = await App.start({ home: makeHome(), waitReady: false });
  const { code } = await second.exited;
  assert.notEqual(code, 0);
  assert.match(second.stderr,
    /error while running Nudo desktop overlay: the shortcut Alt\+Shift\+G is already taken/);
});
