// Sign-in, the session record in the native credential store, renewal, sign-out and account deletion.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  startPageServer, startFakeBackend, startFakeAuth, launchBrowser, openPage, closePage, emitGoalOpen,
  bridgeState, callsOf, ask, lastBubble, closedPort, sessionFor,
} from './harness.mjs';

const ANON_KEY = 'eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.public';
const NOW = Date.UTC(2026, 4, 1, 12, 0, 0);
const NOW_S = NOW / 1000;

let browser, pages, backend, auth, url;
before(async () => {
  [browser, pages, backend, auth] = await Promise.all([launchBrowser(), startPageServer(), startFakeBackend(), startFakeAuth(ANON_KEY)]);
  url = pages.pageUrl({ apiUrl: backend.url, supabaseUrl: `${auth.url}/`, supabaseAnonKey: ANON_KEY, devApiUrl: '' });
});
after(async () => Promise.all([browser.close(), pages.close(), backend.close(), auth.close()]));
beforeEach(() => {
  auth.requests.length = 0;
  backend.requests.length = 0;
  Object.assign(auth, { requireConfirmation: false, includeExpiresIn: true, includeUserEmail: true });
  auth.users.set('ann@example.com', { password: 'secret', confirmed: true });
  backend.reply = (r) => ({ body: { suggestion: `hi ${r.headers.authorization ?? 'nobody'}` } });
});

const open = (options = {}) => openPage(browser, url, { now: NOW, ...options });
const panel = (page) => page.locator('#auth');
const message = async (page) => [await page.textContent('#auth-msg'), await page.getAttribute('#auth-msg', 'class') ?? ''];
const storedRecord = async (page) => JSON.parse((await bridgeState(page)).session);
const waitForMessage = (page, text) => page.waitForFunction((t) => document.querySelector('#auth-msg').textContent === t, text);
const accountStrip = (page) => page.locator('#account').evaluate((el) => [...el.children].map((c) => c.textContent));

const waitSignedIn = (page) => page.waitForFunction(() =>
  document.querySelector('#account').children.length === 3 && !document.querySelector('#auth.show'));

async function signIn(page, email, password, button = '#auth-signin') {
  await page.fill('#auth-email', email);
  await page.fill('#auth-password', password);
  await page.click(button);
}

test('the panel shows when nobody is signed in, and signing in keeps the record in the native store', async () => {
  const cases = [
    { name: 'full reply', expiresIn: true, userEmail: true, typed: '  ann@example.com ', email: 'ann@example.com', expiresAt: NOW_S + 3600 },
    { name: 'no expires_in', expiresIn: false, userEmail: true, typed: 'ann@example.com', email: 'ann@example.com', expiresAt: NOW_S + 3600 },
    { name: 'no user email', expiresIn: true, userEmail: false, typed: 'ann@example.com', email: 'ann@example.com', expiresAt: NOW_S + 3600 },
  ];
  for (const c of cases) {
    Object.assign(auth, { includeExpiresIn: c.expiresIn, includeUserEmail: c.userEmail });
    const page = await open();
    await page.waitForSelector('#auth.show');
    assert.equal(await page.textContent('#auth b'), 'Sign in to Ask Nudo');
    assert.deepEqual(await accountStrip(page), []);
    await signIn(page, c.typed, 'secret');
    await waitSignedIn(page);

    const record = await storedRecord(page);
    assert.deepEqual(Object.keys(record), ['access_token', 'refresh_token', 'expires_at', 'email'], c.name);
    assert.equal(record.expires_at, c.expiresAt, c.name);
    assert.equal(record.email, c.email, c.name);
    assert.equal(await page.evaluate(() => localStorage.getItem('nudoSession')), null);
    assert.deepEqual(await accountStrip(page), ['ann@example.com', 'Sign out', 'Delete account']);
    assert.equal(await page.inputValue('#auth-password'), '');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'input');

    const request = auth.requests.at(-1);
    assert.equal(request.path, '/auth/v1/token?grant_type=password');
    assert.equal(request.headers.apikey, ANON_KEY);
    assert.deepEqual(request.body, { email: 'ann@example.com', password: 'secret' });

    await ask(page, 'hello');
    assert.equal(await lastBubble(page).textContent(), `hi Bearer ${record.access_token}`);
    await closePage(page);
  }
});

