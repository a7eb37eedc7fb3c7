// The real backend for the browser tests: `vantrel-desktop --headless` with a
// temporary HOME, the clock simulator (on a serial candidate inside that HOME
// and on 127.0.0.1) and the fake cloud on 127.0.0.1. Nothing leaves loopback:
// mDNS queries go to a closed loopback port, the clock's address and the
// Wi-Fi address it reports are the simulator's, and the cloud address is the
// fake's.
import { spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { BUILD_DIR } from './browser.mjs';

export const DESKTOP = process.env.VANTREL_DESKTOP_BINARY ?? join(BUILD_DIR, 'src', 'vantrel-desktop');
export const CLOCK_SIM = process.env.VANTREL_CLOCK_SIM ?? join(BUILD_DIR, 'tests', 'sim', 'clock-sim');
export const CLOUD_SIM = process.env.VANTREL_CLOUD_SIM ?? join(BUILD_DIR, 'tests', 'sim', 'cloud-sim');
export const CHAT_SIM = process.env.VANTREL_CHAT_SIM ?? join(BUILD_DIR, 'tests', 'sim', 'chat-sim');

const STARTUP_MS = 60000;
// Generous: a simulator answers at once, but a loaded machine may keep it waiting.
const ANSWER_MS = 30000;
const STOP_MS = 15000;
const KEPT_OUTPUT = 64 * 1024;

// Every child still running is ended if the test process goes away first.
const running = new Set();
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

function withDeadline(promise, ms, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms);
    }),
  ]);
}

// A child started with an argument vector; its output lines are read in
// order, the last part of its error output kept for failure messages.
class Child {
  constructor(file, args, env) {
    this.name = file.split('/').pop();
    this.proc = spawn(file, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    running.add(this.proc);
    this.stderr = '';
    this.lines = [];
    this.waiters = [];
    this.exited = new Promise((resolve) => {
      this.proc.on('exit', (code, signal) => {
        running.delete(this.proc);
        resolve({ code, signal });
      });
      this.proc.on('error', (e) => {
        running.delete(this.proc);
        this.stderr += String(e);
        resolve({ code: null, signal: null });
      });
    });
    this.proc.stderr.on('data', (d) => {
      this.stderr = (this.stderr + d).slice(-KEPT_OUTPUT);
    });
    createInterface({ input: this.proc.stdout }).on('line', (line) => {
      const w = this.waiters.shift();
      if (w) w(line);
      else this.lines.push(line);
    });
    this.proc.stdin.on('error', () => undefined);
  }

  nextLine(ms = ANSWER_MS) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    let waiter;
    const line = new Promise((resolve) => this.waiters.push((waiter = resolve)));
    return withDeadline(line, ms, `${this.name} output`).catch((e) => {
      // A line that comes later must not go to a caller that gave up.
      const i = this.waiters.indexOf(waiter);
      if (i >= 0) this.waiters.splice(i, 1);
      throw new Error(`${e.message}\n${this.stderr}`);
    });
  }

  /** Sends one control line and gives the one line of answer. */
  async ask(command) {
    this.proc.stdin.write(`${command}\n`);
    const answer = await this.nextLine();
    if (answer.startsWith('error:')) throw new Error(`${this.name} ${command}: ${answer}`);
    return answer;
  }

  async stop() {
    if (this.proc.exitCode === null && this.proc.signalCode === null) this.proc.kill('SIGTERM');
    try {
      return await withDeadline(this.exited, STOP_MS, `${this.name} stop`);
    } catch (e) {
      this.proc.kill('SIGKILL');
      await this.exited;
      throw e;
    }
  }
}

function desktopEnv(home, extra) {
  const env = { ...process.env };
  for (const name of ['LANGUAGE', 'LC_ALL', 'LC_MESSAGES']) delete env[name];
  return {
    ...env,
    HOME: home,
    LANG: 'en_US.UTF-8',
    // The same clock search as the C++ process tests: no multicast, no real /dev.
    VANTREL_MDNS_DESTINATION: '127.0.0.1:9',
    VANTREL_SERIAL_DIR: join(home, 'dev'),
    VANTREL_SERIAL_PREFIX: 'ttyACM',
    VANTREL_USB_LOCK_FILE: join(home, 'usb-serial.lock'),
    // Nor the maker's firmware catalogue.
    VANTREL_FIRMWARE_CATALOG_URL: 'http://127.0.0.1:9',
    // Nor the maker's cloud servers the page offers by name (https): their
    // requests go to a proxy that is not there; loopback goes direct.
    https_proxy: 'http://127.0.0.1:9',
    HTTPS_PROXY: 'http://127.0.0.1:9',
    no_proxy: '127.0.0.1,localhost',
    NO_PROXY: '127.0.0.1,localhost',
    ...extra,
  };
}

