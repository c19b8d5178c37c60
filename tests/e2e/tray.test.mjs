// The tray menu: left and right click open the same two items; quit ends with status 0, and what
// the Ask page stored survives the restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { App, key, makeHome, removeHome, sh, sleep, until } from './harness.mjs';

async function chooseFromTrayMenu(app, button, downPresses) {
  const icon = await until('the tray icon', () => app.trayIcon());
  await sh('xdotool', 'mousemove', String(icon.x + icon.width / 2), String(icon.y + icon.height / 2));
  await sh('xdotool', 'click', String(button));
  await sleep(400);  // the menu opens at the pointer
  for (let i = 0; i < downPresses; i++) await key('Down');
  await key('Return');
}

test('the first item asks, the second quits with status 0; local storage survives', async () => {
  const home = makeHome();
  let app;
  try {
    app = await App.start({ home });
    await app.pages.goal.record(['nudo://goal-open']);
    await app.pages.goal.eval('localStorage.setItem("kept", "yes"); true');

    await chooseFromTrayMenu(app, 1, 1);  // left click, first item
    await until('goal-open from the menu', async () => (await app.pages.goal.recorded()).length === 1);
    await key('alt+shift+g');  // hide it again
    await sleep(300);

    await chooseFromTrayMenu(app, 3, 2);  // right click, second item
    const { code } = await app.exited;
    assert.equal(code, 0);

    app = await App.start({ home });
    assert.equal(await app.pages.goal.eval('localStorage.getItem("kept")'), 'yes');
  } finally {
    await app?.stop();
    removeHome(home);
  }
});
