// The page's backend client: request shape, base address, failures and the development retry.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPageServer, startFakeBackend, startFakeAuth, launchBrowser, openPage, closePage, emitGoalOpen,
  ask, lastBubble, closedPort, sessionFor,
} from './harness.mjs';

const NETWORK_TEXT = "Nudo can't reach its server right now. Check that you're connected to the internet, then press Send again. (The first message after a quiet spell can take up to a minute.)";

let browser, pages, backend, devBackend;
before(async () => {
  [browser, pages, backend, devBackend] = await Promise.all([launchBrowser(), startPageServer(), startFakeBackend(), startFakeBackend()]);
});
after(async () => Promise.all([browser.close(), pages.close(), backend.close(), devBackend.close()]));

const config = (extra) => ({ apiUrl: backend.url, supabaseUrl: '', supabaseAnonKey: '', devApiUrl: '', ...extra });

test('sends the last 20 turns with the context, keys in order', async () => {
  backend.reply = (r) => ({ body: { suggestion: `answer ${r.json.messages.length}` } });
  const page = await openPage(browser, pages.pageUrl(config()));
  await emitGoalOpen(page, { process_name: 'thunderbird', allowed: true, has_screenshot: false,
    element: { name: 'Subject', control_type: 'Edit', x: 0, y: 0, width: 9, height: 9, text: 'Re: lunch' } });
  for (let turn = 1; turn <= 15; turn++) await ask(page, `question ${turn}`);
  await ask(page, 'question 16');

  const body = backend.suggests().at(-1);
  assert.equal(body.method, 'POST');
  assert.equal(body.headers['content-type'], 'application/json');
  assert.equal(body.headers.authorization, undefined);
  assert.deepEqual(Object.keys(body.json), ['messages', 'appName', 'fieldName', 'fieldType', 'fieldText']);
  assert.equal(body.json.messages.length, 20);
  assert.deepEqual(body.json.messages.slice(0, 2), [{ role: 'assistant', content: 'answer 11' }, { role: 'user', content: 'question 7' }]);
  assert.deepEqual(body.json.messages.at(-1), { role: 'user', content: 'question 16' });
  assert.deepEqual([body.json.appName, body.json.fieldName, body.json.fieldType, body.json.fieldText],
    ['thunderbird', 'Subject', 'Edit', 'Re: lunch']);
  assert.equal(await lastBubble(page).textContent(), 'answer 20');
  await closePage(page);
});

test('Enter while a reply is pending leaves the typed text alone', async () => {
  let release;
  backend.hold = new Promise((resolve) => { release = resolve; });
  backend.reply = () => ({ body: { suggestion: 'done' } });
  const page = await openPage(browser, pages.pageUrl(config()));
  const before = backend.suggests().length;
  await page.fill('#input', 'first');
  await page.press('#input', 'Enter');
  await page.waitForFunction(() => document.querySelector('.msg.pending')?.textContent === 'Thinking...');
  assert.equal(await page.isDisabled('#send'), true);
  await page.fill('#input', 'second');
  await page.press('#input', 'Enter');
  await page.click('#send', { force: true });
  assert.equal(await page.inputValue('#input'), 'second');
  release();
  backend.hold = null;
  await page.waitForFunction(() => !document.querySelector('#send').disabled);
  assert.equal(backend.suggests().length, before + 1);
  assert.deepEqual(await page.locator('.msg').allTextContents(), ['first', 'done']);
  assert.equal(await page.inputValue('#input'), 'second');
  await closePage(page);
});