// Logging stand-ins for the desktop's clipboard (xclip) and opener
// (xdg-open), put first on the backend's PATH: the clipboard's text lands in
// clipboard.txt, every address opened is a line of opened.txt.
function writeFakeTools(dir) {
  mkdirSync(dir, { mode: 0o700 });
  const script = (name, body) => {
    writeFileSync(join(dir, name), `#!/bin/sh\n${body}\n`, { mode: 0o700 });
    chmodSync(join(dir, name), 0o700);
  };
  script('xclip', `cat > '${join(dir, 'clipboard.txt')}'`);
  script('xdg-open', `printf '%s\\n' "$1" >> '${join(dir, 'opened.txt')}'`);
  const read = (name) => (existsSync(join(dir, name)) ? readFileSync(join(dir, name), 'utf8') : null);
  return {
    /** What was last put on the clipboard; null before anything was. */
    clipboard: () => read('clipboard.txt'),
    /** Every address handed to the opener, in order. */
    opened: () => (read('opened.txt') ?? '').split('\n').filter((l) => l !== ''),
  };
}

/**
 * Starts the fake cloud, the clock (plugged in over USB) and the backend.
 * `settings` is written over the loopback route settings before the start.
 * `clockArgs` are added to the clock simulator's (e.g. `--variant tabberly`);
 * `env` is laid over the backend's environment (loopback addresses only);
 * `fakeTools` puts the logging clipboard and opener first on its PATH;
 * `seed(home)` writes files into the backend's HOME before it starts.
 */
export async function startBackend({ settings = {}, demoLogin = true, clockArgs = [], env = {}, fakeTools = false, seed = null } = {}) {
  for (const bin of [DESKTOP, CLOCK_SIM, CLOUD_SIM]) if (!existsSync(bin)) throw new Error(`${bin} is not built`);
  const home = mkdtempSync(join(tmpdir(), 'vantrel-web-home-'));
  const children = [];
  const backend = { home, children };
  try {
    const dataDir = join(home, '.vantrel');
    mkdirSync(join(home, 'dev'), { mode: 0o700 });
    mkdirSync(dataDir, { mode: 0o700 });

    const cloud = new Child(CLOUD_SIM, demoLogin ? ['--demo-login'] : [], process.env);
    children.push(cloud);
    const cloudBase = await cloud.nextLine(STARTUP_MS);
    if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(cloudBase)) throw new Error(`cloud-sim said ${cloudBase}`);

    // One clock with two faces: USB on a pty, HTTP on 127.0.0.1.
    const clock = new Child(CLOCK_SIM, ['--lan', ...clockArgs], process.env);
    children.push(clock);
    const port = await clock.nextLine(STARTUP_MS);
    const clockBase = await clock.nextLine(STARTUP_MS);
    if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(clockBase)) throw new Error(`clock-sim said ${clockBase}`);
    symlinkSync(port, join(home, 'dev', 'ttyACM0'));

    const settingsFile = join(dataDir, 'desktop_config.json');
    const initial = { transport_mode: 'auto', clock_url: clockBase, cloud_base_url: cloudBase, ...settings };
    writeFileSync(settingsFile, `${JSON.stringify(initial, null, 2)}\n`, { mode: 0o600 });
    chmodSync(settingsFile, 0o600);

    if (seed) await seed(home);
    const desktopEnvironment = desktopEnv(home, env);
    if (fakeTools) {
      backend.tools = writeFakeTools(join(home, 'fake-tools'));
      desktopEnvironment.PATH = `${join(home, 'fake-tools')}:${desktopEnvironment.PATH ?? '/usr/bin:/bin'}`;
    }
    const desktop = new Child(DESKTOP, ['--headless'], desktopEnvironment);
    children.push(desktop);
    const { origin, token } = await bridgeAddress(desktop);

    Object.assign(backend, {
      origin,
      token,
      url: `${origin}/index.html#token=${token}`,
      cloudBase,
      clockBase,
      clock,
      cloud,
      desktop,
      settingsFile,
      /** The settings file as the backend wrote it. */
      settings: () => JSON.parse(readFileSync(settingsFile, 'utf8')),
      /** Every MCP request the clock received, in order. */
      clockMcpLog: async () => JSON.parse(await clock.ask('mcp-log')),
      /** Every request the cloud received, in order. */
      cloudRequests: async () => JSON.parse(await cloud.ask('requests')),
      async unplugClock() {
        await clock.ask('unplug');
        rmSync(join(home, 'dev', 'ttyACM0'), { force: true });
      },
      /**
       * Ends the backend and starts it again on the same port, with the same
       * HOME and peers: its address then differs only in the token after "#".
       */
      async restartDesktop() {
        const { code, signal } = await backend.children[2].stop();
        if (code !== 0) throw new Error(`vantrel-desktop ended with ${code ?? signal}\n${backend.children[2].stderr}`);
        const again = new Child(DESKTOP, ['--headless', '--port', new URL(backend.origin).port], desktopEnvironment);
        backend.children[2] = again;
        backend.desktop = again;
        const address = await bridgeAddress(again);
        if (address.origin !== backend.origin) throw new Error(`the backend came back at ${address.origin}, not ${backend.origin}`);
        Object.assign(backend, { token: address.token, url: `${address.origin}/index.html#token=${address.token}` });
        return backend.url;
      },
      /** Stops everything; rejects when the backend did not end cleanly. */
      close: () => closeBackend(backend),
    });
    return backend;
  } catch (e) {
    await closeBackend(backend).catch(() => undefined);
    throw e;
  }
}

