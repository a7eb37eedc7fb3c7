// The sound studio's voice choice: language, mechanical sounds, engine, the
// clock's system voice and the cloud voice, each with its audition.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../../frame/action';
import { COMPANION_LANGUAGE_TABLE } from '../../../frame/companions';
import { acceptedByClock } from '../../../frame/failure';
import type { PageProps } from '../../../frame/page_props';
import type { Config } from '../../hardware/editor';
import { BUILTIN_VOICES, modeAfterMechanical, readVoiceCatalogue, type VoiceCatalogue } from '../logic';
import { cloudVoiceLabel, systemVoiceChoices } from '../names';
import { ActButton, OfflineNote, auditionToast, str, val, word } from '../shared';
import { auditionArgs, studioRequest } from './common';

interface SystemVoice {
  name: string;
  locale: string;
}

interface VoiceChoiceProps extends PageProps {
  audio: Config;
  edit(change: (c: Config, a: Config) => void): void;
  catalogue: VoiceCatalogue;
  setCatalogue(c: VoiceCatalogue): void;
  locale: string;
  volumePct: number;
  signedIn: boolean;
}

export function VoiceChoice({ store, audio, edit, catalogue, setCatalogue, locale, volumePct, signedIn }: VoiceChoiceProps) {
  const t = store.t;
  const [systemVoices, setSystemVoices] = useState<SystemVoice[]>([]);
  const previousMode = useRef<string | null>(null);
  const refreshing = useAction();
  const hearing = useAction();
  const hearingCloud = useAction();
  const onTheClock = useAction();
  useEffect(() => {
    store.invoke<unknown>('list_macos_system_voices').then(
      (v) =>
        Array.isArray(v) &&
        setSystemVoices(
          v
            .map((x) => (typeof x === 'string' ? { name: x, locale: '' } : { name: str((x as SystemVoice)?.name), locale: str((x as SystemVoice)?.locale) }))
            .filter((x) => x.name),
        ),
      () => undefined,
    );
  }, []);
  const set = (key: string, value: Config[string]) => edit((_, a) => void (a[key] = value));
  const soundMode = str(audio.sound_mode, 'human');
  const mechanical = soundMode === 'mechanical';
  const voiceId = str(audio.tts_voice_id);
  const engine = str(audio.voice_engine, 'system');
  const chosenCloud = [...catalogue.cloned, ...catalogue.voices].find((v) => v.id === voiceId);
  const systemVoice = str(audio.system_voice_name, BUILTIN_VOICES[0]);

  const refreshCatalogue = async () => {
    try {
      setCatalogue(readVoiceCatalogue(await studioRequest(store, 'GET', '/api/v1/cloud/voices')));
      store.showToast(t('ps.voicesLoaded'));
    } catch (e) {
      store.showFailure('ps.voicesFailed', e, 'cloud');
    }
  };
  const audition = async (args: Parameters<typeof auditionArgs>[0], shown: string) => {
    try {
      auditionToast(store, await store.invoke('audition_voice_sample', auditionArgs(args)), shown);
    } catch (e) {
      store.showFailure('ps.auditionFailed', e, args.mode === 'cloud' ? 'cloud' : 'computer');
    }
  };
  const onClock = () =>
    store
      .invoke('audition_cloud_voice_on_clock', { ttsVoiceId: voiceId || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', locale: chosenCloud && chosenCloud.locale !== 'auto' ? chosenCloud.locale : locale })
      .then((answer) => store.showClockDone(t('ps.auditionClock'), acceptedByClock(answer)))
      .catch((e) => store.showFailure('ps.auditionFailed', e));

  const cloudShown = (v: VoiceCatalogue['voices'][number]) => cloudVoiceLabel({ id: v.id, label: v.label, locale: v.locale, provider: v.vendor }, store.state.ui);
  const options = systemVoiceChoices(
    BUILTIN_VOICES.map((v) => ({ name: v, label: word(store, 'voice', v) })),
    systemVoices,
    systemVoice,
    store.state.ui,
    t('ps.systemVoiceCurrent'),
  );

  return (
    <>
      <label class="vtl-form-row">
        <span>{t('ps.voiceLang')}</span>
        <select data-testid="studio-voice-lang" value={str(audio.voice_lang, 'follow_ui')} onChange={(e) => set('voice_lang', val(e))}>
          <option value="follow_ui">{t('ps.followUi')}</option>
          {COMPANION_LANGUAGE_TABLE.map((l) => (
            <option key={l.code} value={l.code}>
              {l.nativeLabel}
            </option>
          ))}
        </select>
      </label>
      <label class="vtl-switch">
        <input
          type="checkbox"
          data-testid="studio-mechanical"
          checked={mechanical}
          onChange={(e) => {
            const on = (e.target as HTMLInputElement).checked;
            if (on) previousMode.current = soundMode;
            set('sound_mode', on ? 'mechanical' : modeAfterMechanical(previousMode.current, voiceId));
          }}
        />
        <span>{t('ps.mechanical')}</span>
      </label>
      <label class="vtl-form-row">
        <span>{t('ps.engine')}</span>
        <select data-testid="studio-engine" value={engine} onChange={(e) => {
            const v = val(e);
            edit((_, a) => {
              a.voice_engine = v === 'cloned' ? 'cloud' : v;
              if (!mechanical) a.sound_mode = v === 'cloned' ? 'cloned' : 'human';
            });
          }}>
          <option value="system">{t('ps.engineSystem')}</option>
          <option value="cloud">{t('ps.engineCloud')}</option>
          <option value="cloned">{t('ps.engineCloned')}</option>
        </select>
      </label>
      <label class="vtl-form-row">
        <span>{t('ps.systemVoice')}</span>
        <select data-testid="studio-system-voice" value={systemVoice} onChange={(e) => set('system_voice_name', val(e))}>
          {options.map((v) => (
            <option key={v.name} value={v.name}>
              {v.label}
            </option>
          ))}
        </select>
        <ActButton action={hearing} testid="studio-audition-local" label={t('ps.auditionMac')} busyLabel={t('ps.busy.playing')} onRun={() => audition({ mode: 'local', locale, systemVoiceName: str(audio.system_voice_name), volumePct }, options.find((v) => v.name === systemVoice)?.label ?? '')} />
      </label>
      <div class="vtl-form-row vtl-form-wide">
        <span id="ps-cloud-voice-label">{t('ps.cloudVoice')}</span>
        <select aria-labelledby="ps-cloud-voice-label" data-testid="studio-cloud-voice" value={voiceId || 'auto'} onChange={(e) => {
            const v = [...catalogue.cloned, ...catalogue.voices].find((x) => x.id === val(e));
            edit((_, a) => {
              a.tts_voice_id = val(e) === 'auto' ? '' : val(e);
              a.tts_provider_id = v?.providerId ?? '';
              if (v?.cloned) (a.sound_mode = 'cloned'), (a.voice_engine = 'cloud');
            });
          }}>
          {[...catalogue.cloned, ...catalogue.voices].map((v) => (
            <option key={v.id} value={v.id}>
              {v.id === 'auto' ? t('cloudPage.voiceAuto') : v.cloned ? `${v.label} · ${t('ps.engineCloned')}` : cloudShown(v)}
            </option>
          ))}
        </select>
      </div>
      <div class="vtl-row vtl-indent">
        <ActButton action={refreshing} testid="studio-voices-refresh" disabled={!signedIn} label={t('ps.voicesRefresh')} busyLabel={t('ps.busy.loading')} onRun={refreshCatalogue} />
        <ActButton action={hearingCloud} testid="studio-audition-cloud" label={t('ps.auditionMac')} busyLabel={t('ps.busy.playing')} onRun={() => audition({ mode: 'cloud', locale, ttsVoiceId: voiceId || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', volumePct }, chosenCloud && chosenCloud.id !== 'auto' ? (chosenCloud.cloned ? chosenCloud.label : cloudShown(chosenCloud)) : '')} />
        <ActButton action={onTheClock} testid="studio-audition-clock" disabled={!clockOnline(store)} label={t('ps.auditionOnClock')} busyLabel={t('ps.busy.playing')} onRun={onClock} />
        <OfflineNote store={store} testid="studio-clock-offline" />
      </div>
      {signedIn ? null : <p class="vtl-note" data-testid="studio-signin-note">{t('ps.signInForCloud')}</p>}
    </>
  );
}
