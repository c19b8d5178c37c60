// Test harness for the Ask window page: a loopback static server for the page and a per-test
// config.js, a fake backend and a fake Supabase Auth speaking the real request and reply shapes,
// and Chromium with a fake `window.nudo` bridge.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const WEB_DIR = fileURLToPath(new URL('../../web/', import.meta.url));
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

function listen(handler) {
  const server = createServer(handler);
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// Ends kept-alive connections too, so that the next request finds the port closed.
function stop(server) {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(() => resolve()));
}

const urlOf = (server) => `http://127.0.0.1:${server.address().port}`;

// A loopback port on which nothing listens: connecting to it is refused.
export async function closedPort() {
  const server = await listen(() => {});
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function readBody(request) {
  const chunks = [];
  for await (const chunk of request) chunks.push(chunk);
  return Buffer.concat(chunks).toString('utf8');
}

function sendCors(request, response) {
  response.setHeader('Access-Control-Allow-Origin', request.headers.origin ?? '*');
  response.setHeader('Access-Control-Allow-Headers', 'authorization, content-type, apikey');
  response.setHeader('Access-Control-Allow-Methods', 'GET, POST, DELETE, OPTIONS');
  response.setHeader('Vary', 'Origin');
}

// Serves /<id>/goal.html from web/ and /<id>/config.js from the text registered under <id>.
export async function startPageServer() {
  const configs = new Map();
  const server = await listen(async (request, response) => {
    const [, id, file] = new URL(request.url, 'http://x').pathname.split('/');
    if (file === 'goal.html') {
      response.setHeader('Content-Type', 'text/html; charset=utf-8');
      response.end(await readFile(WEB_DIR + 'goal.html'));
    } else if (file === 'config.js' && configs.has(id)) {
      response.setHeader('Content-Type', 'text/javascript');
      response.end(configs.get(id));
    } else {
      response.statusCode = 404;
      response.end();
    }
  });
  return {
    // `config` is the NUDO_CONFIG object, or a string holding the whole script.
    pageUrl(config) {
      const id = `c${configs.size}`;
      configs.set(id, typeof config === 'string' ? config : `var NUDO_CONFIG = ${JSON.stringify(config)};`);
      return `${urlOf(server)}/${id}/goal.html`;
    },
    close: () => stop(server),
  };
}

// The backend's POST /suggest and DELETE /account. `reply(request)` answers
// {status, body, type}; by default it suggests an echo of the last message.
export async function startFakeBackend() {
  const backend = {
    requests: [],
    reply: (request) => ({ status: 200, body: { suggestion: `echo: ${request.json.messages.at(-1).content}` } }),
    hold: null,  // a promise that delays every reply while set
  };
  const server = await listen(async (request, response) => {
    sendCors(request, response);
    if (request.method === 'OPTIONS') return response.end();
    const text = await readBody(request);
    const recorded = { method: request.method, path: request.url, headers: request.headers, text };
    try { recorded.json = JSON.parse(text); } catch { recorded.json = null; }
    backend.requests.push(recorded);
    if (backend.hold) await backend.hold;
    const { status = 200, body = {}, type = 'application/json' } = backend.reply(recorded);
    response.statusCode = status;
    response.setHeader('Content-Type', type);
    response.end(typeof body === 'string' ? body : JSON.stringify(body));
  });
  backend.url = urlOf(server);
  backend.close = () => stop(server);
  backend.suggests = () => backend.requests.filter((r) => r.path.endsWith('/suggest'));
  return backend;
}

// Supabase Auth's three calls, with accounts held in memory. Tokens rotate on renewal.
export async function startFakeAuth(anonKey) {
  const auth = {
    requests: [],
    users: new Map(),  // email -> {password, confirmed}
    refreshTokens: new Map(),  // refresh token -> email
    requireConfirmation: false,
    includeExpiresIn: true,
    includeUserEmail: true,
    issued: 0,
  };
  const session = (email) => {
    auth.issued += 1;
    const refresh = `refresh-${auth.issued}`;
    auth.refreshTokens.set(refresh, email);
    const reply = { access_token: `access-${auth.issued}`, token_type: 'bearer', refresh_token: refresh,
      user: { id: `id-${email}`, aud: 'authenticated', role: 'authenticated' } };
    if (auth.includeExpiresIn) reply.expires_in = 3600;
    if (auth.includeUserEmail) reply.user.email = email;
    return reply;
  };
  const handle = (path, body) => {
    if (path === '/auth/v1/signup') {
      if (auth.users.has(body.email)) return [422, { code: 422, error_code: 'user_already_exists', msg: 'User already registered' }];
      auth.users.set(body.email, { password: body.password, confirmed: !auth.requireConfirmation });
      if (auth.requireConfirmation) return [200, { id: `id-${body.email}`, email: body.email, confirmation_sent_at: new Date().toISOString() }];
      return [200, session(body.email)];
    }
    if (path === '/auth/v1/token?grant_type=password') {
      const user = auth.users.get(body.email);
      if (!user || user.password !== body.password) return [400, { error: 'invalid_grant', error_description: 'Invalid login credentials' }];
      if (!user.confirmed) return [400, { code: 400, error_code: 'email_not_confirmed', msg: 'Email not confirmed' }];
      return [200, session(body.email)];
    }
    if (path === '/auth/v1/token?grant_type=refresh_token') {
      const email = auth.refreshTokens.get(body.refresh_token);
      if (!email) return [400, { code: 400, error_code: 'refresh_token_not_found', msg: 'Invalid Refresh Token: Refresh Token Not Found' }];
      auth.refreshTokens.delete(body.refresh_token);
      return [200, session(email)];
    }
    return [404, { code: 404, msg: 'Not found' }];
  };
  const server = await listen(async (request, response) => {
    sendCors(request, response);
    if (request.method === 'OPTIONS') return response.end();
    const text = await readBody(request);
    let body = {};
    try { body = JSON.parse(text); } catch { /* answered below as a bad request */ }
    auth.requests.push({ method: request.method, path: request.url, headers: request.headers, body });
    const [status, reply] = request.headers.apikey !== anonKey
      ? [401, { message: 'Invalid API key' }]
      : handle(request.url, body);
    response.statusCode = status;
    response.setHeader('Content-Type', 'application/json');
    response.end(JSON.stringify(reply));
  });
  auth.url = urlOf(server);
  auth.close = () => stop(server);
  return auth;
}

export function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// The shell's bridge as the page sees it; state lives in window.__nudo for the test to read.
function installFakeBridge(initial) {
  const state = {
    calls: [],
    listeners: {},
    hidden: 0,
    screenshot: initial.screenshot ?? null,
    session: initial.session ?? null,
    allowFails: initial.allowFails ?? false,
  };
  window.__nudo = state;
  const answers = {
    allow_process: () => (state.allowFails ? Promise.reject('could not write the allow-list') : null),
    take_screenshot: () => {
      const shot = state.screenshot;
      state.screenshot = null;
      return shot;
    },
    clear_screenshot: () => { state.screenshot = null; return null; },
    load_session: () => state.session,
    store_session: (args) => { state.session = args.record; return null; },
    clear_session: () => { state.session = null; return null; },
  };
  window.nudo = {
    invoke(command, args = {}) {
      state.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const answer = answers[command];
      return answer ? Promise.resolve(answer(args)) : Promise.reject(`unknown command ${command}`);
    },
    listen(event, handler) {
      state.listeners[event] = handler;
      return Promise.resolve(() => delete state.listeners[event]);
    },
    hideWindow() { state.hidden += 1; },
  };
  if (initial.localSession !== undefined) localStorage.setItem('nudoSession', initial.localSession);
  if (initial.apiOverride !== undefined) localStorage.setItem('nudoApiUrl', initial.apiOverride);
}

// Opens the page in a fresh browser context. `bridge` seeds the fake bridge; `now` fixes the
// page's clock (milliseconds since 1970).
export async function openPage(browser, url, { bridge = {}, now } = {}) {
  const context = await browser.newContext({ viewport: { width: 520, height: 640 } });
  if (now !== undefined) await context.clock.setFixedTime(now);
  await context.addInitScript(installFakeBridge, bridge);
  const page = await context.newPage();
  page.pageErrors = [];
  page.on('pageerror', (error) => page.pageErrors.push(error));
  await page.goto(url);
  await page.waitForFunction(() => window.__nudo.calls.some((c) => c.command === 'load_session'));
  return page;
}

// Closes the page's context; a script error the page raised fails the test.
export async function closePage(page) {
  await page.context().close();
  if (page.pageErrors.length) throw page.pageErrors[0];
}

export const emitGoalOpen = (page, payload) =>
  page.evaluate((p) => window.__nudo.listeners['nudo://goal-open']({ event: 'nudo://goal-open', payload: p }), payload);

export const bridgeState = (page) => page.evaluate(() => window.__nudo);

export const callsOf = async (page, command) =>
  (await bridgeState(page)).calls.filter((c) => c.command === command);

// Types a question, sends it with Enter and waits until the reply (or failure) has been shown.
export async function ask(page, text) {
  await page.fill('#input', text);
  await page.press('#input', 'Enter');
  await page.waitForFunction(() => !document.querySelector('#send').disabled && !document.querySelector('.msg.pending'));
}

export const lastBubble = (page) => page.locator('#log .msg').last();

export const sessionFor = (email, { access = 'stored-access', refresh = 'stored-refresh', expiresIn = 3600, now }) =>
  JSON.stringify({ access_token: access, refresh_token: refresh, expires_at: Math.floor(now / 1000) + expiresIn, email });
