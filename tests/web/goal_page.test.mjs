// The Ask window page without sign-in: message display, context bar, screenshot box, keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPageServer, startFakeBackend, launchBrowser, openPage, closePage, emitGoalOpen, bridgeState,
  callsOf, ask, lastBubble,
} from './harness.mjs';

let browser, pages, backend, url;
before(async () => {
  [browser, pages, backend] = await Promise.all([launchBrowser(), startPageServer(), startFakeBackend()]);
  url = pages.pageUrl({ apiUrl: backend.url, supabaseUrl: '', supabaseAnonKey: '', devApiUrl: '' });
});
after(async () => Promise.all([browser.close(), pages.close(), backend.close()]));

// A bubble as a list of its parts: ['pre', text] for code, and for prose a list of plain
// strings and ['b', text] for bold runs.
const bubbleParts = (bubble) => bubble.evaluate((el) => [...el.childNodes].map((node) => (node.nodeName === 'PRE'
  ? ['pre', node.textContent]
  : [...node.childNodes].map((c) => (c.nodeType === Node.TEXT_NODE ? c.textContent : [c.nodeName.toLowerCase(), c.textContent])))));

const allowed = (element, extra = {}) => ({ process_name: 'thunderbird', allowed: true, element, has_screenshot: false, ...extra });
const field = (name, text) => ({ name, control_type: 'Edit', x: 10, y: 20, width: 300, height: 24, text });

test('replies are shown with code blocks and bold runs, and markup stays text', async () => {
  const cases = [
    ['Click Save.\n```bash\nls -la\n```', [['Click Save.\n'], ['pre', 'ls -la']]],
    ['Run it ```sh the rest is dropped\necho hi\n```\nDone', [['Run it '], ['pre', 'echo hi'], ['Done']]],
    ['**Open** `File`', [[['strong', 'Open'], ' File']]],
    ['a `b` **`c`** d**', [['a b ', ['strong', '`c`'], ' d**']]],
    ['**not\nbold**', [['**not\nbold**']]],
    ['```\n```', [['pre', '']]],
    ['```js\nx()\n```\n   \n', [['pre', 'x()']]],
    ['<img src=x onerror="window.hacked=1"> & <b>no</b>', [['<img src=x onerror="window.hacked=1"> & <b>no</b>']]],
  ];
  const page = await openPage(browser, url);
  for (const [suggestion, expected] of cases) {
    backend.reply = () => ({ body: { suggestion } });
    await ask(page, 'show me');
    assert.deepEqual(await bubbleParts(lastBubble(page)), expected, JSON.stringify(suggestion));
    assert.equal(await lastBubble(page).getAttribute('class'), 'msg assistant');
  }
  assert.equal(await page.evaluate(() => window.hacked), undefined);
  assert.equal(await page.locator('#log img').count(), 0);
  await closePage(page);
});

test('the context bar describes what Nudo saw and offers to allow the app', async () => {
  const page = await openPage(browser, url);
  const bar = page.locator('#context');
  assert.equal(await bar.textContent(), 'Press Alt+Shift+G while another app is in front and Nudo will see where you are.');
  const cases = [
    [allowed(field('Subject', 'héllo 😀')), 'Looking at thunderbird · focused: Edit "Subject" · 8 characters of text read'],
    [allowed(field('', null)), 'Looking at thunderbird · focused: Edit'],
    [allowed(field('To', '')), 'Looking at thunderbird · focused: Edit "To"'],
    [allowed(null), 'Looking at thunderbird · no focused field found.'],
    [{ process_name: '<i>x&"y</i>', allowed: false, element: null, has_screenshot: false },
      'Nudo isn\'t allowed to look inside <i>x&"y</i>. You can still ask, and it will answer from your words alone.Allow <i>x&"y</i>'],
  ];
  for (const [context, text] of cases) {
    await emitGoalOpen(page, context);
    assert.equal(await bar.textContent(), text);
    assert.deepEqual(await bar.locator('b').allTextContents(), [context.process_name]);
  }
  assert.equal(await bar.locator('i').count(), 0);

  await page.evaluate(() => { window.__nudo.allowFails = true; });
  await bar.locator('button').click();
  await page.waitForFunction(() => window.__nudo.calls.some((c) => c.command === 'allow_process'));
  assert.equal(await bar.locator('button').textContent(), 'Allow <i>x&"y</i>', 'a failed allow leaves the bar');

  await page.evaluate(() => { window.__nudo.allowFails = false; });
  await bar.locator('button').click();
  await page.waitForFunction(() => document.querySelector('#context').textContent.startsWith('Allowed.'));
  assert.equal(await bar.textContent(), 'Allowed. Click back into <i>x&"y</i> and press Alt+Shift+G again.');
  assert.deepEqual((await callsOf(page, 'allow_process')).map((c) => c.args), [{ name: '<i>x&"y</i>' }, { name: '<i>x&"y</i>' }]);

  // The context is unchanged: the app still counts as not allowed, so no field goes out.
  await ask(page, 'hello');
  assert.deepEqual(backend.suggests().at(-1).json,
    { messages: [{ role: 'user', content: 'hello' }], appName: '<i>x&"y</i>', fieldName: '', fieldType: '', fieldText: '' });
  await closePage(page);
});