/** The bridge's address and token as a starting backend prints them. */
async function bridgeAddress(desktop) {
  let origin = '';
  let token = '';
  while (!origin || !token) {
    const line = await desktop.nextLine(STARTUP_MS);
    const b = /^bridge: (http:\/\/127\.0\.0\.1:\d+)$/.exec(line);
    const t = /^token: ([0-9a-f]+)$/.exec(line);
    if (b) origin = b[1];
    if (t) token = t[1];
  }
  return { origin, token };
}

async function closeBackend(backend) {
  const problems = [];
  const [cloud, clock, desktop] = backend.children;
  // The backend first, while its peers still answer.
  if (desktop) {
    try {
      const { code, signal } = await desktop.stop();
      if (code !== 0) problems.push(`vantrel-desktop ended with ${code ?? signal}`);
      if (/Sanitizer|runtime error/.test(desktop.stderr)) problems.push('sanitizer report');
    } catch (e) {
      problems.push(String(e));
    }
    if (problems.length) problems.push(desktop.stderr);
  }
  for (const child of [clock, cloud]) await child?.stop().catch((e) => problems.push(String(e)));
  rmSync(backend.home, { recursive: true, force: true });
  if (problems.length) throw new Error(problems.join('\n'));
}

/**
 * The fake chat model server on 127.0.0.1 (chat-sim with `args`): its base
 * address, every request it received, and stop().
 */
export async function startChatSim(args = []) {
  if (!existsSync(CHAT_SIM)) throw new Error(`${CHAT_SIM} is not built`);
  const chat = new Child(CHAT_SIM, args, process.env);
  try {
    const base = await chat.nextLine(STARTUP_MS);
    if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(base)) throw new Error(`chat-sim said ${base}`);
    return {
      base,
      /** Every request so far: {method, path, body}. */
      requests: async () => JSON.parse(await chat.ask('requests')),
      stop: () => chat.stop(),
    };
  } catch (e) {
    await chat.stop().catch(() => undefined);
    throw e;
  }
}

/**
 * Another fake cloud on 127.0.0.1 (cloud-sim with `args`), as a second
 * server the page can be pointed at: its base address, ask(line) for its
 * control lines, and stop().
 */
export async function startCloudSim(args = []) {
  if (!existsSync(CLOUD_SIM)) throw new Error(`${CLOUD_SIM} is not built`);
  const cloud = new Child(CLOUD_SIM, args, process.env);
  try {
    const base = await cloud.nextLine(STARTUP_MS);
    if (!/^http:\/\/127\.0\.0\.1:\d+$/.test(base)) throw new Error(`cloud-sim said ${base}`);
    return { base, ask: (line) => cloud.ask(line), stop: () => cloud.stop() };
  } catch (e) {
    await cloud.stop().catch(() => undefined);
    throw e;
  }
}

/**
 * Records every bridge call the page makes, in order, with the backend's
 * answer: {cmd, args, answer: Promise<{ok, value} | {ok: false, error}>}.
 */
export function recordCalls(page) {
  const calls = [];
  const waiters = [];
  page.on('request', (request) => {
    if (request.method() !== 'POST' || new URL(request.url()).pathname !== '/invoke') return;
    const body = request.postDataJSON() ?? {};
    const call = { cmd: body.cmd, args: body.args ?? {} };
    call.answer = request
      .response()
      .then((r) => r?.json())
      .catch((e) => ({ ok: false, error: `no answer: ${e}` }));
    calls.push(call);
    for (const w of [...waiters]) if (w.match(call)) w.done(call);
  });
  return {
    calls,
    /** The first call of `cmd` whose args satisfy `predicate`. */
    waitFor(cmd, predicate = () => true, timeoutMs = 20000) {
      const found = calls.find((c) => c.cmd === cmd && predicate(c.args));
      if (found) return Promise.resolve(found);
      let w;
      const wait = new Promise((resolve) => {
        w = { match: (c) => c.cmd === cmd && predicate(c.args), done: resolve };
        waiters.push(w);
      });
      return withDeadline(wait, timeoutMs, `a ${cmd} call`).finally(() => {
        const i = waiters.indexOf(w);
        if (i >= 0) waiters.splice(i, 1);
      });
    },
  };
}