test('sign-in input is checked before anything is sent', async () => {
  const page = await open();
  const cases = [
    ['   ', 'secret', false],
    ['ann@example.com', '12345', false],
    ['ann@example.com', '😀😀😀', true],
  ];
  for (const [email, password, sent] of cases) {
    const before = auth.requests.length;
    await signIn(page, email, password);
    if (sent) await page.waitForFunction(() => document.querySelector('#auth-msg').textContent !== 'Please wait...');
    assert.equal(auth.requests.length, before + (sent ? 1 : 0), `${email}/${password}`);
    if (!sent) assert.deepEqual(await message(page), ['Enter your email and a password of at least 6 characters.', '']);
  }
  // The six-unit password reached the service and was refused with its own message.
  assert.deepEqual(await message(page), ['Invalid login credentials', '']);
  await closePage(page);
});

test('Enter in the password field signs in, in the address field it does nothing', async () => {
  const page = await open();
  await page.fill('#auth-email', 'ann@example.com');
  await page.fill('#auth-password', 'secret');
  await page.press('#auth-email', 'Enter');
  assert.equal(auth.requests.length, 0);
  await page.press('#auth-password', 'Enter');
  await waitSignedIn(page);
  await closePage(page);
});

test('auth failures and the confirmation step are shown in the panel', async () => {
  const cases = [
    { button: '#auth-signup', email: 'new@example.com', confirm: true, text: 'Check your email and click the confirmation link, then sign in.', cls: 'info' },
    { button: '#auth-signin', email: 'new@example.com', text: 'Email not confirmed', cls: '' },
    { button: '#auth-signup', email: 'ann@example.com', text: 'User already registered', cls: '' },
    { button: '#auth-signin', email: 'nobody@example.com', text: 'Invalid login credentials', cls: '' },
  ];
  const page = await open();
  auth.users.delete('new@example.com');
  for (const c of cases) {
    auth.requireConfirmation = c.confirm ?? false;
    await signIn(page, c.email, 'secret', c.button);
    await waitForMessage(page, c.text);
    assert.deepEqual(await message(page), [c.text, c.cls]);
    assert.equal(await panel(page).isVisible(), true);
  }
  assert.equal(auth.requests[0].path, '/auth/v1/signup');
  assert.equal((await callsOf(page, 'store_session')).length, 0);
  assert.deepEqual(await accountStrip(page), []);
  await closePage(page);

  // An auth service that cannot be reached: the browser's own text.
  const offline = await openPage(browser, pages.pageUrl({ apiUrl: backend.url, supabaseUrl: `http://127.0.0.1:${await closedPort()}`, supabaseAnonKey: ANON_KEY }));
  await signIn(offline, 'ann@example.com', 'secret');
  await waitForMessage(offline, 'Failed to fetch');
  await closePage(offline);
});

test('a token is renewed when less than 60 seconds are left', async () => {
  const cases = [
    { left: 59, renewed: true },
    { left: 60, renewed: false },
    { left: -5000, renewed: true },
  ];
  for (const { left, renewed } of cases) {
    auth.refreshTokens.set('stored-refresh', 'ann@example.com');
    const page = await open({ bridge: { session: sessionFor('ann@example.com', { now: NOW, expiresIn: left }) } });
    await ask(page, 'hello');
    const refreshes = auth.requests.filter((r) => r.path === '/auth/v1/token?grant_type=refresh_token');
    assert.equal(refreshes.length, renewed ? 1 : 0, `${left}`);
    const token = backend.suggests().at(-1).headers.authorization;
    if (renewed) {
      assert.deepEqual(refreshes[0].body, { refresh_token: 'stored-refresh' });
      const record = await storedRecord(page);
      assert.equal(token, `Bearer ${record.access_token}`);
      assert.equal(record.expires_at, NOW_S + 3600);
      assert.equal(record.email, 'ann@example.com');
    } else {
      assert.equal(token, 'Bearer stored-access');
    }
    auth.requests.length = 0;
    await closePage(page);
  }
});

