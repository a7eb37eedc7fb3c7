// The clock's live screen with its side buttons and knob, volume, petting and the greeting.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import { OfflineNote } from '../../frame/offline';
import type { PageProps } from '../../frame/page_props';
import { CompanionAvatar } from '../../frame/avatar';
import { companionPose, drawCompanionPose } from '../../frame/avatar_draw';
import { builtinCompanion } from '../../frame/companions';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { base64ToBytes } from '../../codec/base64';
import { wrapCardText } from '../../codec/note_card';
import { FIRST_VOLUME, SCREEN_H, SCREEN_W, companionMood, linkLine, mirrorClick, mirrorFetchWanted, mirrorPicture, muteToggle, releasesSlider, screenPoint, shownVolume, volumeRelease } from './logic';
import { clockAction, companionShown, obj, pet, playGreeting, str, type Timers } from './shared';

function two(n: number) {
  return String(n).padStart(2, '0');
}

/** The screen drawn by the page when no usable frame came from the clock. */
function drawSubstitute(ctx: CanvasRenderingContext2D, store: FrameStore) {
  const s = store.state.deviceState;
  const who = companionShown(store);
  const companion = builtinCompanion(who.id)!;
  const mood = companionMood(s);
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, SCREEN_W, SCREEN_H);
  ctx.font = '600 16px sans-serif';
  ctx.textBaseline = 'top';
  ctx.fillStyle = '#F4F5F7';
  const now = new Date();
  ctx.fillText(str(s.clock_hhmm) || `${two(now.getHours())}:${two(now.getMinutes())}`, 10, 8);
  if (s.env_valid) {
    const env = `${Number(s.temp_c).toFixed(1)}°C ${Number(s.rh_pct).toFixed(0)}%`;
    ctx.fillText(env, SCREEN_W - 10 - ctx.measureText(env).width, 8);
  }
  ctx.save();
  ctx.translate(12, 60);
  drawCompanionPose(ctx, 88, companion.id, companion.accent, companion.stage, mood, companionPose(88, mood, 0));
  ctx.restore();
  ctx.fillStyle = '#1C1F26';
  ctx.beginPath();
  ctx.roundRect(110, 62, 196, 116, 12);
  ctx.fill();
  ctx.fillStyle = companion.accent;
  ctx.font = '700 14px sans-serif';
  ctx.fillText(who.name, 122, 72);
  ctx.fillStyle = '#F4F5F7';
  ctx.font = '500 13px sans-serif';
  ctx.textBaseline = 'alphabetic';
  wrapCardText(ctx, who.greeting, 164, 3).forEach((line, i) => ctx.fillText(line, 122, 112 + 18 * i));
  ctx.textBaseline = 'top';
  ctx.fillStyle = s.connected ? '#10B981' : '#FF8A00';
  ctx.beginPath();
  ctx.arc(16, 222, 5, 0, Math.PI * 2);
  ctx.fill();
  ctx.fillStyle = '#8B93A1';
  ctx.font = '500 12px sans-serif';
  ctx.fillText(store.t(s.connected ? 'home.online' : 'home.offline'), 28, 215);
}

