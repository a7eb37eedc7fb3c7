// Companion: the clock on the desk. Its live screen with working buttons,
// volume, petting and greetings, cloud binding and Wi-Fi over USB, the agent
// slots, the assistant conversation and the note card studio. Everything the
// clock, the cloud or an agent sends is shown as text.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import { CompanionAvatar } from '../../frame/avatar';
import { companionPose, drawCompanionPose } from '../../frame/avatar_draw';
import { builtinCompanion, companionTexts } from '../../frame/companions';
import type { Json } from '../../frame/defaults';
import { normalizeCompanionId, type BuiltinCompanionId } from '../../frame/language';
import { companionDisplayName, isSignedIn } from '../../frame/logic';
import { pushNoteCard, viaText } from '../../frame/rich_card';
import { deviceModel } from '../../frame/models';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { base64ToBytes } from '../../codec/base64';
import { captureMicrophone, type MicrophoneCapture, type Recording } from '../../codec/microphone';
import { CARD_HEIGHT, CARD_WIDTH, renderNoteCard, wrapCardText, type NoteCardInput } from '../../codec/note_card';
import { stopPreview } from '../../codec/preview';
import {
  FIRST_VOLUME,
  SCREEN_H,
  SCREEN_W,
  WATCH_MS,
  bindingLine,
  cardFigures,
  clockId,
  companionMood,
  enterSends,
  feedView,
  linkLine,
  mirrorClick,
  mirrorPicture,
  muteToggle,
  pomoText,
  releasesSlider,
  sameClock,
  screenPoint,
  shownVolume,
  slotCards,
  volumeRelease,
  wifiAnswerFailed,
  wifiEntryFault,
  wifiJoined,
  wifiUsbOffered,
  type ClockId,
  type Feed,
} from './logic';

type Obj = Record<string, Json>;

function obj(v: unknown): Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {};
}
function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}
/** Timers that belong to the view: they stop when it goes away, and `alive` says whether it is still there. */
function useViewTimers() {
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

type Timers = ReturnType<typeof useViewTimers>;

/** A clock action, then a refresh of state and mirror after `delay` ms. */
async function clockAction(store: FrameStore, timers: Timers, action: string, delay: number, toastVia = false) {
  try {
    const ack = await store.invoke('send_hil_sim_action', { action });
    if (!timers.alive()) return;
    if (toastVia) store.showToast(viaText(ack));
    timers.after(delay, () => void store.refresh());
  } catch (e) {
    if (timers.alive()) store.showFailure('home.actionFailed', e);
  }
}

function companionShown(store: FrameStore): { id: BuiltinCompanionId; custom: boolean; name: string; greeting: string } {
  const s = store.state;
  const raw = str(s.deviceState.avatar_id).trim() || s.characters.active_avatar_id || 'nova';
  const id = normalizeCompanionId(raw);
  const builtin: BuiltinCompanionId = id === 'custom' ? 'nova' : (id as BuiltinCompanionId);
  const profile = s.characters.profiles.find((p) => p.id === s.characters.active_avatar_id);
  const greeting = str(s.deviceState.avatar_greeting).trim() || str(profile?.greeting).trim() || companionTexts(builtin, s.ui).greeting;
  return { id: builtin, custom: id === 'custom', name: companionDisplayName(s.characters, s.deviceState, s.ui), greeting };
}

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

function Mirror({ store, timers }: PageProps & { timers: Timers }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const s = store.state;
  const picture = mirrorPicture(s.mirror, base64ToBytes);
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
    if (result.kind === 'action') void clockAction(store, timers, result.action, 150, true);
    else if (result.kind === 'pet') void pet(store, timers);
    else if (result.kind === 'refresh') void store.refresh();
  };
  return (
    <canvas
      ref={ref}
      class="vtl-mirror"
      width={SCREEN_W}
      height={SCREEN_H}
      data-testid="home-mirror"
      data-substitute={picture ? 'false' : 'true'}
      data-ui-state={str(s.deviceState.ui_state)}
      onClick={click}
    />
  );
}

