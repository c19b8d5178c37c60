// Starts the real app in the current (headless) desktop session and drives it from outside:
// keys through xdotool, pages over the DevTools protocol, windows through xdotool and xwininfo.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const repo = resolve(import.meta.dirname, '../..');
export const appPath = join(repo, 'build/bin/nudo');
export const identifier = 'dev.nudo.desktop';

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, probe, { timeout = 20000, every = 50 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(every);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

export async function sh(command, ...args) {
  const { stdout } = await run(command, args, { encoding: 'utf8' });
  return stdout.trim();
}

export const key = (combo) => sh('xdotool', 'key', '--clearmodifiers', combo);

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// A DevTools session on one page target.
export class Page {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    socket.addEventListener('message', (message) => {
      const data = JSON.parse(message.data);
      const waiter = this.pending.get(data.id);
      if (!waiter) return;
      this.pending.delete(data.id);
      if (data.error) waiter.reject(new Error(data.error.message));
      else waiter.resolve(data.result);
    });
  }

  static async open(url) {
    const socket = new WebSocket(url);
    await new Promise((resolve, reject) => {
      socket.addEventListener('open', resolve, { once: true });
      socket.addEventListener('error', () => reject(new Error(`cannot reach ${url}`)), { once: true });
    });
    return new Page(socket);
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.socket.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  // Evaluates an expression in the page (awaiting a promise) and answers its value.
  async eval(expression) {
    const { result, exceptionDetails } = await this.send('Runtime.evaluate', {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (exceptionDetails) {
      const thrown = exceptionDetails.exception;
      throw new Error(thrown?.value ?? thrown?.description ?? exceptionDetails.text);
    }
    return result.value;
  }

  // Calls a command through window.nudo: {ok, value} or {ok: false, error}.
  invoke(command, args) {
    return this.eval(`nudo.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})
      .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }))`);
  }

  // Starts recording the named events into window.__recorded.
  async record(events) {
    await this.eval(`(async () => {
      window.__recorded = window.__recorded || [];
      for (const name of ${JSON.stringify(events)}) {
        await nudo.listen(name, (e) => window.__recorded.push(e));
      }
      return true;
    })()`);
  }

  recorded() {
    return this.eval('window.__recorded || []');
  }

  close() {
    this.socket.close();
  }
}

export const allEvents = [
  'nudo://goal-open',
  'nudo://caret-update',
  'nudo://element-update',
  'nudo://paused-changed',
  'nudo://point-mode-changed',
];

// Per-user folders of one app instance; reusable across restarts.
export function makeHome({ allow } = {}) {
  const root = mkdtempSync(join(tmpdir(), 'nudo-e2e-'));
  const home = {
    root,
    config: join(root, 'config'),
    data: join(root, 'data'),
    cache: join(root, 'cache'),
  };
  for (const dir of [home.config, home.data, home.cache]) mkdirSync(dir, { recursive: true });
  if (allow) writeAllowList(home, allow);
  return home;
}

export function writeAllowList(home, processes) {
  const dir = join(home.config, identifier);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'allowlist.json'), JSON.stringify({ processes }, null, 2));
}

export function removeHome(home) {
  rmSync(home.root, { recursive: true, force: true });
}

// The running app: its process, its two pages and its exit.
export class App {
  static async start({ home, env = {}, waitReady = true } = {}) {
    const port = await freePort();
    const child = spawn(appPath, [], {
      env: {
        ...process.env,
        XDG_CONFIG_HOME: home.config,
        XDG_DATA_HOME: home.data,
        XDG_CACHE_HOME: home.cache,
        QTWEBENGINE_REMOTE_DEBUGGING: String(port),
        ...env,
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const app = new App(child, port);
    if (waitReady) await app.ready();
    return app;
  }

  constructor(child, port) {
    this.child = child;
    this.port = port;
    this.stderr = '';
    child.stderr.on('data', (chunk) => (this.stderr += chunk));
    this.exited = new Promise((resolve) =>
      child.on('exit', (code, signal) => resolve({ code, signal })),
    );
    this.pages = {};
  }

  get pid() {
    return this.child.pid;
  }

  // Both pages loaded with window.nudo connected; start-up has then finished.
  async ready() {
    const targets = await until('both pages', async () => {
      const exited = await Promise.race([this.exited, sleep(0)]);
      if (exited) throw new Error(`the app exited early: ${JSON.stringify(exited)}\n${this.stderr}`);
      const list = await (await fetch(`http://127.0.0.1:${this.port}/json/list`)).json();
      const page = (file) => list.find((t) => t.type === 'page' && t.url === `nudo://localhost/${file}`);
      return page('index.html') && page('goal.html') && list;
    }, { timeout: 30000, every: 100 });
    for (const [label, file] of [['overlay', 'index.html'], ['goal', 'goal.html']]) {
      const target = targets.find((t) => t.url === `nudo://localhost/${file}`);
      this.pages[label] = await Page.open(target.webSocketDebuggerUrl);
      await until(`window.nudo in ${label}`, () =>
        this.pages[label].eval(
          "typeof nudo === 'object' && nudo.listen('nudo://none', () => {}).then(() => true)"),
      );
    }
    return this;
  }

  // The tray icon: the one small mapped window of the process (its title is not searchable).
  async trayIcon() {
    const ids = await sh('xdotool', 'search', '--pid', String(this.pid)).catch(() => '');
    for (const id of ids.split('\n').filter(Boolean)) {
      const info = await windowInfo(id).catch(() => null);
      if (info?.viewable && info.width <= 64 && info.height <= 64) return { id, ...info };
    }
    return null;
  }

  async stop() {
    for (const page of Object.values(this.pages)) page.close();
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(timer);
  }
}

// What xwininfo says about a window: its frame-less geometry on the root and whether it is mapped.
export async function windowInfo(id) {
  const text = await sh('xwininfo', '-id', id);
  const number = (label) => Number(text.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return {
    x: number('Absolute upper-left X'),
    y: number('Absolute upper-left Y'),
    width: number('Width'),
    height: number('Height'),
    viewable: /Map State: IsViewable/.test(text),
  };
}

export async function screenSize() {
  const [width, height] = (await sh('xdotool', 'getdisplaygeometry')).split(/\s+/).map(Number);
  return { width, height };
}

export async function activeWindowPid() {
  return Number(await sh('xdotool', 'getactivewindow', 'getwindowpid'));
}

// A GTK application in front: zenity's entry dialog.
export async function startZenity(title = 'Front') {
  const child = spawn('zenity', ['--entry', `--title=${title}`, '--text=Type here'], {
    stdio: 'ignore',
  });
  await until('zenity in front', async () => (await activeWindowPid()) === child.pid);
  return {
    child,
    async stop() {
      if (child.exitCode === null) child.kill('SIGKILL');
      await new Promise((r) => (child.exitCode !== null ? r() : child.on('exit', r)));
    },
  };
}