/** "14:02", the page's time of a moment; "-" when it is not known. */
function clockTime(at: number | null): string {
  if (at === null) return '-';
  const d = new Date(at);
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

function Mirror({ store, timers, onAction, busy }: PageProps & { timers: Timers; onAction: (action: string) => void; busy: boolean }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const s = store.state;
  const picture = mirrorPicture(s.mirror, base64ToBytes);
  const online = clockOnline(store);
  const fbCrc = str(s.deviceState.fb_crc32);
  // After a reload the backend sends no frame until the clock redraws: while
  // the page draws its own screen, it asks for the real one (once per checksum).
  const tried = useRef<string | null>(null);
  useEffect(() => {
    if (!mirrorFetchWanted(!picture, online, fbCrc, tried.current)) return;
    tried.current = fbCrc;
    store.invoke('fetch_screen_mirror').then(
      (frame) => timers.alive() && store.setMirror(frame),
      () => undefined,
    );
  }, [!picture, online, fbCrc]);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    if (!picture) {
      drawSubstitute(ctx, store);
      return;
    }
    const off = document.createElement('canvas');
    off.width = picture.width;
    off.height = picture.height;
    off.getContext('2d')?.putImageData(new ImageData(new Uint8ClampedArray(picture.rgba), picture.width, picture.height), 0, 0);
    ctx.imageSmoothingEnabled = false;
    ctx.clearRect(0, 0, SCREEN_W, SCREEN_H);
    ctx.drawImage(off, 0, 0, SCREEN_W, SCREEN_H);
  });

  const click = (e: MouseEvent) => {
    const el = e.currentTarget as HTMLCanvasElement;
    const r = el.getBoundingClientRect();
    const [x, y] = screenPoint(e.clientX - r.left, e.clientY - r.top, r.width, r.height);
    const result = mirrorClick(store.state.deviceState, x, y);
    if (result.kind === 'refresh') void store.refresh();
    else if (!online || busy) return;
    else if (result.kind === 'action') onAction(result.action);
    else if (result.kind === 'pet') void pet(store, timers);
  };
  return (
    <div class="vtl-mirror-frame">
      <canvas
        ref={ref}
        class="vtl-mirror"
        width={SCREEN_W}
        height={SCREEN_H}
        role="img"
        aria-label={store.t(picture ? 'home.mirror.label' : 'home.mirror.substitute')}
        data-testid="home-mirror"
        data-substitute={picture ? 'false' : 'true'}
        data-ui-state={str(s.deviceState.ui_state)}
        onClick={click}
      />
      {picture ? null : (
        <span class="vtl-mirror-tag" data-testid="home-mirror-substitute">
          {store.t('home.mirror.substitute')}
        </span>
      )}
      {picture && !online ? (
        <span class="vtl-mirror-tag" data-testid="home-mirror-stale">
          {store.t('home.mirror.stale', { time: clockTime(s.mirrorAt) })}
        </span>
      ) : null}
    </div>
  );
}

export function VolumeRow({ store }: PageProps) {
  const t = store.t;
  const s = store.state;
  const shown = shownVolume(s.deviceState, s.deviceConfig);
  const [drag, setDragState] = useState<number | null>(null);
  // Pointer up and touch end may both come for one release: the first sends.
  const dragRef = useRef<number | null>(null);
  const setDrag = (v: number | null) => {
    dragRef.current = v;
    setDragState(v);
  };
  const last = useRef(FIRST_VOLUME);
  const value = drag ?? shown.volume;
  if (value > 0) last.current = value;
  const muted = drag !== null && drag > 0 ? false : shown.muted;
  const muting = useAction();
  const online = clockOnline(store);

  const send = async (next: { volume: number; muted: boolean }) => {
    const audio = { ...obj(s.deviceConfig.audio), volume_pct: next.volume, muted: next.muted };
    store.setDeviceConfig({ ...s.deviceConfig, audio });
    try {
      const ack = acceptedByClock(await store.invoke('set_clock_audio', next));
      store.showClockDone(next.muted ? t('home.mutedDone') : t('home.volumeSet', { volume: next.volume }), ack);
    } catch (e) {
      store.showFailure('home.volumeFailed', e);
      await store.rereadDeviceConfig();
    } finally {
      setDrag(null);
    }
  };
  const release = () => {
    if (dragRef.current === null) return;
    const next = volumeRelease(dragRef.current, shown.muted);
    dragRef.current = null;
    void send(next);
  };
  return (
    <div class="vtl-row" data-testid="home-volume-row">
      <label class="vtl-row vtl-grow">
        <span>{t('home.volume')}</span>
        <input
          type="range"
          min={0}
          max={100}
          step={1}
          value={value}
          disabled={!online}
          data-testid="home-volume"
          onInput={(e) => setDrag((e.target as HTMLInputElement).valueAsNumber)}
          onPointerUp={release}
          onTouchEnd={release}
          onKeyUp={(e) => releasesSlider(e.key) && release()}
        />
        <span class="vtl-value" data-testid="home-volume-value">
          {muted ? t('home.muted') : `${value}%`}
        </span>
      </label>
      <button class="vtl-button" data-testid="home-mute" disabled={muting.busy || !online} aria-busy={muting.busy} onClick={() => void muting.run(() => send(muteToggle(value, shown.muted, last.current)))}>
        {muting.busy ? t('home.muting') : shown.muted ? t('home.unmute') : t('home.mute')}
      </button>
      <OfflineNote store={store} testid="home-volume-offline" />
    </div>
  );
}

