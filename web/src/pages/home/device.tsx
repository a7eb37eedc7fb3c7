// Models without a screen mirror, and the nudge towards cloud voices.
import { useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { CompanionAvatar } from '../../frame/avatar';
import { deviceModel } from '../../frame/models';
import { auditionHeadline } from '../persona/names';
import { VolumeRow } from './clock';
import { auditionText, companionMood, pomoText } from './logic';
import { companionShown, playGreeting, type Timers } from './shared';

export function OtherModel({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const texts = model.texts[st.ui];
  const who = companionShown(store);
  const s = st.deviceState;
  const greeting = useAction();
  const online = clockOnline(store);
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
          <button class="vtl-button" data-testid="home-greeting" disabled={!online || greeting.busy} onClick={() => void greeting.run(() => playGreeting(store))}>
            {greeting.busy ? t('home.greetingPlaying') : t('home.greeting')}
          </button>
        ) : null}
        {model.hasDeviceAudioPush && !online ? <span class="vtl-muted">{t('home.offlineReason')}</span> : null}
        <button class="vtl-button" data-testid="home-to-persona" onClick={() => timers.alive() && store.navigate('persona')}>
          {t('nav.persona')}
        </button>
      </div>
    </section>
  );
}

export function VoiceNudge({ store }: PageProps) {
  const t = store.t;
  const st = store.state;
  const hearing = useAction();
  const [mode, setMode] = useState<'local' | 'cloud'>('local');
  const audition = (which: 'local' | 'cloud') =>
    hearing.run(async () => {
      setMode(which);
      await hear(which);
    });
  const hear = async (mode: 'local' | 'cloud') => {
    try {
      const answer = await store.invoke('audition_voice_sample', { mode, locale: st.ui });
      store.showToast(auditionHeadline(t, auditionText(answer).voice), t('home.nudge.played', auditionText(answer)));
    } catch (e) {
      store.showFailure('home.nudge.failed', e, mode === 'cloud' ? 'cloud' : 'computer');
    }
  };
  return (
    <section class="vtl-panel" data-testid="home-nudge">
      <h2>{t('home.nudge.title')}</h2>
      <p class="vtl-muted">{t('home.nudge.body')}</p>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="home-nudge-local" disabled={hearing.busy} onClick={() => void audition('local')}>
          {hearing.busy && mode === 'local' ? t('home.nudge.playing') : t('home.nudge.local')}
        </button>
        <button class="vtl-button" data-testid="home-nudge-cloud" disabled={hearing.busy} onClick={() => void audition('cloud')}>
          {hearing.busy && mode === 'cloud' ? t('home.nudge.playing') : t('home.nudge.cloud')}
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

