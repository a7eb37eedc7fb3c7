// A stand-in for `vantrel-desktop --headless` while the asset serving, the
// watch loop and the cloud are built elsewhere: it serves the built page from
// the dist folder under its exact paths and speaks the loopback bridge's wire
// form (POST /invoke with the bearer token, WebSocket /events?token=...).
// Commands answer from a table; tests send events with emit().
import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

const ASSETS = {
  '/index.html': 'text/html; charset=utf-8',
  '/assets/index-CvUAnDRa.js': 'text/javascript; charset=utf-8',
  '/assets/index-DTZwFL8M.css': 'text/css; charset=utf-8',
  '/assets/arcade-victory-BwoZE4ov.wav': 'audio/wav',
  '/assets/rock-launch-WcLN6ugb.wav': 'audio/wav',
};

export function defaultAnswers() {
  const settings = { language: 'en', asr_locale: 'en-US', active_device_sku: 'orb-4', active_cloud_device_id: '', cloud_api_token: '' };
  return {
    get_detected_system_locale: { ui_locale: 'en', asr_locale: 'en-US' },
    get_settings: settings,
    fetch_cloud_providers: { providers: [] },
    get_character_store: { active_avatar_id: 'nova', role_claude: 'nova', role_codex: 'duck', role_antigravity: 'neko', profiles: [], local_roles: [], active_local_role_id: null },
    device_config_get: { schema: 'vantrel.device.config.v1' },
    get_device_state: { connected: false, via: 'none', ui_state: 'OFFLINE', env_valid: false, temp_c: 0, rh_pct: 0, session_count: 0, avatar_name: '', clock_hhmm: '' },
    get_voice_history: [],
    cloud_refresh_account: { logged_in: false, user: null, devices: [], credits: null },
    sync_clock_language: { ok: true, via: 'usb', detail: 'ok', data: null },
    refresh_now: { error: 'Clock not connected' },
    fetch_screen_mirror: { error: 'Clock not connected' },
  };
}

function wsFrame(text) {
  const payload = Buffer.from(text, 'utf8');
  let header;
  if (payload.length < 126) header = Buffer.from([0x81, payload.length]);
  else if (payload.length < 65536) {
    header = Buffer.alloc(4);
    header[0] = 0x81;
    header[1] = 126;
    header.writeUInt16BE(payload.length, 2);
  } else {
    header = Buffer.alloc(10);
    header[0] = 0x81;
    header[1] = 127;
    header.writeBigUInt64BE(BigInt(payload.length), 2);
  }
  return Buffer.concat([header, payload]);
}

export async function startStubBackend({ distDir, answers = {}, extraFiles = {} }) {
  const token = randomBytes(32).toString('hex');
  const table = { ...defaultAnswers(), ...answers };
  const calls = [];
  const sockets = new Set();
  const waiters = [];
  let origin = '';

  const answer = (cmd, args) => {
    if (cmd === 'save_desktop_settings') {
      // Like the backend: store, then announce.
      table.get_settings = args.settings;
      setTimeout(() => stub.emit('tabberly://settings', args.settings), 0);
      return { ok: true, value: null };
    }
    if (!(cmd in table)) return { ok: false, error: `Command ${cmd} not found` };
    let v = table[cmd];
    if (typeof v === 'function') v = v(args);
    if (v && typeof v === 'object' && !Array.isArray(v) && typeof v.error === 'string' && Object.keys(v).length === 1) return { ok: false, error: v.error };
    return { ok: true, value: v ?? null };
  };

  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://stub');
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store', 'X-Content-Type-Options': 'nosniff' });
      res.end(body);
    };
    if (req.headers.host !== origin.slice('http://'.length)) return send(403, 'application/json', '{"ok":false,"error":"forbidden"}');
    if (url.pathname === '/invoke') {
      if (req.method !== 'POST') return send(405, 'application/json', '{"ok":false,"error":"POST expected"}');
      if (req.headers.authorization !== `Bearer ${token}`) return send(401, 'application/json', '{"ok":false,"error":"unauthorized"}');
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        let parsed;
        try {
          parsed = JSON.parse(body);
        } catch {
          return send(400, 'application/json', '{"ok":false,"error":"the body must be a JSON object"}');
        }
        const call = { cmd: parsed.cmd, args: parsed.args ?? {}, at: Date.now() };
        calls.push(call);
        for (const w of [...waiters]) if (w.match(call)) w.done(call);
        send(200, 'application/json', JSON.stringify(answer(call.cmd, call.args)));
      });
      return;
    }
    const type = ASSETS[url.pathname];
    if (type && req.method === 'GET') return send(200, type, readFileSync(join(distDir, url.pathname)));
    if (extraFiles[url.pathname]) return send(200, extraFiles[url.pathname].type, extraFiles[url.pathname].body);
    send(404, 'application/json', '{"ok":false,"error":"not found"}');
  });

  server.on('upgrade', (req, socket) => {
    const url = new URL(req.url, 'http://stub');
    if (url.pathname !== '/events' || url.searchParams.get('token') !== token || req.headers.host !== origin.slice(7)) {
      socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
      return;
    }
    const accept = createHash('sha1').update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    sockets.add(socket);
    socket.on('data', (data) => {
      // The page sends nothing but control frames; answer a close and go.
      if ((data[0] & 0x0f) === 0x8) socket.end(Buffer.from([0x88, 0]));
    });
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => sockets.delete(socket));
  });

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;

  const stub = {
    origin,
    token,
    url: `${origin}/index.html#token=${token}`,
    calls,
    answers: table,
    eventSockets: () => sockets.size,
    emit(event, payload) {
      const frame = wsFrame(JSON.stringify({ event, payload }));
      for (const s of sockets) s.write(frame);
    },
    waitForCall(cmd, predicate = () => true, timeoutMs = 10000) {
      const found = calls.find((c) => c.cmd === cmd && predicate(c.args));
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = {
          match: (c) => c.cmd === cmd && predicate(c.args),
          done: (c) => {
            clearTimeout(timer);
            waiters.splice(waiters.indexOf(w), 1);
            resolve(c);
          },
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no ${cmd} call within ${timeoutMs} ms`));
        }, timeoutMs);
        waiters.push(w);
      });
    },
    async close() {
      for (const s of sockets) s.destroy();
      // The browser keeps idle connections open; close() alone would wait for them.
      server.closeAllConnections();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  return stub;
}