/** How long the acknowledgement of a button press stays. */
const ACK_MS = 1500;

export const PARTNER_STATES = ['LISTENING', 'WAITING', 'REPLYING'];

export function ClockPanel({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const s = store.state.deviceState;
  const who = companionShown(store);
  const mood = companionMood(s);
  const profile = store.state.characters.profiles.find((p) => p.id === 'custom');
  const link = linkLine(s);
  const rightAction = s.ui_state === 'SETTINGS_MENU' ? 'SIM_CLOSE_SETTINGS' : 'SIM_OPEN_SETTINGS';
  const online = clockOnline(store);
  const buttons = useAction();
  const petting = useAction();
  const greeting = useAction();
  // A short "sent" beside the knob after the clock took a button press.
  const [ack, setAck] = useState<{ n: number; label: string } | null>(null);
  const press = (action: string, label: string, toastVia = false) =>
    void buttons.run(async () => {
      if (!(await clockAction(store, timers, action, 160, toastVia))) return;
      const n = (ack?.n ?? 0) + 1;
      setAck({ n, label });
      timers.after(ACK_MS, () => setAck((a) => (a?.n === n ? null : a)));
    });
  const off = !online || buttons.busy;
  return (
    <section class="vtl-panel" data-testid="home-clock">
      <div class="vtl-panel-head">
        <div class="vtl-row">
          <CompanionAvatar id={who.custom ? 'custom' : who.id} mood={mood} size={40} customPngB64={str(profile?.custom_png_b64) || null} />
          <div>
            <h2 data-testid="home-companion">{who.name}</h2>
            <span class="vtl-muted" data-testid="home-mood" data-mood={mood}>
              {t(`home.mood.${mood}` as TextKey)}
            </span>
          </div>
        </div>
        {PARTNER_STATES.includes(str(s.partner_dialogue_state)) ? (
          <span class="vtl-badge vtl-badge-green" data-testid="home-partner">
            {t(`home.partner.${str(s.partner_dialogue_state)}` as TextKey)}
          </span>
        ) : null}
      </div>
      <div class="vtl-clock-body">
        <button class="vtl-side-button" data-testid="home-left" title={t('home.leftButton')} aria-label={t('home.leftButton')} disabled={off} onClick={() => press('SIM_REJECT', t('home.leftButton'))} />
        <Mirror store={store} timers={timers} busy={buttons.busy} onAction={(action) => press(action, t('home.mirror.label'), true)} />
        <button class="vtl-side-button" data-testid="home-right" title={t('home.rightButton')} aria-label={t('home.rightButton')} disabled={off} onClick={() => press(rightAction, t('home.rightButton'))} />
      </div>
      <div class="vtl-row">
        <button class="vtl-knob" data-testid="home-knob" title={t('home.knob')} disabled={off} aria-busy={buttons.busy} onClick={() => press('SIM_APPROVE', t('home.knob'))}>
          {t('home.knob')}
        </button>
        <span class={`vtl-badge vtl-badge-${link === 'needed' ? 'muted' : 'green'}`} data-testid="home-link" data-link={link}>
          {t(`home.link.${link}` as TextKey)}
        </span>
        {buttons.busy ? (
          <span class="vtl-muted" data-testid="home-press-state" data-state="sending">
            {t('home.press.sending')}
          </span>
        ) : ack ? (
          <span class="vtl-badge vtl-badge-green vtl-ack" data-testid="home-press-state" data-state="sent" role="status">
            {t('home.press.sent', { button: ack.label })}
          </span>
        ) : null}
      </div>
      <VolumeRow store={store} />
      <div class="vtl-row">
        <button class="vtl-button" data-testid="home-pet" disabled={!online || petting.busy} onClick={() => void petting.run(() => pet(store, timers))}>
          {petting.busy ? t('home.petting') : t('home.pet')}
        </button>
        <button class="vtl-button" data-testid="home-greeting" disabled={!online || greeting.busy} onClick={() => void greeting.run(() => playGreeting(store))}>
          {greeting.busy ? t('home.greetingPlaying') : t('home.greeting')}
        </button>
        {online ? null : (
          <span class="vtl-muted" data-testid="home-offline-reason">
            {t('home.offlineReason')}
          </span>
        )}
      </div>
    </section>
  );
}
