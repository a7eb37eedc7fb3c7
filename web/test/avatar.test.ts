import assert from 'node:assert/strict';
import { test } from 'node:test';
import { AVATAR_FRAME_MS, AVATAR_MAX_WAIT_FRAMES, runAvatarMotion, type MotionEnv } from '../src/frame/avatar_motion';

// A page's clock, timers and signals, advanced by hand.
class FakeEnv implements MotionEnv {
  time = 0;
  timers = new Map<number, { at: number; fn: () => void }>();
  nextId = 1;
  isVisible = true;
  isReduced = false;
  visibilityListeners = new Set<() => void>();
  reducedListeners = new Set<() => void>();

  now() {
    return this.time;
  }
  setTimer(fn: () => void, ms: number) {
    const id = this.nextId++;
    this.timers.set(id, { at: this.time + ms, fn });
    return id;
  }
  clearTimer(handle: unknown) {
    this.timers.delete(handle as number);
  }
  visible() {
    return this.isVisible;
  }
  onVisibility(fn: () => void) {
    this.visibilityListeners.add(fn);
    return () => this.visibilityListeners.delete(fn);
  }
  reducedMotion() {
    return this.isReduced;
  }
  onReducedMotion(fn: () => void) {
    this.reducedListeners.add(fn);
    return () => this.reducedListeners.delete(fn);
  }
  advance(ms: number) {
    const end = this.time + ms;
    for (;;) {
      const due = [...this.timers.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.timers.delete(due[0]);
      this.time = due[1].at;
      due[1].fn();
    }
    this.time = end;
  }
  setVisible(v: boolean) {
    this.isVisible = v;
    for (const fn of [...this.visibilityListeners]) fn();
  }
  setReduced(v: boolean) {
    this.isReduced = v;
    for (const fn of [...this.reducedListeners]) fn();
  }
}

function start(env: FakeEnv) {
  const frames: number[] = [];
  const stop = runAvatarMotion((t) => frames.push(t), env);
  return { frames, stop };
}

test('a shown avatar draws at once, then at most ten frames a second on one timer', () => {
  const env = new FakeEnv();
  const { frames } = start(env);
  assert.deepEqual(frames, [0]);
  assert.equal(env.timers.size, 1);
  env.advance(AVATAR_FRAME_MS - 1);
  assert.equal(frames.length, 1);
  env.advance(1);
  assert.equal(frames.length, 2);
  env.advance(10_000 - AVATAR_FRAME_MS);
  assert.equal(frames.length, 101);
  assert.equal(env.timers.size, 1);
  assert.ok(Math.abs(frames[frames.length - 1] - 10) < 1e-9, `last frame at ${frames[frames.length - 1]} s`);
});

test('frames that would look alike are slept through, up to the longest wait', () => {
  const cases: { name: string; changes: (from: number, to: number) => boolean; runMs: number; wakes: number[] }[] = [
    // The picture changes at every whole second: a wake on the first frame
    // of each second, none between.
    { name: 'changes each second', changes: (a, b) => Math.floor(a + 1e-9) !== Math.floor(b + 1e-9), runMs: 3_000, wakes: [0, 1, 2, 3] },
    // Nothing ever changes: a wake at the longest wait, so a later change is
    // not missed by more than that.
    { name: 'never changes', changes: () => false, runMs: AVATAR_MAX_WAIT_FRAMES * AVATAR_FRAME_MS + 1, wakes: [0, AVATAR_MAX_WAIT_FRAMES / 10] },
    // Every frame differs: the full frame rate, as without a check.
    { name: 'always changes', changes: () => true, runMs: 3_000, wakes: Array.from({ length: 31 }, (_, i) => i / 10) },
  ];
  for (const c of cases) {
    const env = new FakeEnv();
    const frames: number[] = [];
    runAvatarMotion((t) => frames.push(t), env, c.changes);
    env.advance(c.runMs);
    assert.deepEqual(
      frames.map((t) => Math.round(t * 10) / 10),
      c.wakes,
      c.name,
    );
    assert.equal(env.timers.size, 1, c.name);
  }
});

test('avatars started apart draw on one grid of frames, and a late timer does not drift', () => {
  const env = new FakeEnv();
  const wakes: { who: string; at: number }[] = [];
  runAvatarMotion(() => wakes.push({ who: 'a', at: env.time }), env);
  env.advance(37);
  runAvatarMotion(() => wakes.push({ who: 'b', at: env.time }), env);
  env.advance(300 - 37);
  const at = (who: string) => wakes.filter((w) => w.who === who).map((w) => w.at);
  assert.deepEqual(at('a'), [0, 100, 200, 300]);
  assert.deepEqual(at('b'), [37, 100, 200, 300]);
  // A timer that fires 30 ms late is followed by the next frame of the grid.
  const late = [...env.timers.values()][0];
  env.time = 430;
  env.timers.clear();
  late.fn();
  const next = [...env.timers.values()][0];
  assert.equal(next.at, 500);
});

test("the avatar's own poses sleep most frames away and still draw every change", async () => {
  const { companionPose, samePose } = await import('../src/frame/avatar_draw');
  for (const mood of ['idle', 'coding', 'alert'] as const) {
    const env = new FakeEnv();
    const drawn: ReturnType<typeof companionPose>[] = [];
    let wakes = 0;
    runAvatarMotion(
      (t) => {
        wakes++;
        const pose = companionPose(56, mood, t);
        if (!drawn.length || !samePose(drawn[drawn.length - 1], pose)) drawn.push(pose);
      },
      env,
      (a, b) => !samePose(companionPose(56, mood, a), companionPose(56, mood, b)),
    );
    env.advance(20_000);
    // The same poses as waking on every frame would have drawn.
    const every: ReturnType<typeof companionPose>[] = [];
    for (let f = 0; f <= 200; f++) {
      const pose = companionPose(56, mood, f / 10);
      if (!every.length || !samePose(every[every.length - 1], pose)) every.push(pose);
    }
    assert.deepEqual(drawn, every, mood);
    if (mood !== 'coding') assert.ok(wakes < 60, `${mood}: ${wakes} wakes in 20 s`);
  }
});

test('a hidden page draws nothing and holds no timer until it is shown again', () => {
  const cases: { name: string; hiddenAtStart: boolean }[] = [
    { name: 'hidden from the start', hiddenAtStart: true },
    { name: 'hidden while running', hiddenAtStart: false },
  ];
  for (const c of cases) {
    const env = new FakeEnv();
    env.isVisible = !c.hiddenAtStart;
    const { frames } = start(env);
    if (!c.hiddenAtStart) {
      env.advance(AVATAR_FRAME_MS * 3);
      env.setVisible(false);
    }
    const before = frames.length;
    assert.ok(before >= 1, c.name);
    assert.equal(env.timers.size, 0, c.name);
    env.advance(60_000);
    assert.equal(frames.length, before, c.name);
    env.setVisible(true);
    assert.equal(frames.length, before + 1, `${c.name}: a frame as soon as it is shown`);
    assert.equal(env.timers.size, 1, c.name);
    env.setVisible(true);
    assert.equal(env.timers.size, 1, `${c.name}: a repeated notice starts no second loop`);
  }
});

test('reduced motion shows one still frame and no timer, and follows the preference', () => {
  const env = new FakeEnv();
  env.isReduced = true;
  const { frames } = start(env);
  assert.deepEqual(frames, [0]);
  assert.equal(env.timers.size, 0);
  env.advance(5_000);
  assert.deepEqual(frames, [0]);
  env.setReduced(false);
  assert.equal(env.timers.size, 1);
  env.advance(AVATAR_FRAME_MS * 2);
  assert.equal(frames.length, 4);
  env.setReduced(true);
  assert.equal(frames[frames.length - 1], 0);
  assert.equal(env.timers.size, 0);
});

test('stopping clears the timer and every subscription', () => {
  const env = new FakeEnv();
  const { frames, stop } = start(env);
  stop();
  assert.equal(env.timers.size, 0);
  assert.equal(env.visibilityListeners.size, 0);
  assert.equal(env.reducedListeners.size, 0);
  env.advance(1_000);
  assert.equal(frames.length, 1);
});

test('the page counts as hidden while the document or the shell says so', async () => {
  const docListeners = new Set<() => void>();
  const fakeDocument = {
    visibilityState: 'visible',
    addEventListener: (_: string, fn: () => void) => docListeners.add(fn),
  };
  const g = globalThis as unknown as Record<string, unknown>;
  g.document = fakeDocument;
  g.window = {};
  try {
    const { pageVisible, onPageVisibility } = await import('../src/frame/visibility');
    let notices = 0;
    const stop = onPageVisibility(() => notices++);
    const shell = (g.window as { __vantrel_window_visible: (v: unknown) => void }).__vantrel_window_visible;
    const cases: { doc: string; shell: boolean; visible: boolean }[] = [
      { doc: 'visible', shell: true, visible: true },
      { doc: 'hidden', shell: true, visible: false },
      { doc: 'visible', shell: false, visible: false },
      { doc: 'hidden', shell: false, visible: false },
      { doc: 'visible', shell: true, visible: true },
    ];
    for (const c of cases) {
      fakeDocument.visibilityState = c.doc;
      for (const fn of docListeners) fn();
      shell(c.shell);
      assert.equal(pageVisible(), c.visible, JSON.stringify(c));
    }
    assert.ok(notices >= 4);
    stop();
    const before = notices;
    shell(false);
    assert.equal(notices, before);
  } finally {
    delete g.document;
    delete g.window;
  }
});

test('a frame is drawn only when the pose changes by a visible step, and every mood still moves', async () => {
  const { companionPose, samePose } = await import('../src/frame/avatar_draw');
  const moods = ['idle', 'coding', 'listening', 'happy', 'alert'] as const;
  for (const mood of moods) {
    let draws = 0;
    let last = null as ReturnType<typeof companionPose> | null;
    for (let frame = 0; frame < 100; frame++) {
      const pose = companionPose(56, mood, frame * (AVATAR_FRAME_MS / 1000));
      assert.equal(pose.bob, Math.round(pose.bob), `${mood}: bob on whole pixels`);
      if (!last || !samePose(last, pose)) draws++;
      last = pose;
    }
    assert.ok(draws > 5, `${mood} moves (${draws} frames drawn in 10 s)`);
    assert.ok(draws < 100, `${mood} skips frames that look the same (${draws} drawn)`);
  }
  assert.equal(companionPose(56, 'idle', 6.05).blink, true);
  assert.equal(companionPose(56, 'idle', 6.5).blink, false);
  assert.equal(companionPose(56, 'idle', 4.05).blink, false);
  assert.equal(companionPose(56, 'alert', 6.05).blink, false);
});
