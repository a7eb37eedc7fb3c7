import assert from 'node:assert/strict';
import { mock, test } from 'node:test';
import { EVENTS_RETRY_FIRST_MS, EVENTS_RETRY_MAX_MS, LoopbackTransport, addressNamesAnotherBridge, onConnectionChange, onEventsReconnected } from '../src/bridge';

// The event socket as the page sees it: opened or closed by the test.
class FakeSocket {
  static made: FakeSocket[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: string }) => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.made.push(this);
  }
}

test("the event socket's close is a lost app, said without a click; attempts back off to one a minute", async () => {
  const g = globalThis as Record<string, unknown>;
  const saved = { WebSocket: g.WebSocket, location: g.location };
  g.WebSocket = FakeSocket;
  g.location = { protocol: 'http:', host: '127.0.0.1:4000' };
  mock.timers.enable({ apis: ['setTimeout'] });
  const lost: boolean[] = [];
  let reloads = 0;
  const offLost = onConnectionChange((l) => lost.push(l));
  const offReload = onEventsReconnected(() => reloads++);
  try {
    const transport = new LoopbackTransport('ab12');
    const ready = transport.ready();
    const first = FakeSocket.made[0]!;
    assert.equal(first.url, 'ws://127.0.0.1:4000/events?token=ab12');
    first.onopen!();
    await ready;
    assert.deepEqual(lost, [false]);

    // The bridge drops a page that fell behind: one quick attempt, which opens; no banner meanwhile.
    first.onclose!();
    assert.deepEqual(lost, [false]);
    mock.timers.tick(EVENTS_RETRY_FIRST_MS - 1);
    assert.equal(FakeSocket.made.length, 1);
    mock.timers.tick(1);
    assert.equal(FakeSocket.made.length, 2);
    FakeSocket.made[1]!.onopen!();
    assert.equal(reloads, 1, 'the frame reloads what it missed');

    // The app quits: its socket closes and the next attempt never opens. The
    // banner comes with that attempt, and the waits double from there.
    FakeSocket.made[1]!.onclose!();
    mock.timers.tick(EVENTS_RETRY_FIRST_MS);
    FakeSocket.made[2]!.onclose!();
    assert.deepEqual(lost, [false, false, true]);
    const waits: number[] = [];
    for (let attempt = 3; attempt < 12; attempt++) {
      let waited = 0;
      while (FakeSocket.made.length === attempt) {
        mock.timers.tick(100);
        waited += 100;
      }
      waits.push(waited);
      FakeSocket.made[attempt]!.onclose!();
    }
    assert.deepEqual(waits, [1000, 2000, 4000, 8000, 16000, 32000, EVENTS_RETRY_MAX_MS, EVENTS_RETRY_MAX_MS, EVENTS_RETRY_MAX_MS]);

    // An attempt that opens again takes the banner away.
    mock.timers.tick(EVENTS_RETRY_MAX_MS);
    FakeSocket.made[12]!.onopen!();
    assert.equal(lost.at(-1), false);
  } finally {
    offLost();
    offReload();
    mock.timers.reset();
    g.WebSocket = saved.WebSocket;
    g.location = saved.location;
  }
});

test("an address whose token differs after '#' names another bridge; one without a token names none", () => {
  // [token in use, hash, search, another bridge]
  const rows: [string, string, string, boolean][] = [
    ['ab12', '#token=ab12', '', false],
    // The app started again on the same port: only the token differs.
    ['ab12', '#token=cd34', '', true],
    ['ab12', '', '?token=cd34', true],
    // A page opened without a token, then given one.
    ['', '#token=cd34', '', true],
    // A jump to a panel, or nothing after '#': no bridge named.
    ['ab12', '#cloud-binding', '', false],
    ['ab12', '', '', false],
    ['', '', '', false],
  ];
  for (const [current, hash, search, another] of rows) assert.equal(addressNamesAnotherBridge(current, hash, search), another, `${current} ${hash}${search}`);
});