test('failed replies become error bubbles and the question can be sent again', async () => {
  const cases = [
    [{ status: 401, body: { error: 'token missing' } }, 'token missing'],
    [{ status: 401, body: {} }, 'The backend returned an error (401).'],
    [{ status: 500, body: '<html><body><h1>500 Internal Server Error</h1></body></html>', type: 'text/html' }, 'The backend returned an error (500).'],
    [{ status: 429, body: { error: { message: 'slow down' } } }, 'The backend returned an error (429).'],
    [{ status: 503, body: '["busy"]' }, 'The backend returned an error (503).'],
    [{ status: 200, body: { answer: 'wrong key' } }, 'The backend sent a reply without a suggestion.'],
  ];
  const page = await openPage(browser, pages.pageUrl(config()));
  backend.reply = () => ({ body: { suggestion: 'fine' } });
  await ask(page, 'warm up');
  for (const [reply, text] of cases) {
    backend.reply = () => reply;
    await ask(page, 'try');
    assert.equal(await lastBubble(page).textContent(), text);
    assert.equal(await lastBubble(page).getAttribute('class'), 'msg assistant error');
  }
  backend.reply = () => ({ body: { suggestion: 'fine' } });
  await ask(page, 'again');
  assert.deepEqual(backend.suggests().at(-1).json.messages.map((m) => m.content), ['warm up', 'fine', 'again']);
  assert.equal(await page.locator('.msg.user').count(), 2 + cases.length);
  await closePage(page);
});

test('an unreachable loopback backend is a network failure without a retry', async () => {
  const port = await closedPort();
  const cases = [
    { name: 'settings', cfg: config({ apiUrl: `http://127.0.0.1:${port}`, devApiUrl: devBackend.url }) },
    { name: 'override with a slash', cfg: config({ apiUrl: 'https://api.invalid', devApiUrl: devBackend.url }), override: `http://localhost:${port}/` },
  ];
  for (const { name, cfg, override } of cases) {
    const page = await openPage(browser, pages.pageUrl(cfg), { bridge: { apiOverride: override } });
    await ask(page, 'anyone there?');
    assert.equal(await lastBubble(page).textContent(), NETWORK_TEXT, name);
    assert.equal(devBackend.suggests().length, 0, name);
    await closePage(page);
  }
});

test('the local override wins and loses its trailing slash', async () => {
  const page = await openPage(browser, pages.pageUrl(config({ apiUrl: 'https://api.invalid' })), { bridge: { apiOverride: `${backend.url}/` } });
  backend.reply = () => ({ body: { suggestion: 'here' } });
  await ask(page, 'ping');
  assert.equal(backend.suggests().at(-1).path, '/suggest');
  assert.equal(await lastBubble(page).textContent(), 'here');
  await closePage(page);
});

test('without settings the page talks to the local backend with sign-in off', async () => {
  for (const script of ['', 'var NUDO_CONFIG = null;', 'var NUDO_CONFIG = {apiUrl: 42, supabaseUrl: "x"};']) {
    const page = await openPage(browser, pages.pageUrl(script));
    const seen = [];
    // Answered inside the browser: nothing needs to listen on the fixed port.
    await page.route('http://127.0.0.1:8787/**', (route) => {
      seen.push([route.request().method(), route.request().url()]);
      route.fulfill({ status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': '*' },
        body: JSON.stringify({ suggestion: 'local' }) });
    });
    await ask(page, 'hi');
    assert.deepEqual(seen.at(-1), ['POST', 'http://127.0.0.1:8787/suggest'], script);
    assert.equal(await lastBubble(page).textContent(), 'local', script);
    assert.equal(await page.locator('#auth').isVisible(), false, script);
    await closePage(page);
  }
});

test('a remote backend that cannot be reached is retried once on the development one, without the token', async () => {
  const auth = await startFakeAuth('anon');
  const now = Date.UTC(2026, 0, 1);
  // 127.0.0.2 is not the loopback host of the address rule, so the retry applies.
  const remote = `http://127.0.0.2:${await closedPort()}`;
  const cfg = { apiUrl: remote, supabaseUrl: auth.url, supabaseAnonKey: 'anon', devApiUrl: `${devBackend.url}/` };
  const page = await openPage(browser, pages.pageUrl(cfg), { now, bridge: { session: sessionFor('me@example.com', { now }) } });
  devBackend.reply = () => ({ body: { suggestion: 'from the dev backend' } });
  await ask(page, 'hello');
  const retry = devBackend.suggests().at(-1);
  assert.equal(retry.path, '/suggest');
  assert.equal(retry.headers.authorization, undefined);
  assert.deepEqual(retry.json.messages, [{ role: 'user', content: 'hello' }]);
  assert.equal(await lastBubble(page).textContent(), 'from the dev backend');

  await devBackend.close();
  await ask(page, 'and again');
  assert.equal(await lastBubble(page).textContent(), NETWORK_TEXT);
  await closePage(page);
  await auth.close();
});
