// The chimes and speech panel, the text-to-speech row it shares with the
// developer panel, and the cloud voice nudge.
import { useRef, useState } from 'preact/hooks';
import { playLocalChimePreview } from '../../codec/preview';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import { isSignedIn } from '../../frame/logic';
import { deviceModel } from '../../frame/models';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import { readSection } from '../hardware/editor';
import { CHIMES } from './logic';
import { ActButton, OfflineNote, auditionToast, checked, val, word, type Obj } from './shared';

export function ChimesPanel({ store }: PageProps) {
  const t = store.t;
  const audio = readSection(store.state.deviceConfig, 'audio');
  // The level being sent; otherwise the clock's as the frame holds it, so a
  // refused change goes back to the clock's level here and on every page.
  const [sending, setSending] = useState<{ volume: number; muted: boolean } | null>(null);
  const sends = useRef(0);
  const volume = sending?.volume ?? Number(audio.volume_pct ?? 75);
  const muted = sending?.muted ?? audio.muted === true;
  const [text, setText] = useState('');
  const chiming = useAction();
  const [playing, setPlaying] = useState<string | null>(null);
  const online = clockOnline(store);
  const send = async (v: number, m: boolean) => {
    const mine = ++sends.current;
    setSending({ volume: v, muted: m });
    try {
      const answer = await store.invoke('set_clock_audio', { volume: v, muted: m });
      store.showClockDone(m ? t('ps.audioMuted') : t('ps.audioSet', { volume: v }), acceptedByClock(answer));
    } catch (e) {
      store.showFailure('ps.audioFailed', e);
      await store.rereadDeviceConfig();
    } finally {
      if (sends.current === mine) setSending(null);
    }
  };
  // Heard here first. A clock that is not there leaves the preview here
  // only; a clock that turns the chime down is a failure.
  const chime = async (c: string) => {
    playLocalChimePreview(c, muted ? 0 : volume);
    if (!clockOnline(store)) {
      store.showToast(t('ps.chimeOffline'));
      return;
    }
    setPlaying(c);
    try {
      const answer = acceptedByClock(await store.invoke('play_clock_chime', { chime: c }));
      store.showClockDone(t('ps.chimePlayed', { chime: word(store, 'chime', c) }), answer);
    } catch (e) {
      store.showFailure('ps.chimeFailed', e);
    } finally {
      setPlaying(null);
    }
  };
  return (
    <Panel store={store} id="ps-chimes" title={t('ps.chimesTitle')} testid="chimes-panel">
      <div class="vtl-row">
        <label class="vtl-form-row">
          <span>{t('ps.volume')}</span>
          <input type="range" data-testid="chimes-volume" min={0} max={100} value={volume} disabled={!online} onChange={(e) => void send((e.target as HTMLInputElement).valueAsNumber, muted)} />
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="chimes-muted" checked={muted} disabled={!online} onChange={(e) => void send(volume, checked(e))} />
          <span>{t('ps.muted')}</span>
        </label>
        <OfflineNote store={store} testid="chimes-audio-offline" />
      </div>
      <div class="vtl-row" role="group" aria-label={t('ps.chimesGroup')}>
        {CHIMES.map((c) => (
          <button key={c} type="button" class="vtl-button" data-testid={`chime-${c}`} data-chime={c} disabled={chiming.busy} aria-busy={playing === c} onClick={() => void chiming.run(() => chime(c))}>
            {playing === c ? t('ps.busy.playing') : word(store, 'chime', c)}
          </button>
        ))}
      </div>
      <SpeakRow store={store} text={text} setText={setText} id="chimes-speak" />
    </Panel>
  );
}

/** A text the clock says; only while the clock is online, and once at a time. */
export function SpeakRow({ store, text, setText, id }: PageProps & { text: string; setText(v: string): void; id: string }) {
  const t = store.t;
  const speaking = useAction();
  const speak = () =>
    store
      .invoke('speak_tts_to_clock', { text: text.trim() })
      .then((answer) => store.showClockDone(t('ps.spoken'), acceptedByClock(answer)))
      .catch((e) => store.showFailure('ps.speakFailed', e));
  return (
    <div class="vtl-row">
      <label class="vtl-field vtl-grow">
        <span class="vtl-sr">{t('ps.speakHint')}</span>
        <input class="vtl-grow" data-testid={`${id}-text`} value={text} placeholder={t('ps.speakHint')} onInput={(e) => setText(val(e))} />
      </label>
      <ActButton action={speaking} testid={id} disabled={!text.trim() || !clockOnline(store)} label={t('ps.speak')} busyLabel={t('ps.busy.speaking')} onRun={speak} />
      <OfflineNote store={store} testid={`${id}-offline`} />
    </div>
  );
}

export function VoiceNudge({ store }: PageProps) {
  const t = store.t;
  const s = store.state.settings;
  const hearingLocal = useAction();
  const hearingCloud = useAction();
  if (deviceModel(s.active_device_sku).id === 'orb-4' || isSignedIn(store.state.cloudAccount, s) || s.dismissed_cloud_voice_nudge) return null;
  const audition = (mode: string) =>
    store.invoke<Obj>('audition_voice_sample', { mode, locale: store.state.ui }).then(
      (r) => auditionToast(store, r),
      (e) => store.showFailure('ps.auditionFailed', e, mode === 'cloud' ? 'cloud' : 'computer'),
    );
  return (
    <section class="vtl-panel" data-testid="voice-nudge">
      <p>{t('ps.nudge')}</p>
      <div class="vtl-row">
        <ActButton action={hearingLocal} label={t('ps.engineSystem')} busyLabel={t('ps.busy.playing')} onRun={() => audition('local')} />
        <ActButton action={hearingCloud} label={t('ps.engineCloud')} busyLabel={t('ps.busy.playing')} onRun={() => audition('cloud')} />
        <button type="button" class="vtl-button vtl-primary" onClick={() => store.navigate('cloud')}>{t('cloud.signIn')}</button>
        <button type="button" class="vtl-button" onClick={() => void store.saveSettings({ ...s, dismissed_cloud_voice_nudge: true })}>{t('ps.dismiss')}</button>
      </div>
    </section>
  );
}