test('a refused renewal or a 401 signs out and puts the question back', async () => {
  const cases = [
    { name: 'renewal refused', expiresIn: 10, reply: null, text: 'Sign in to continue.', backendCalls: 0 },
    { name: '401 with a message', expiresIn: 3600, reply: { status: 401, body: { error: 'Your session has ended.' } }, text: 'Your session has ended.', backendCalls: 1 },
    { name: '401 without one', expiresIn: 3600, reply: { status: 401, body: 'Unauthorized', type: 'text/plain' }, text: 'Sign in to continue.', backendCalls: 1 },
  ];
  for (const c of cases) {
    backend.requests.length = 0;
    if (c.reply) backend.reply = () => c.reply;
    const page = await open({ bridge: { session: sessionFor('ann@example.com', { now: NOW, expiresIn: c.expiresIn, refresh: 'revoked' }) } });
    await waitSignedIn(page);
    await ask(page, 'keep me');
    assert.equal(backend.suggests().length, c.backendCalls, c.name);
    assert.deepEqual(await message(page), [c.text, ''], c.name);
    assert.equal(await page.inputValue('#input'), 'keep me', c.name);
    assert.equal(await page.locator('.msg').count(), 0, c.name);
    assert.equal((await bridgeState(page)).session, null, c.name);
    assert.deepEqual(await accountStrip(page), [], c.name);

    // After signing in, the same question goes out once with just itself in the history.
    backend.reply = () => ({ body: { suggestion: 'welcome back' } });
    await signIn(page, 'ann@example.com', 'secret');
    await waitSignedIn(page);
    await ask(page, await page.inputValue('#input'));
    assert.deepEqual(backend.suggests().at(-1).json.messages, [{ role: 'user', content: 'keep me' }]);
    await closePage(page);
  }
});

test('sign-out forgets the session without asking the auth service', async () => {
  const page = await open({ bridge: { session: sessionFor('', { now: NOW }) } });
  await waitSignedIn(page);
  assert.deepEqual(await accountStrip(page), ['signed in', 'Sign out', 'Delete account']);
  assert.equal(await panel(page).isVisible(), false);
  await page.click('#account >> text=Sign out');
  assert.deepEqual(await accountStrip(page), []);
  assert.deepEqual(await message(page), ['', '']);
  assert.equal(await panel(page).isVisible(), true);
  assert.equal((await bridgeState(page)).session, null);
  assert.equal((await callsOf(page, 'clear_session')).length, 1);
  assert.equal(auth.requests.length, 0);
  await closePage(page);
});

