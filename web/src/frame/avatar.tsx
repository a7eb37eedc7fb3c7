import { useEffect, useRef } from 'preact/hooks';
import { companionPose, drawCompanionPose, samePose, type Mood, type Pose } from './avatar_draw';
import { runAvatarMotion, type MotionEnv } from './avatar_motion';
import { builtinCompanion } from './companions';
import { onPageVisibility, onReducedMotion, pageVisible, reducedMotion } from './visibility';

const BASE64 = /^[A-Za-z0-9+/]+={0,2}$/;

interface Props {
  id: string;
  mood: Mood;
  size: number;
  customPngB64?: string | null;
}

const pageMotion: MotionEnv = {
  now: () => performance.now(),
  setTimer: (fn, ms) => setTimeout(fn, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  visible: pageVisible,
  onVisibility: onPageVisibility,
  reducedMotion,
  onReducedMotion,
};

/** A built-in companion animated on a canvas, or the custom companion's stored picture. */
export function CompanionAvatar({ id, mood, size, customPngB64 }: Props) {
  const ref = useRef<HTMLCanvasElement>(null);
  const companion = builtinCompanion(id) ?? builtinCompanion('nova')!;
  const custom = id === 'custom' && customPngB64 && BASE64.test(customPngB64) ? customPngB64 : null;

  useEffect(() => {
    const canvas = ref.current;
    if (!canvas || custom) return;
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const density = Math.min(2, Math.max(1, window.devicePixelRatio || 1));
    canvas.width = Math.round(size * density);
    canvas.height = Math.round(size * density);
    // A tick whose picture would not change draws nothing, and the page
    // sleeps through the frames until the pose next moves.
    let shown: Pose | null = null;
    return runAvatarMotion(
      (t) => {
        const pose = companionPose(size, mood, t);
        if (shown && samePose(shown, pose)) return;
        shown = pose;
        ctx.setTransform(density, 0, 0, density, 0, 0);
        drawCompanionPose(ctx, size, companion.id, companion.accent, companion.stage, mood, pose);
      },
      pageMotion,
      (from, to) => !samePose(companionPose(size, mood, from), companionPose(size, mood, to)),
    );
  }, [companion.id, mood, size, custom]);

  if (custom) return <img class="vtl-avatar" width={size} height={size} src={`data:image/png;base64,${custom}`} alt="" />;
  return <canvas ref={ref} class="vtl-avatar" style={{ width: `${size}px`, height: `${size}px` }} data-mood={mood} />;
}
