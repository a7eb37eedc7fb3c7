// The companion page's shared helpers: view timers, clock actions, the companion shown.
import { useEffect, useRef } from 'preact/hooks';
import { companionTexts } from '../../frame/companions';
import type { Json } from '../../frame/defaults';
import { normalizeCompanionId, type BuiltinCompanionId } from '../../frame/language';
import { companionDisplayName } from '../../frame/logic';
import { acceptedByClock } from '../../frame/failure';
import type { FrameStore } from '../../frame/store';

export type Obj = Record<string, Json>;

export function obj(v: unknown): Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {};
}
export function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}
/** Timers that belong to the view: they stop when it goes away, and `alive` says whether it is still there. */
export function useViewTimers() {
  const ref = useRef({ alive: true, timers: new Set<ReturnType<typeof setTimeout>>() });
  useEffect(() => {
    const r = ref.current;
    r.alive = true;
    return () => {
      r.alive = false;
      for (const t of r.timers) clearTimeout(t);
      r.timers.clear();
    };
  }, []);
  return {
    alive: () => ref.current.alive,
    after(ms: number, fn: () => void) {
      const t = setTimeout(() => {
        ref.current.timers.delete(t);
        if (ref.current.alive) fn();
      }, ms);
      ref.current.timers.add(t);
      return () => {
        clearTimeout(t);
        ref.current.timers.delete(t);
      };
    },
  };
}

export type Timers = ReturnType<typeof useViewTimers>;

/** A clock action, then a refresh of state and mirror after `delay` ms. */
export async function clockAction(store: FrameStore, timers: Timers, action: string, delay: number, toastVia = false): Promise<boolean> {
  try {
    const ack = await store.invoke('send_hil_sim_action', { action });
    if (!timers.alive()) return false;
    acceptedByClock(ack);
    if (toastVia) store.showClockDone(store.t('home.mirror.tapSent'), ack);
    timers.after(delay, () => void store.refresh());
    return true;
  } catch (e) {
    if (timers.alive()) store.showFailure('home.actionFailed', e);
    return false;
  }
}

export function companionShown(store: FrameStore): { id: BuiltinCompanionId; custom: boolean; name: string; greeting: string } {
  const s = store.state;
  const raw = str(s.deviceState.avatar_id).trim() || s.characters.active_avatar_id || 'nova';
  const id = normalizeCompanionId(raw);
  const builtin: BuiltinCompanionId = id === 'custom' ? 'nova' : (id as BuiltinCompanionId);
  const profile = s.characters.profiles.find((p) => p.id === s.characters.active_avatar_id);
  const greeting = str(s.deviceState.avatar_greeting).trim() || str(profile?.greeting).trim() || companionTexts(builtin, s.ui).greeting;
  return { id: builtin, custom: id === 'custom', name: companionDisplayName(s.characters, s.deviceState, s.ui), greeting };
}


export async function pet(store: FrameStore, timers: Timers) {
  try {
    const ack = acceptedByClock(await store.invoke('trigger_pet_interact'));
    if (!timers.alive()) return;
    store.showClockDone(store.t('home.petted', { name: companionShown(store).name }), ack);
    timers.after(160, () => void store.refresh());
  } catch (e) {
    if (timers.alive()) store.showFailure('home.petFailed', e);
  }
}

export async function playGreeting(store: FrameStore) {
  try {
    store.showClockDone(store.t('home.greetingPlayed'), acceptedByClock(await store.invoke('play_clock_chime', { chime: 'done' })));
  } catch (e) {
    store.showFailure('home.greetingFailed', e);
  }
}

