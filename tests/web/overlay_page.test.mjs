// The overlay page in Chromium with a fake bridge: its two faces, the texts it shows and the
// layout that native placement relies on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './harness.mjs';

const PAGE = fileURLToPath(new URL('../../web/index.html', import.meta.url));

let browser, server, url;
before(async () => {
  server = createServer(async (request, response) => {
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(await readFile(PAGE));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  url = `http://127.0.0.1:${server.address().port}/index.html`;
  browser = await launchBrowser();
});
after(async () => {
  await browser.close();
  server.closeAllConnections();
  await new Promise((resolve) => server.close(resolve));
});

// The page at a window size, with a bridge that keeps every listener and calls nothing else.
async function open(width = 320, height = 110) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addInitScript(() => {
    window.__listeners = {};
    window.__invoked = [];
    window.nudo = {
      listen(event, handler) {
        window.__listeners[event] = handler;
        return Promise.resolve(() => {});
      },
      invoke(command) {
        window.__invoked.push(command);
        return Promise.reject('not here');
      },
      hideWindow() {},
    };
  });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (error) => page.errors.push(error));
  await page.goto(url);
  return page;
}

const emit = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__listeners[e]({ event: e, payload: p }), [event, payload]);
const text = (page, id) => page.locator(`#${id}`).textContent();
const shown = (page, id) => page.locator(`#${id}`).isVisible();
const element = (fields) => ({ name: '', control_type: 'Button', x: 0, y: 0, width: 120, height: 30, text: null, ...fields });

test('before any event the card waits with an em dash and the page only listens', async () => {
  const page = await open();
  assert.equal(await page.title(), 'Nudo overlay');
  assert.equal(await text(page, 'title'), 'Nudo \u00b7 desktop overlay demo');
  assert.equal(await text(page, 'text'), 'Watching \u2014 for a caret. Alt+Shift+T pauses/resumes.');
  assert.equal(await shown(page, 'card'), true);
  assert.equal(await shown(page, 'point'), false);
  assert.deepEqual(await page.evaluate(() => Object.keys(window.__listeners).sort()),
    ['nudo://caret-update', 'nudo://element-update', 'nudo://point-mode-changed']);
  assert.deepEqual(await page.evaluate(() => window.__invoked), []);
  assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
  await page.context().close();
});

test('a caret update names the process, inserted as text', async () => {
  const page = await open();
  await emit(page, 'nudo://caret-update', { x: 1, y: 2, height: 16, process_name: '<b>gedit</b>' });
  assert.equal(await text(page, 'process'), '<b>gedit</b>');
  assert.equal(await page.locator('#process b').count(), 0);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('process')).color),
    'rgb(56, 189, 248)');
  await page.context().close();
});

test('an element update shows the strip with the type and the best label', async () => {
  const cases = [
    [{ name: 'Send', text: 'ignored' }, 'Send'],
    [{ name: '', text: 'typed text' }, 'typed text'],
    [{ name: '', text: null }, '(unnamed)'],
    [{ name: '', text: '' }, '(unnamed)'],
    [{ name: '<img src=x onerror=alert(1)>' }, '<img src=x onerror=alert(1)>'],
  ];
  const page = await open();
  for (const [fields, label] of cases) {
    await emit(page, 'nudo://element-update', element({ control_type: 'Edit', ...fields }));
    assert.equal(await text(page, 'point-name'), label);
    assert.equal(await text(page, 'point-type'), 'Edit');
  }
  assert.equal(await page.locator('#point-name img').count(), 0);
  assert.equal(await shown(page, 'card'), false);
  assert.equal(await shown(page, 'point'), true);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test('the strip takes 26 px and the outline the rest of the window', async () => {
  const page = await open(200, 86);
  await emit(page, 'nudo://element-update', element({ name: 'OK' }));
  const box = (id) => page.locator(`#${id}`).boundingBox();
  assert.deepEqual(await box('point-label'), { x: 0, y: 0, width: 200, height: 26 });
  assert.deepEqual(await box('point-box'), { x: 0, y: 26, width: 200, height: 60 });
  const outline = await page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('point-box'));
    return [s.borderTopWidth, s.borderLeftWidth, s.borderRightWidth, s.borderBottomWidth, s.borderLeftColor];
  });
  assert.deepEqual(outline, ['0px', '2px', '2px', '2px', 'rgb(56, 189, 248)']);
  await page.context().close();
});

test('a long name stays on one line and ends in an ellipsis', async () => {
  const page = await open(160, 60);
  await emit(page, 'nudo://element-update', element({ name: 'A very long element name '.repeat(6) }));
  const name = page.locator('#point-name');
  const { height } = await name.boundingBox();
  assert.ok(height < 20, `one line, ${height} px high`);
  assert.equal(await name.evaluate((el) => getComputedStyle(el).textOverflow), 'ellipsis');
  assert.ok(await name.evaluate((el) => el.scrollWidth > el.clientWidth), 'the name is cut');
  await page.context().close();
});

test('point mode switched off shows the card at once with the last process; on waits', async () => {
  const page = await open();
  await emit(page, 'nudo://caret-update', { x: 1, y: 2, height: 16, process_name: 'zenity' });
  await emit(page, 'nudo://point-mode-changed', true);
  assert.equal(await shown(page, 'card'), true);
  await emit(page, 'nudo://element-update', element({ name: 'OK' }));
  assert.equal(await shown(page, 'point'), true);
  await emit(page, 'nudo://point-mode-changed', false);
  assert.equal(await shown(page, 'card'), true);
  assert.equal(await shown(page, 'point'), false);
  assert.equal(await text(page, 'process'), 'zenity');
  await page.context().close();
});