test('switching apps adds a note only while a conversation is going on', async () => {
  backend.reply = () => ({ body: { suggestion: 'ok' } });
  const page = await openPage(browser, url);
  const notes = () => page.locator('#log .note').allTextContents();
  const empty = "Tell me what you're trying to do.\nFor example: \"reply to this email and decline politely\" or \"get a file back from the Recycle Bin\".";
  assert.equal(await page.locator('#log .empty').textContent(), empty);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'input');

  await emitGoalOpen(page, allowed(null, { process_name: 'gedit' }));
  await ask(page, 'first');
  assert.equal(await page.locator('#log .empty').count(), 0);
  await emitGoalOpen(page, allowed(null, { process_name: 'gedit' }));
  await emitGoalOpen(page, allowed(null, { process_name: 'firefox' }));
  assert.deepEqual(await notes(), ['Now looking at firefox']);

  await page.fill('#input', 'kept');
  await page.click('#new-chat');
  assert.equal(await page.locator('#log').textContent(), empty);
  assert.equal(await page.inputValue('#input'), 'kept');
  await emitGoalOpen(page, allowed(null, { process_name: 'gedit' }));
  assert.deepEqual(await notes(), []);
  await ask(page, 'second');
  assert.deepEqual(backend.suggests().at(-1).json.messages, [{ role: 'user', content: 'second' }]);
  await closePage(page);
});

test('the screenshot goes out only when ticked, and only once', async () => {
  backend.reply = () => ({ status: 500, body: { error: 'model down' } });
  const cases = [
    { held: 'SlBFRw==', tick: true, expect: { data: 'SlBFRw==', mime: 'image/jpeg' } },
    { held: null, tick: true, expect: undefined },
    { held: 'SlBFRw==', tick: false, expect: undefined },
  ];
  for (const { held, tick, expect } of cases) {
    const page = await openPage(browser, url, { bridge: { screenshot: held } });
    const row = page.locator('#shot-row');
    assert.equal(await row.isVisible(), false);
    await emitGoalOpen(page, allowed(field('Body', 'x'), { has_screenshot: true }));
    assert.equal(await row.isVisible(), true);
    assert.equal(await row.textContent(), 'Include a screenshot of this window with my next message (only sent if ticked)');
    if (tick) await page.check('#shot');
    await ask(page, 'what now');
    assert.deepEqual(backend.suggests().at(-1).json.screenshot, expect);
    assert.equal((await callsOf(page, 'take_screenshot')).length, tick ? 1 : 0);
    assert.equal(await row.isVisible(), !tick);
    assert.equal(await lastBubble(page).textContent(), 'model down');

    // Resending after the failure carries no screenshot.
    await ask(page, 'what now');
    assert.equal(backend.suggests().at(-1).json.screenshot, undefined);
    await emitGoalOpen(page, allowed(null, { has_screenshot: true }));
    assert.equal(await page.isChecked('#shot'), false);
    await closePage(page);
  }
});

test('Escape anywhere drops the screenshot and hides the window', async () => {
  const page = await openPage(browser, url, { bridge: { screenshot: 'SlBFRw==' } });
  for (const target of ['#input', '#shot', 'body']) {
    await emitGoalOpen(page, allowed(null, { has_screenshot: true }));
    await page.locator(target).focus();
    await page.keyboard.press('Escape');
  }
  const state = await bridgeState(page);
  assert.equal(state.hidden, 3);
  assert.equal(state.calls.filter((c) => c.command === 'clear_screenshot').length, 3);
  assert.equal(state.screenshot, null);
  await closePage(page);
});

test('Enter sends, Shift+Enter breaks the line, and the text area grows to its limit', async () => {
  backend.reply = (r) => ({ body: { suggestion: `got ${r.json.messages.at(-1).content.length}` } });
  const page = await openPage(browser, url);
  const height = () => page.locator('#input').evaluate((el) => el.getBoundingClientRect().height);
  assert.equal(await height(), 44);
  await page.type('#input', 'line one');
  await page.keyboard.press('Shift+Enter');
  await page.type('#input', 'line two');
  assert.equal(await page.inputValue('#input'), 'line one\nline two');
  assert.ok(await height() > 44);
  for (let i = 0; i < 8; i++) await page.keyboard.press('Shift+Enter');
  assert.equal(await height(), 140);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('.msg.assistant:not(.pending)').length === 1);
  assert.equal(await page.inputValue('#input'), '');
  assert.equal(await height(), 44);
  assert.equal(await page.locator('.msg.user').textContent(), 'line one\nline two');

  // Only white space: nothing is sent.
  await page.fill('#input', '  \n ');
  await page.press('#input', 'Enter');
  await page.click('#send');
  assert.equal(backend.suggests().at(-1).json.messages.at(-1).content, 'line one\nline two');
  assert.equal(await page.locator('.msg.user').count(), 1);
  await closePage(page);
});
