// The overlay end to end: the real app follows the caret of an allow-listed zenity, outlines the
// element under the pointer in point mode, and hides when paused or not allowed. Geometry is read
// from the X server, texts from the overlay page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  App, key, makeHome, removeHome, sh, sleep, startZenity, until, windowInfo, writeAllowList,
} from './harness.mjs';

let home;
let app;
let zenity;
let overlayId;

// The overlay is the app's "Nudo" window that is not the tray icon, which is the only one mapped
// while the app is paused.
async function findOverlay() {
  const ids = await sh('xdotool', 'search', '--all', '--pid', String(app.pid), '--name', '^Nudo$');
  const hidden = [];
  for (const id of ids.split('\n').filter(Boolean)) {
    if (!(await windowInfo(id)).viewable) hidden.push(id);
  }
  assert.equal(hidden.length, 1, `one hidden Nudo window, not ${hidden.length}`);
  return hidden[0];
}

const overlay = () => windowInfo(overlayId);
const shownOverlay = async () => {
  const info = await overlay();
  return info.viewable ? info : null;
};
const hiddenOverlay = async () => !(await overlay()).viewable;

const pageText = (id) => app.pages.overlay.eval(`document.getElementById(${JSON.stringify(id)}).textContent`);
const pointing = () => app.pages.overlay.eval("document.body.classList.contains('pointing')");

// The latest event of that name the overlay page received since the last clearing.
async function latest(name) {
  const list = await app.pages.overlay.recorded();
  return list.filter((e) => e.event === name).at(-1)?.payload ?? null;
}
const clearRecorded = () => app.pages.overlay.eval('window.__recorded = []; true');

before(async () => {
  home = makeHome({ allow: ['zenity'] });
  app = await App.start({ home });
  await app.pages.overlay.record(['nudo://caret-update', 'nudo://element-update']);
  overlayId = await findOverlay();
  zenity = await startZenity('Overlay');
});

after(async () => {
  await zenity?.stop();
  await app?.stop();
  if (home) removeHome(home);
});

test('paused at start: the overlay stays hidden and nothing is sent', async () => {
  await sleep(600);
  assert.equal(await hiddenOverlay(), true);
  assert.deepEqual(await app.pages.overlay.recorded(), []);
  assert.equal(await pageText('text'), 'Watching \u2014 for a caret. Alt+Shift+T pauses/resumes.');
});

test('resumed, the overlay sits 8 px below the caret of the allowed application', async () => {
  await sh('xdotool', 'type', '--delay', '20', 'hello');
  await key('alt+shift+t');
  const shown = await until('the overlay shown', shownOverlay);
  const caret = await until('a caret update', () => latest('nudo://caret-update'));
  assert.equal(caret.process_name, 'zenity');
  assert.ok(caret.height >= 16, `caret height ${caret.height}`);

  const front = await windowInfo(await sh('xdotool', 'getactivewindow'));
  assert.ok(caret.x > front.x && caret.x < front.x + front.width, 'the caret lies in zenity');
  assert.ok(caret.y > front.y && caret.y < front.y + front.height, 'the caret lies in zenity');

  // The caret does not move while nobody types: the window is where the latest update says.
  const settled = await until('the overlay at the caret', async () => {
    const now = await latest('nudo://caret-update');
    const info = await overlay();
    return info.x === now.x && info.y === now.y + now.height + 8 ? info : null;
  }, { timeout: 5000 });
  assert.ok(settled.viewable);
  assert.equal(shown.viewable, true);
  assert.equal(await pageText('process'), 'zenity');
  assert.equal(await pointing(), false);

  // Typing moves the caret to the right, and the overlay with it.
  await sh('xdotool', 'type', '--delay', '20', ' world');
  await until('the overlay following the caret', async () => {
    const info = await overlay();
    return info.viewable && info.x > settled.x;
  }, { timeout: 5000 });
});

test('the focused_field and element_at_cursor commands read zenity for real', async () => {
  const { value: field } = await app.pages.overlay.invoke('focused_field', {});
  assert.equal(field.control_type, 'Edit');
  assert.equal(field.text, 'hello world');
  const front = await windowInfo(await sh('xdotool', 'getactivewindow'));
  assert.ok(field.x >= front.x && field.x + field.width <= front.x + front.width, 'the entry lies in zenity');

  await sh('xdotool', 'mousemove', String(field.x + 4), String(field.y + Math.floor(field.height / 2)));
  assert.deepEqual(await app.pages.overlay.invoke('element_at_cursor', {}), { ok: true, value: field });
});

// Sweeps the pointer along the bottom right of zenity's dialog, where its buttons sit, until
// point mode reports a button under it.
async function pointAtButton() {
  const front = await windowInfo(await sh('xdotool', 'getactivewindow'));
  for (let dx = 30; dx < front.width; dx += 20) {
    await sh('xdotool', 'mousemove', String(front.x + front.width - dx), String(front.y + front.height - 24));
    const element = await until('an element update', () => latest('nudo://element-update'), { timeout: 2000 })
      .catch(() => null);
    await clearRecorded();
    if (element?.control_type === 'Button') return element;
  }
  return null;
}

const overlayAround = (element) => until('the overlay around the element', async () => {
  const info = await overlay();
  return info.viewable && info.x === element.x && info.y === element.y - 26 ? info : null;
}, { timeout: 5000 });

test('point mode outlines the button under the pointer with its word and name', async () => {
  await key('alt+shift+p');
  await clearRecorded();
  const button = await pointAtButton();
  assert.ok(button, 'a button found under the pointer');
  assert.ok(['OK', 'Cancel'].includes(button.name), `button ${button.name}`);

  const outline = await overlayAround(button);
  assert.equal(outline.width, button.width);
  assert.equal(outline.height, button.height + 26);
  await until('the strip', async () => (await pointing()) && (await pageText('point-name')) === button.name);
  assert.equal(await pageText('point-type'), 'Button');

  // Back to caret mode: the card returns at once.
  await key('alt+shift+p');
  await until('the card again', async () => !(await pointing()));
});

test('an edit of the allow-list applies on the next tick', async () => {
  await until('the overlay shown', shownOverlay);
  writeAllowList(home, ['gedit']);
  await until('the overlay hidden once zenity is not allowed', hiddenOverlay, { timeout: 3000 });
  await sleep(500);
  assert.equal(await hiddenOverlay(), true);
  writeAllowList(home, ['ZENITY']);
  await until('the overlay shown again', shownOverlay, { timeout: 3000 });
});

test('paused again, the overlay hides and the updates stop', async () => {
  await key('alt+shift+t');
  await until('the overlay hidden', hiddenOverlay, { timeout: 3000 });
  await sleep(300);
  await clearRecorded();
  await sleep(800);
  assert.deepEqual(await app.pages.overlay.recorded(), []);
  assert.equal(await hiddenOverlay(), true);
});

test('a click on the outlined button goes through the overlay to zenity', async () => {
  await key('alt+shift+t');
  await key('alt+shift+p');
  await clearRecorded();
  const button = await pointAtButton();
  assert.ok(button, 'a button found under the pointer');
  await overlayAround(button);
  const exited = new Promise((resolve) => zenity.child.once('exit', resolve));
  await sh('xdotool', 'mousemove', String(button.x + Math.floor(button.width / 2)),
    String(button.y + Math.floor(button.height / 2)), 'click', '1');
  await Promise.race([exited, sleep(5000)]);
  assert.notEqual(zenity.child.exitCode, null, 'zenity got the click and closed');
});