async function pet(store: FrameStore, timers: Timers) {
  try {
    await store.invoke('trigger_pet_interact');
    if (!timers.alive()) return;
    store.showToast(store.t('home.petted', { name: companionShown(store).name }));
    timers.after(160, () => void store.refresh());
  } catch (e) {
    if (timers.alive()) store.showFailure('home.petFailed', e);
  }
}

async function playGreeting(store: FrameStore) {
  try {
    await store.invoke('play_clock_chime', { chime: 'done' });
    store.showToast(store.t('home.greetingPlayed'));
  } catch (e) {
    store.showFailure('home.greetingFailed', e);
  }
}

function VolumeRow({ store }: PageProps) {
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

  const send = async (next: { volume: number; muted: boolean }) => {
    const audio = { ...obj(s.deviceConfig.audio), volume_pct: next.volume, muted: next.muted };
    store.setDeviceConfig({ ...s.deviceConfig, audio });
    try {
      const ack = await store.invoke('set_clock_audio', next);
      store.showToast(t('home.volumeSet', { volume: next.volume, route: String(obj(ack).via ?? '').toUpperCase() }));
    } catch (e) {
      store.showFailure('home.volumeFailed', e);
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
      <button class="vtl-button" data-testid="home-mute" onClick={() => void send(muteToggle(value, shown.muted, last.current))}>
        {shown.muted ? t('home.unmute') : t('home.mute')}
      </button>
    </div>
  );
}

const PARTNER_STATES = ['LISTENING', 'WAITING', 'REPLYING'];

function ClockPanel({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const s = store.state.deviceState;
  const who = companionShown(store);
  const mood = companionMood(s);
  const profile = store.state.characters.profiles.find((p) => p.id === 'custom');
  const link = linkLine(s);
  const rightAction = s.ui_state === 'SETTINGS_MENU' ? 'SIM_CLOSE_SETTINGS' : 'SIM_OPEN_SETTINGS';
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
        <button class="vtl-side-button" data-testid="home-left" title={t('home.leftButton')} onClick={() => void clockAction(store, timers, 'SIM_REJECT', 160)} />
        <Mirror store={store} timers={timers} />
        <button class="vtl-side-button" data-testid="home-right" title={t('home.rightButton')} onClick={() => void clockAction(store, timers, rightAction, 160)} />
      </div>
      <div class="vtl-row">
        <button class="vtl-knob" data-testid="home-knob" title={t('home.knob')} onClick={() => void clockAction(store, timers, 'SIM_APPROVE', 160)}>
          {t('home.knob')}
        </button>
        <span class={`vtl-badge vtl-badge-${link === 'needed' ? 'muted' : 'green'}`} data-testid="home-link" data-link={link}>
          {t(`home.link.${link}` as TextKey)}
        </span>
      </div>
      <VolumeRow store={store} />
      <div class="vtl-row">
        <button class="vtl-button" data-testid="home-pet" onClick={() => void pet(store, timers)}>
          {t('home.pet')}
        </button>
        <button class="vtl-button" data-testid="home-greeting" onClick={() => void playGreeting(store)}>
          {t('home.greeting')}
        </button>
      </div>
    </section>
  );
}

function BindAndWifi({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const s = store.state.deviceState;
  const [attempt, setAttempt] = useState<{ id: ClockId; awaiting: boolean } | null>(null);
  const [ssid, setSsid] = useState('');
  const [pass, setPass] = useState('');
  const [wifi, setWifi] = useState<{ phase: 'connecting' | 'connected' | 'failed' | 'timeout'; id?: ClockId; ssid?: string; ip?: string } | null>(null);
  const stopWatch = useRef<(() => void) | null>(null);
  const stopWifiWatch = useRef<(() => void) | null>(null);

  // The attempt ends when the same clock reports bound; the Wi-Fi join when it is online.
  useEffect(() => {
    if (attempt?.awaiting && s.device_paired === true && sameClock(s, attempt.id)) {
      stopWatch.current?.();
      setAttempt(null);
    }
    if (wifi?.phase === 'connecting' && wifi.id && wifiJoined(s, wifi.id, wifi.ssid ?? '')) {
      stopWifiWatch.current?.();
      setWifi({ phase: 'connected', ip: str(s.wifi_ip) });
    }
  });

  const bind = async () => {
    if (!isSignedIn(store.state.cloudAccount, store.state.settings)) {
      store.navigate('cloud');
      return;
    }
    const id = clockId(s);
    setAttempt({ id, awaiting: false });
    stopWatch.current = timers.after(WATCH_MS, () => setAttempt(null));
    try {
      const ack = await store.invoke('cloud_bind_connected_clock', { nickname: null, avatarId: null, expectedDeviceMac: id.mac || null });
      if (!timers.alive()) return;
      if (obj(ack).ok === false) throw new Error(str(obj(ack).detail) || str(obj(ack).error) || 'ok: false');
      setAttempt({ id, awaiting: true });
    } catch (e) {
      stopWatch.current?.();
      if (!timers.alive()) return;
      setAttempt(null);
      store.showFailure('home.bind.failed', e);
    }
  };

  const provision = async () => {
    const fault = wifiEntryFault(ssid, pass);
    if (fault) {
      setWifi({ phase: 'failed' });
      store.showToast(t(fault === 'ssid' ? 'home.wifi.badSsid' : 'home.wifi.badPass'));
      return;
    }
    const id = clockId(s);
    try {
      const ack = await store.invoke('provision_clock_wifi_usb', { wifiSsid: ssid, wifiPass: pass, usbPort: id.port });
      if (!timers.alive()) return;
      if (wifiAnswerFailed(ack)) throw new Error(str(obj(ack).detail) || str(obj(obj(ack).data).error) || 'ok: false');
      setPass('');
      setWifi({ phase: 'connecting', id, ssid });
      stopWifiWatch.current = timers.after(WATCH_MS, () => setWifi((w) => (w?.phase === 'connecting' ? { phase: 'timeout' } : w)));
    } catch (e) {
      if (!timers.alive()) return;
      setWifi({ phase: 'failed' });
      store.showFailure('home.wifi.failed', e);
    }
  };

  const line = bindingLine(s, attempt);
  const showWifi = wifiUsbOffered(s) || (wifi !== null && wifi.phase !== 'failed');
  return (
    <section class="vtl-panel" data-testid="home-binding">
      <div class="vtl-panel-head">
        <h2>{t('home.bind.title')}</h2>
        {line === 'bind' ? (
          <button class="vtl-button vtl-primary" data-testid="home-bind" onClick={() => void bind()}>
            {t('home.bind.button')}
          </button>
        ) : (
          <span class="vtl-muted" data-testid="home-bind-line" data-line={line}>
            {t(`home.bind.${line}` as TextKey)}
          </span>
        )}
      </div>
      {showWifi || wifi ? (
        <form
          class="vtl-row"
          data-testid="home-wifi"
          onSubmit={(e) => {
            e.preventDefault();
            void provision();
          }}
        >
          <strong>{t('home.wifi.title')}</strong>
          <input data-testid="home-wifi-ssid" placeholder={t('home.wifi.ssid')} value={ssid} onInput={(e) => setSsid((e.target as HTMLInputElement).value)} />
          <input type="password" data-testid="home-wifi-pass" autocomplete="new-password" placeholder={t('home.wifi.pass')} value={pass} onInput={(e) => setPass((e.target as HTMLInputElement).value)} />
          <button class="vtl-button" type="submit" data-testid="home-wifi-send" disabled={wifi?.phase === 'connecting'}>
            {t('home.wifi.send')}
          </button>
          {wifi ? (
            <span class="vtl-muted" data-testid="home-wifi-phase" data-phase={wifi.phase}>
              {t(`home.wifi.${wifi.phase}` as TextKey, { ip: wifi.ip ?? '' })}
            </span>
          ) : null}
        </form>
      ) : null}
    </section>
  );
}

function Slots({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const cards = slotCards(store.state.deviceState.sessions);
  return (
    <section class="vtl-panel" data-testid="home-slots">
      <h2>{t('home.slots.title')}</h2>
      {cards.length === 0 ? <p class="vtl-muted">{t('home.slots.idle')}</p> : null}
      {cards.map((c, i) => (
        <div class="vtl-slot" key={i} data-testid="home-slot" data-badge={c.badge}>
          <div class="vtl-row">
            <strong>{c.agent || t('home.slots.agent')}</strong>
            <span class="vtl-muted">{c.repo}</span>
            <span class={`vtl-badge vtl-badge-${c.badge === 'confirming' ? 'red' : c.badge === 'completed' ? 'green' : 'muted'}`}>{t(`home.slots.${c.badge}` as TextKey)}</span>
          </div>
          <p>{c.detail}</p>
          {c.badge === 'confirming' ? (
            <div class="vtl-row">
              <button class="vtl-button vtl-primary" data-testid="home-slot-allow" onClick={() => void clockAction(store, timers, 'SIM_APPROVE', 160)}>
                {t('home.slots.allow')}
              </button>
              <button class="vtl-button" data-testid="home-slot-reject" onClick={() => void clockAction(store, timers, 'SIM_REJECT', 160)}>
                {t('home.slots.reject')}
              </button>
            </div>
          ) : null}
        </div>
      ))}
    </section>
  );
}

let replyAudio: HTMLAudioElement | null = null;

function playReply(b64: string) {
  stopPreview();
  replyAudio?.pause();
  replyAudio = new Audio(`data:audio/wav;base64,${b64}`);
  void replyAudio.play().catch(() => undefined);
}

function Assistant({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const [feed, setFeed] = useState<Feed>({ items: [], pending: 0 });
  const [followUps, setFollowUps] = useState<Record<string, string>>({});
  const [draft, setDraft] = useState('');
  const [mode, setMode] = useState<'chat' | 'screen'>('chat');
  const [speak, setSpeak] = useState(true);
  const [dispatch, setDispatch] = useState(false);
  const [busy, setBusy] = useState(false);
  const [rec, setRec] = useState<number | null>(null);
  const mic = useRef<{ capture: MicrophoneCapture | null; wanted: boolean } | null>(null);
  const [session, setSession] = useState<string | null>(null);

  const loadFeed = () =>
    store.invoke('get_assistant_feed_cmd').then(
      (v) => timers.alive() && setFeed((f) => feedView(v) ?? f),
      () => undefined,
    );
  useEffect(() => {
    void loadFeed();
    const offs = [
      store.listen<{ snapshot?: Json }>('tabberly://assistant-digest', (p) => {
        const view = feedView(obj(p).snapshot);
        if (view && timers.alive()) setFeed(view);
      }),
      store.listen('tabberly://partner-conversation-error', (p) => {
        const detail = str(obj(p).error) || str(obj(p).message) || str(p);
        store.showToast(detail ? `${store.t('home.partnerError')}: ${detail}` : store.t('home.partnerError'));
      }),
    ];
    return () => offs.forEach((o) => void o.then((un) => un(), () => undefined));
  }, []);

  // A full-duplex session ends when the AI service is no longer the cloud's.
  useEffect(() => {
    if (session && st.settings.ai_service !== 'vantrel') void stopDuplex();
  }, [st.settings.ai_service, session]);

  const handleReply = (answer: unknown) => {
    if (!timers.alive()) return;
    const a = obj(answer);
    const view = feedView(a.snapshot);
    if (view) setFeed(view);
    else void loadFeed();
    if (a.ok === false && a.error) store.showToast(str(a.error) || JSON.stringify(a.error));
    if (typeof a.tts_audio_b64 === 'string' && a.tts_audio_b64 && speak) playReply(a.tts_audio_b64);
  };

  const run = async (prefix: TextKey, call: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    try {
      handleReply(await call());
      after?.();
    } catch (e) {
      if (timers.alive()) store.showFailure(prefix, e);
    } finally {
      if (timers.alive()) setBusy(false);
    }
  };

  const send = async () => {
    const text = draft.trim();
    if (!text || busy) return;
    if (mode === 'screen') {
      setBusy(true);
      try {
        const ack = await store.invoke('send_mcp_command', { payload: { action: 'notify', message: text } });
        if (!timers.alive()) return;
        store.showToast(viaText(ack));
        setDraft('');
        timers.after(180, () => void store.refresh());
      } catch (e) {
        if (timers.alive()) store.showFailure('home.chat.notifyFailed', e);
      } finally {
        if (timers.alive()) setBusy(false);
      }
      return;
    }
    await run('home.chat.sendFailed', () => store.invoke('assistant_send_message_cmd', { message: text, speakReply: speak, dispatchTerminal: dispatch }), () => setDraft(''));
  };

  const resolve = (id: string, decision: 'approve' | 'reject') =>
    run(
      'home.chat.resolveFailed',
      () => store.invoke('assistant_resolve_confirm_cmd', { itemId: id, decision, followUp: followUps[id]?.trim() || null, speakReply: speak }),
      () => setFollowUps(({ [id]: _, ...rest }) => rest),
    );

  const sendRecording = (r: Recording) => {
    setRec(null);
    void run('home.chat.pttFailed', () => store.invoke('assistant_voice_ptt_turn_cmd', { wavBytes: Array.from(r.wavBytes), speakReply: speak, dispatchTerminal: dispatch }));
  };
  const pttStart = async () => {
    if (mic.current || busy) return;
    const m: { capture: MicrophoneCapture | null; wanted: boolean } = { capture: null, wanted: true };
    mic.current = m;
    setRec(0);
    try {
      const capture = await captureMicrophone(
        (sec) => mic.current === m && setRec(sec),
        (r) => {
          if (mic.current !== m) return;
          mic.current = null;
          sendRecording(r);
        },
      );
      if (mic.current !== m) return capture.cancel();
      m.capture = capture;
      // Released before the microphone opened: sent now.
      if (!m.wanted) {
        mic.current = null;
        sendRecording(await capture.stop());
      }
    } catch (e) {
      if (mic.current !== m) return;
      mic.current = null;
      setRec(null);
      store.showFailure('home.chat.micHint', e);
    }
  };
  const pttStop = async () => {
    const m = mic.current;
    if (!m) return;
    if (!m.capture) {
      m.wanted = false;
      return;
    }
    mic.current = null;
    sendRecording(await m.capture.stop());
  };
  // A recording does not outlive the view.
  useEffect(
    () => () => {
      mic.current?.capture?.cancel();
      mic.current = null;
    },
    [],
  );

  const cloudReady = st.settings.ai_service === 'vantrel' && isSignedIn(st.cloudAccount, st.settings);
  const startDuplex = async () => {
    if (!cloudReady) {
      store.navigate('cloud');
      return;
    }
    try {
      const a = obj(await store.invoke('start_agora_rtc_agent_cmd', { mode: 'persona_copilot', deviceId: st.settings.active_cloud_device_id.trim() || null }));
      if (!timers.alive()) return;
      setSession(str(a.session_id) || null);
      await store.saveSettings({ ...store.state.settings, voice_duplex_mode: 'full_duplex' });
      store.showToast(t(a.degraded_to_edge_do === true ? 'home.duplex.degraded' : 'home.duplex.started'));
    } catch (e) {
      if (timers.alive()) store.showFailure('home.duplex.failed', e);
    }
  };
  async function stopDuplex() {
    try {
      if (session) await store.invoke('stop_agora_rtc_agent_cmd', { sessionId: session });
      setSession(null);
      await store.saveSettings({ ...store.state.settings, voice_duplex_mode: 'half_duplex' });
      store.showToast(t('home.duplex.stopped'));
    } catch (e) {
      store.showFailure('home.duplex.failed', e);
    }
  }

  const toggle = (key: 'auto_summarize_preliminary' | 'auto_speak_confirm_summary' | 'auto_rich_card_on_reply') =>
    void store.saveSettings({ ...store.state.settings, [key]: !store.state.settings[key] });
  const full = st.settings.voice_duplex_mode === 'full_duplex';

  return (
    <section class="vtl-panel" data-testid="home-assistant">
      <div class="vtl-panel-head">
        <h2>{t('home.chat.title')}</h2>
        <span class="vtl-badge vtl-badge-muted" data-testid="home-pending">
          {t('home.chat.pending', { count: feed.pending })}
        </span>
      </div>
      <ol class="vtl-feed" data-testid="home-feed">
        {feed.items.length === 0 ? <li class="vtl-muted">{t('home.chat.empty')}</li> : null}
        {feed.items.map((item) => (
          <li key={item.id} data-testid="home-feed-item" data-role={item.role} data-open={item.open ? 'true' : 'false'}>
            {item.title ? <span class="vtl-muted">{item.title}</span> : null}
            <p>{item.text}</p>
            {item.open ? (
              <div class="vtl-row">
                <span>{item.prompt}</span>
                <input
                  data-testid="home-follow-up"
                  placeholder={t('home.chat.followUp')}
                  value={followUps[item.id] ?? ''}
                  onInput={(e) => setFollowUps((f) => ({ ...f, [item.id]: (e.target as HTMLInputElement).value }))}
                />
                <button class="vtl-button vtl-primary" data-testid="home-approve" disabled={busy} onClick={() => void resolve(item.id, 'approve')}>
                  {t('home.chat.approve')}
                </button>
                <button class="vtl-button" data-testid="home-reject" disabled={busy} onClick={() => void resolve(item.id, 'reject')}>
                  {t('home.chat.reject')}
                </button>
              </div>
            ) : null}
          </li>
        ))}
      </ol>
      <div class="vtl-row">
        <select data-testid="home-mode" value={mode} onChange={(e) => setMode((e.target as HTMLSelectElement).value as 'chat' | 'screen')}>
          <option value="chat">{t('home.chat.modeChat')}</option>
          {model.hasRichCards ? <option value="screen">{t('home.chat.modeScreen')}</option> : null}
        </select>
        <input
          class="vtl-grow"
          data-testid="home-composer"
          placeholder={t('home.chat.placeholder')}
          value={draft}
          onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (!enterSends(e)) return;
            e.preventDefault();
            void send();
          }}
        />
        <button class="vtl-button vtl-primary" data-testid="home-send" disabled={busy} onClick={() => void send()}>
          {t('home.chat.send')}
        </button>
        <button
          class={`vtl-button${rec !== null ? ' is-active' : ''}`}
          data-testid="home-ptt"
          data-recording={rec !== null ? 'true' : 'false'}
          onMouseDown={() => void pttStart()}
          onTouchStart={() => void pttStart()}
          onMouseUp={() => void pttStop()}
          onMouseLeave={() => void pttStop()}
          onTouchEnd={() => void pttStop()}
        >
          {rec !== null ? t('home.chat.recording', { sec: Math.floor(rec) }) : t('home.chat.ptt')}
        </button>
      </div>
      <div class="vtl-row">
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-speak" checked={speak} onChange={() => setSpeak(!speak)} />
          {t('home.chat.speakReply')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-dispatch" checked={dispatch} onChange={() => setDispatch(!dispatch)} />
          {t('home.chat.dispatch')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-summarize" checked={st.settings.auto_summarize_preliminary} onChange={() => toggle('auto_summarize_preliminary')} />
          {t('home.chat.autoSummarize')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-speak" checked={st.settings.auto_speak_confirm_summary} onChange={() => toggle('auto_speak_confirm_summary')} />
          {t('home.chat.autoSpeakConfirm')}
        </label>
      </div>
      <div class="vtl-row" data-testid="home-duplex" data-mode={full ? 'full_duplex' : 'half_duplex'}>
        <button class={`vtl-button${full ? '' : ' vtl-primary'}`} data-testid="home-half" onClick={() => (session ? void stopDuplex() : void store.saveSettings({ ...st.settings, voice_duplex_mode: 'half_duplex' }))}>
          {t('home.duplex.half')}
        </button>
        <button class={`vtl-button${full ? ' vtl-primary' : ''}`} data-testid="home-full" disabled={!!session} onClick={() => void startDuplex()}>
          {t('home.duplex.full')}
        </button>
        {cloudReady ? null : <span class="vtl-muted">{t('home.duplex.needsCloud')}</span>}
      </div>
    </section>
  );
}

const RISKS = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'];

function CardStudio({ store }: PageProps) {
  const t = store.t;
  const ref = useRef<HTMLCanvasElement>(null);
  // The last card the backend asked for (the frame pushed it already), else the defaults.
  const trigger = store.state.richCard;
  const [card, setCard] = useState<NoteCardInput>(() => trigger?.card ?? { agent: 'Claude Code', repo: 'vantrel/orb-4', riskLevel: 'LOW', summary: t('home.card.defaultSummary') });
  const shown = useRef(trigger?.seq ?? 0);
  useEffect(() => {
    if (!trigger || trigger.seq === shown.current) return;
    shown.current = trigger.seq;
    setCard(trigger.card);
  }, [trigger?.seq]);
  const [figures, setFigures] = useState('');
  useEffect(() => {
    if (!ref.current) return;
    try {
      const enc = renderNoteCard(ref.current, card);
      setFigures(cardFigures(enc.rawBytes, enc.rle.length, enc.crc));
    } catch (e) {
      setFigures(String(e instanceof Error ? e.message : e));
    }
  }, [card]);

  const push = (input: NoteCardInput) => pushNoteCard(store, input);
  const field = (key: 'agent' | 'repo' | 'summary') => (e: Event) => setCard({ ...card, [key]: (e.target as HTMLInputElement).value });
  return (
    <section class="vtl-panel" data-testid="home-card">
      <div class="vtl-panel-head">
        <h2>{t('home.card.title')}</h2>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-cards" checked={store.state.settings.auto_rich_card_on_reply} onChange={() => void store.saveSettings({ ...store.state.settings, auto_rich_card_on_reply: !store.state.settings.auto_rich_card_on_reply })} />
          {t('home.card.auto')}
        </label>
      </div>
      <div class="vtl-columns">
        <div class="vtl-form-grid">
          <label class="vtl-form-row">
            <span>{t('home.card.agent')}</span>
            <input data-testid="home-card-agent" value={card.agent} onInput={field('agent')} />
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.repo')}</span>
            <input data-testid="home-card-repo" value={card.repo} onInput={field('repo')} />
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.risk')}</span>
            <select data-testid="home-card-risk" value={card.riskLevel} onChange={(e) => setCard({ ...card, riskLevel: (e.target as HTMLSelectElement).value })}>
              {RISKS.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.summary')}</span>
            <textarea data-testid="home-card-summary" rows={3} value={card.summary} onInput={field('summary')} />
          </label>
          <div class="vtl-row">
            <button class="vtl-button vtl-primary" data-testid="home-card-send" onClick={() => void push(card)}>
              {t('home.card.send')}
            </button>
            <button
              class="vtl-button"
              data-testid="home-card-sample"
              onClick={() => void push({ agent: 'Antigravity · Claude', repo: 'orb-4-clock-esp32', riskLevel: 'LOW', summary: t('home.card.sampleSummary') })}
            >
              {t('home.card.sample')}
            </button>
          </div>
        </div>
        <div>
          <canvas ref={ref} class="vtl-card-preview" width={CARD_WIDTH} height={CARD_HEIGHT} data-testid="home-card-preview" />
          <p class="vtl-muted" data-testid="home-card-figures">
            {figures}
          </p>
        </div>
      </div>
    </section>
  );
}

function OtherModel({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const texts = model.texts[st.ui];
  const who = companionShown(store);
  const s = st.deviceState;
  return (
    <section class="vtl-panel" data-testid="home-device">
      <div class="vtl-panel-head">
        <h2>
          {model.shortCode} · {texts.name}
        </h2>
        {s.pomo_active ? <span class="vtl-badge vtl-badge-green">{t('home.device.pomo', { time: pomoText(s.pomo_remaining_s) })}</span> : null}
      </div>
      <p class="vtl-muted">{texts.subtitle}</p>
      <div class="vtl-row">
        <CompanionAvatar id={who.custom ? 'custom' : who.id} mood={companionMood(s)} size={56} />
        <div>
          <strong>{who.name}</strong>
          <p class="vtl-muted">{texts.summary}</p>
        </div>
      </div>
      <div class="vtl-row">
        {texts.badges.map((b) => (
          <span class="vtl-badge vtl-badge-muted" key={b}>
            {b}
          </span>
        ))}
      </div>
      {model.hasDeviceAudioPush ? <VolumeRow store={store} /> : null}
      <div class="vtl-row">
        {model.hasDeviceAudioPush ? (
          <button class="vtl-button" data-testid="home-greeting" onClick={() => void playGreeting(store)}>
            {t('home.greeting')}
          </button>
        ) : null}
        <button class="vtl-button" data-testid="home-to-persona" onClick={() => timers.alive() && store.navigate('persona')}>
          {t('nav.persona')}
        </button>
      </div>
    </section>
  );
}

function VoiceNudge({ store }: PageProps) {
  const t = store.t;
  const st = store.state;
  const audition = async (mode: 'local' | 'cloud') => {
    try {
      const a = obj(await store.invoke('audition_voice_sample', { mode, locale: st.ui }));
      store.showToast(t('home.nudge.played', { voice: str(a.voice), provider: str(a.provider), ms: String(a.latency_ms ?? '') }));
    } catch (e) {
      store.showFailure('home.nudge.failed', e);
    }
  };
  return (
    <section class="vtl-panel" data-testid="home-nudge">
      <h2>{t('home.nudge.title')}</h2>
      <p class="vtl-muted">{t('home.nudge.body')}</p>
      <div class="vtl-row">
        <button class="vtl-button" onClick={() => void audition('local')}>
          {t('home.nudge.local')}
        </button>
        <button class="vtl-button" onClick={() => void audition('cloud')}>
          {t('home.nudge.cloud')}
        </button>
        <button class="vtl-button vtl-primary" onClick={() => store.navigate('cloud')}>
          {t('cloud.signIn')}
        </button>
        <button class="vtl-button" data-testid="home-nudge-dismiss" onClick={() => void store.saveSettings({ ...st.settings, dismissed_cloud_voice_nudge: true })}>
          {t('home.nudge.dismiss')}
        </button>
      </div>
    </section>
  );
}

export function HomePage({ store }: PageProps) {
  const timers = useViewTimers();
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const nudge = model.id !== 'orb-4' && !isSignedIn(st.cloudAccount, st.settings) && !st.settings.dismissed_cloud_voice_nudge;
  return (
    <div class="vtl-stack" data-testid="home-page">
      {model.hasScreenMirror ? <ClockPanel store={store} timers={timers} /> : <OtherModel store={store} timers={timers} />}
      {nudge ? <VoiceNudge store={store} /> : null}
      {model.id === 'orb-4' ? <BindAndWifi store={store} timers={timers} /> : null}
      {model.hasAiSlots ? <Slots store={store} timers={timers} /> : null}
      <Assistant store={store} timers={timers} />
      {model.hasRichCards ? <CardStudio store={store} /> : null}
    </div>
  );
}