test('deleting the account asks first and reports failures', async () => {
  const cases = [
    { name: 'cancelled', accept: false, reply: null, requests: 0, alert: null, signedIn: true },
    { name: 'refused with a message', accept: true, reply: { status: 403, body: { error: 'Not allowed.' } }, requests: 1, alert: 'Not allowed.', signedIn: true },
    { name: '401 without a message', accept: true, reply: { status: 401, body: '' }, requests: 1, alert: 'Deleting failed (401).', signedIn: true },
    { name: 'unreachable', accept: true, offline: true, requests: 0, alert: "Nudo can't reach its server right now. Check your internet connection and try again.", signedIn: true },
    { name: 'done', accept: true, reply: { status: 200, body: { deleted: true } }, requests: 1, alert: null, signedIn: false },
  ];
  for (const c of cases) {
    backend.requests.length = 0;
    if (c.reply) backend.reply = () => c.reply;
    const apiUrl = c.offline ? `http://127.0.0.1:${await closedPort()}` : backend.url;
    const page = await openPage(browser, pages.pageUrl({ apiUrl, supabaseUrl: auth.url, supabaseAnonKey: ANON_KEY }),
      { now: NOW, bridge: { session: sessionFor('ann@example.com', { now: NOW }) } });
    const dialogs = [];
    page.on('dialog', (dialog) => {
      dialogs.push([dialog.type(), dialog.message()]);
      if (dialog.type() === 'confirm' && !c.accept) dialog.dismiss(); else dialog.accept();
    });
    await waitSignedIn(page);
    await page.click('#account >> text=Delete account');
    const expectedDialogs = [['confirm', "Delete your Nudo account and everything saved with it? This can't be undone."]];
    if (c.alert) expectedDialogs.push(['alert', c.alert]);
    await waitUntil(() => dialogs.length >= expectedDialogs.length);
    if (!c.signedIn) await waitForMessage(page, 'Your account has been deleted.');
    assert.deepEqual(dialogs, expectedDialogs, c.name);
    const deletes = backend.requests.filter((r) => r.method === 'DELETE');
    assert.equal(deletes.length, c.requests, c.name);
    if (deletes.length) {
      assert.equal(deletes[0].path, '/account');
      assert.equal(deletes[0].headers.authorization, 'Bearer stored-access');
      assert.equal(deletes[0].text, '');
    }
    assert.equal((await bridgeState(page)).session !== null, c.signedIn, c.name);
    if (!c.signedIn) {
      assert.deepEqual(await message(page), ['Your account has been deleted.', 'info']);
      assert.deepEqual(await accountStrip(page), []);
    }
    await closePage(page);
  }
});

async function waitUntil(condition) {
  for (let i = 0; i < 200 && !condition(); i++) await new Promise((resolve) => setTimeout(resolve, 10));
}

test('a session left in local storage by an older build moves into the native store', async () => {
  const legacy = sessionFor('old@example.com', { now: NOW });
  const cases = [
    { name: 'store empty', stored: null, expectStored: legacy, email: 'old@example.com' },
    { name: 'store newer', stored: sessionFor('new@example.com', { now: NOW }), expectStored: null, email: 'new@example.com' },
  ];
  for (const c of cases) {
    const page = await open({ bridge: { session: c.stored, localSession: legacy } });
    await waitSignedIn(page);
    assert.equal(await page.evaluate(() => localStorage.getItem('nudoSession')), null, c.name);
    assert.equal((await accountStrip(page))[0], c.email, c.name);
    const stores = (await callsOf(page, 'store_session')).map((call) => call.args.record);
    assert.deepEqual(stores, c.expectStored ? [c.expectStored] : [], c.name);
    await closePage(page);
  }
});

test('a stored record that is not JSON counts as signed out until the next sign-in', async () => {
  const page = await open({ bridge: { session: '{broken' } });
  await page.waitForSelector('#auth.show');
  await emitGoalOpen(page, { process_name: 'gedit', allowed: false, element: null, has_screenshot: false });
  assert.deepEqual(await accountStrip(page), []);
  await ask(page, 'hello');
  assert.deepEqual(await message(page), ['Sign in to continue.', '']);
  assert.equal(backend.suggests().length, 0);
  assert.equal((await bridgeState(page)).session, '{broken');
  await signIn(page, 'ann@example.com', 'secret');
  await waitSignedIn(page);
  assert.equal((await storedRecord(page)).email, 'ann@example.com');
  await closePage(page);
});

test('with sign-in off nothing of it shows, whatever is stored', async () => {
  const off = pages.pageUrl({ apiUrl: backend.url, supabaseUrl: auth.url, supabaseAnonKey: '' });
  const page = await openPage(browser, off, { bridge: { session: sessionFor('ann@example.com', { now: Date.now() }) } });
  await emitGoalOpen(page, { process_name: 'gedit', allowed: false, element: null, has_screenshot: false });
  await ask(page, 'hello');
  assert.equal(await lastBubble(page).textContent(), 'hi nobody');
  assert.deepEqual(await accountStrip(page), []);
  assert.equal(await panel(page).isVisible(), false);
  assert.equal(auth.requests.length, 0);
  await closePage(page);
});
