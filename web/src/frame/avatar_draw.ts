// Companion avatars drawn on a canvas, a frame at a time.
export type Mood = 'idle' | 'coding' | 'listening' | 'happy' | 'alert';

interface Ctx {
  clearRect(x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  beginPath(): void;
  arc(x: number, y: number, r: number, a0: number, a1: number): void;
  ellipse(x: number, y: number, rx: number, ry: number, rot: number, a0: number, a1: number): void;
  moveTo(x: number, y: number): void;
  lineTo(x: number, y: number): void;
  quadraticCurveTo(cx: number, cy: number, x: number, y: number): void;
  closePath(): void;
  fill(): void;
  stroke(): void;
  fillStyle: unknown;
  strokeStyle: unknown;
  lineWidth: number;
  lineCap: string;
  setTransform(a: number, b: number, c: number, d: number, e: number, f: number): void;
}

const EARS: Record<string, 'round' | 'point' | 'none' | 'antenna' | 'bill'> = {
  nova: 'antenna',
  duck: 'bill',
  neko: 'point',
  bmo: 'none',
  fox: 'point',
  panda: 'round',
};

/** What moves in a frame: the bob and the eyes' look in logical pixels, and the blink. */
export interface Pose {
  bob: number;
  look: number;
  blink: boolean;
}

// Moves smaller than this (one logical pixel)
// are not drawn: a frame that would look the same is not drawn at all.
const POSE_STEP = 1;
const snap = (v: number) => Math.round(v / POSE_STEP) * POSE_STEP + 0;

/** The pose at `t` seconds, snapped to what can be seen at `size` logical pixels. */
// Idle is how the avatar spends most of the day: a slow bob and a blink
// every few seconds, so only a few frames a second differ.
const BOB_RATE: Record<Mood, number> = { idle: 1, coding: 6, listening: 2, happy: 2, alert: 2 };
const BLINK_EVERY_S = 6;

export function companionPose(size: number, mood: Mood, t: number): Pose {
  const s = size / 100;
  const bob = Math.sin(t * (BOB_RATE[mood] ?? 2)) * (mood === 'alert' ? 2.5 : 1.5) * s;
  const look = mood === 'coding' ? Math.sin(t * 3) * 1.5 * s : 0;
  return { bob: snap(bob), look: snap(look), blink: mood !== 'alert' && t % BLINK_EVERY_S < 0.12 };
}

export function samePose(a: Pose, b: Pose): boolean {
  return a.bob === b.bob && a.look === b.look && a.blink === b.blink;
}

/** Draws one frame of size×size logical pixels; `t` in seconds drives blinking and bobbing. */
export function drawCompanion(ctx: Ctx, size: number, id: string, accent: string, stage: string, mood: Mood, t: number): void {
  drawCompanionPose(ctx, size, id, accent, stage, mood, companionPose(size, mood, t));
}

/** Draws the companion in `pose`. */
export function drawCompanionPose(ctx: Ctx, size: number, id: string, accent: string, stage: string, mood: Mood, pose: Pose): void {
  const s = size / 100;
  ctx.clearRect(0, 0, size, size);
  ctx.fillStyle = stage;
  ctx.fillRect(0, 0, size, size);
  const cx = 50 * s;
  const cy = 54 * s + pose.bob;

  ctx.fillStyle = accent;
  const ears = EARS[id] ?? 'round';
  if (ears === 'point') {
    for (const side of [-1, 1]) {
      ctx.beginPath();
      ctx.moveTo(cx + side * 14 * s, cy - 26 * s);
      ctx.lineTo(cx + side * 30 * s, cy - 40 * s);
      ctx.lineTo(cx + side * 32 * s, cy - 16 * s);
      ctx.closePath();
      ctx.fill();
    }
  } else if (ears === 'round') {
    for (const side of [-1, 1]) {
      ctx.beginPath();
      ctx.arc(cx + side * 26 * s, cy - 26 * s, 10 * s, 0, Math.PI * 2);
      ctx.fill();
    }
  } else if (ears === 'antenna') {
    ctx.strokeStyle = accent;
    ctx.lineWidth = 3 * s;
    ctx.lineCap = 'round';
    ctx.beginPath();
    ctx.moveTo(cx, cy - 32 * s);
    ctx.lineTo(cx, cy - 44 * s);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx, cy - 46 * s, 4 * s, 0, Math.PI * 2);
    ctx.fill();
  }

  ctx.beginPath();
  if (id === 'bmo') {
    ctx.moveTo(cx - 30 * s, cy - 30 * s);
    ctx.lineTo(cx + 30 * s, cy - 30 * s);
    ctx.lineTo(cx + 30 * s, cy + 30 * s);
    ctx.lineTo(cx - 30 * s, cy + 30 * s);
    ctx.closePath();
  } else {
    ctx.ellipse(cx, cy, 33 * s, 31 * s, 0, 0, Math.PI * 2);
  }
  ctx.fill();

  // Face plate.
  ctx.fillStyle = '#0b0c10';
  ctx.beginPath();
  ctx.ellipse(cx, cy + 2 * s, 24 * s, 18 * s, 0, 0, Math.PI * 2);
  ctx.fill();

  const blink = pose.blink;
  ctx.fillStyle = mood === 'alert' ? '#ef4444' : '#f5f5f7';
  for (const side of [-1, 1]) {
    const ex = cx + side * 10 * s;
    const ey = cy - 1 * s;
    ctx.beginPath();
    if (blink) ctx.ellipse(ex, ey, 4 * s, 0.8 * s, 0, 0, Math.PI * 2);
    else if (mood === 'happy') {
      ctx.ellipse(ex, ey, 4.5 * s, 3 * s, 0, Math.PI, Math.PI * 2);
    } else if (mood === 'coding') {
      const look = pose.look;
      ctx.ellipse(ex + look, ey, 3.6 * s, 4.2 * s, 0, 0, Math.PI * 2);
    } else {
      ctx.ellipse(ex, ey, mood === 'listening' ? 4.6 * s : 3.8 * s, mood === 'listening' ? 5 * s : 4.4 * s, 0, 0, Math.PI * 2);
    }
    ctx.fill();
  }

  ctx.strokeStyle = '#f5f5f7';
  ctx.lineWidth = 2 * s;
  ctx.lineCap = 'round';
  ctx.beginPath();
  if (id === 'duck') {
    ctx.fillStyle = '#f97316';
    ctx.ellipse(cx, cy + 9 * s, 8 * s, 3.5 * s, 0, 0, Math.PI * 2);
    ctx.fill();
  } else if (mood === 'alert') {
    ctx.arc(cx, cy + 10 * s, 3 * s, 0, Math.PI * 2);
    ctx.stroke();
  } else {
    const smile = mood === 'happy' ? 5 : mood === 'coding' ? 1 : 3;
    ctx.moveTo(cx - 6 * s, cy + 8 * s);
    ctx.quadraticCurveTo(cx, cy + (8 + smile) * s, cx + 6 * s, cy + 8 * s);
    ctx.stroke();
  }
}
