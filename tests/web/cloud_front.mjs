// A front for the fake cloud on 127.0.0.1, for what cloud-sim does not say
// by itself: every request goes on to the fake unless the test queued a
// reply for its method and path (a voucher the cloud turns down, speech
// without credits), and down() makes the address refuse connections until
// up() takes them again on the same port.
import { createServer, request } from 'node:http';

/**
 * Starts a front for `target` (a fake cloud's base address): its base
 * address, reply(method, path, status, body) to queue one answer, down(),
 * up() and close().
 */
export async function cloudFront(target) {
  const queued = new Map();
  const server = createServer((req, res) => {
    const own = queued.get(`${req.method} ${new URL(req.url, 'http://front').pathname}`);
    if (own?.length) {
      const { status, body } = own.shift();
      req.resume();
      res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) }).end(body);
      return;
    }
    const on = new URL(target);
    const ahead = request({ host: on.hostname, port: on.port, method: req.method, path: req.url, headers: { ...req.headers, host: on.host } }, (answer) => {
      res.writeHead(answer.statusCode ?? 502, answer.headers);
      answer.pipe(res);
    });
    ahead.on('error', () => res.destroy());
    req.pipe(ahead);
  });
  const listen = (port) =>
    new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(port, '127.0.0.1', () => {
        server.off('error', reject);
        resolve();
      });
    });
  await listen(0);
  const port = server.address().port;
  return {
    base: `http://127.0.0.1:${port}`,
    /** The next request of `method` `path` is answered `status` with the JSON `body`, not passed on. */
    reply(method, path, status, body) {
      const key = `${method} ${path}`;
      if (!queued.has(key)) queued.set(key, []);
      queued.get(key).push({ status, body: JSON.stringify(body) });
    },
    /** Nothing listens at the address any more: connections are refused. */
    down: () =>
      new Promise((resolve) => {
        server.close(() => resolve());
        server.closeAllConnections();
      }),
    /** The address takes connections again. */
    up: () => listen(port),
    close: () =>
      new Promise((resolve) => {
        if (!server.listening) return resolve();
        server.close(() => resolve());
        server.closeAllConnections();
      }),
  };
}
