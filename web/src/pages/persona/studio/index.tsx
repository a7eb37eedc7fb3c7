// The sound studio: the audio scope of the configuration editor, with the
// clock's voice, scenes, texts, music clip, signature sound and cloud sounds.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAction } from '../../../frame/action';
import { acceptedByClock } from '../../../frame/failure';
import { isSignedIn } from '../../../frame/logic';
import type { PageProps } from '../../../frame/page_props';
import { Panel } from '../../../frame/panel';
import type { TextKey } from '../../../i18n';
import { readSection, section, type Config } from '../../hardware/editor';
import { showSaved, useEditor } from '../../hardware/use_editor';
import { ALERT_SOUNDS, AUDIO_CONFIG_DELAY_MS, POETIC_PRESETS, POETIC_TEXT_MAX, SCENES, SCENE_MODES, SCENE_TEXT_MAX, readVoiceCatalogue, sceneDefaultLines, type VoiceCatalogue } from '../logic';
import { ActButton, str, val, word } from '../shared';
import { ClonedVoices } from './clone';
import { previewScene } from './common';
import { MusicClip } from './music';
import { Signature, SoundEffects } from './signature';
import { VoiceChoice } from './voices';

type Obj = Record<string, unknown>;

export function SoundStudio({ store }: PageProps) {
  const t = store.t;
  const [editor, rerender] = useEditor(store, 'audio');
  const [saving, setSaving] = useState(false);
  const [retryVoiceSync, setRetryVoiceSync] = useState(false);
  const [catalogue, setCatalogue] = useState<VoiceCatalogue>(() => readVoiceCatalogue(null));
  const audioTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const previewing = useAction();
  const levelsOut = useRef(0);
  const audio = readSection(editor.copy, 'audio');
  const signedIn = isSignedIn(store.state.cloudAccount, store.state.settings);

  useEffect(() => () => void (audioTimer.current && clearTimeout(audioTimer.current)), []);

  const edit = (change: (c: Config, a: Config) => void) => {
    editor.edit((c) => change(c, section(c, 'audio')));
    rerender();
  };
  const set = (key: string, value: Config[string]) => edit((_, a) => void (a[key] = value));

  // Volume and mute reach the clock 250 ms after the last change. A level
  // the clock turns down goes back to the clock's, here and in the copy a
  // save would send.
  const setLevel = (key: 'volume_pct' | 'muted', value: number | boolean) => {
    editor.setLevel(key, value);
    editor.levelSending = true;
    rerender();
    if (audioTimer.current) clearTimeout(audioTimer.current);
    audioTimer.current = setTimeout(() => {
      audioTimer.current = null;
      const a = readSection(editor.copy, 'audio');
      levelsOut.current++;
      store
        .invoke('set_audio_config', { volume: Number(a.volume_pct ?? 75), muted: a.muted === true, ttsEnabled: true })
        .then(acceptedByClock)
        .catch(async (e) => {
          store.showFailure('ps.audioFailed', e);
          editor.takeLevel((await store.rereadDeviceConfig()) ?? store.state.deviceConfig);
        })
        .finally(() => {
          editor.levelSending = --levelsOut.current > 0 || audioTimer.current !== null;
          rerender();
        });
    }, AUDIO_CONFIG_DELAY_MS);
  };

  const save = async () => {
    if (saving) return;
    const editsAtStart = editor.edits;
    setSaving(true);
    try {
      const answer = await store.invoke<Obj>('device_config_save_with_audio', { config: editor.configToSave(store.state.deviceConfig), retryVoiceSync });
      const config = (answer?.config ?? null) as Config | null;
      if (config) {
        editor.saved(config, editsAtStart);
        store.setDeviceConfig(config);
      }
      if (answer?.completion_voice_pending === true) {
        setRetryVoiceSync(true);
        const error = str(answer.completion_voice_error);
        store.showToast(t('hw.voicePending'), error);
      } else {
        setRetryVoiceSync(false);
        showSaved(store, config);
      }
    } catch (e) {
      store.showFailure('hw.saveFailed', e);
    } finally {
      setSaving(false);
      rerender();
    }
  };

  const volumePct = audio.muted === true ? 0 : Number(audio.volume_pct ?? 75);
  const locale = str(audio.voice_lang) === 'follow_ui' || !audio.voice_lang ? store.state.ui : str(audio.voice_lang);
  const sceneLines = sceneDefaultLines(locale);

  const scene = ({ key, scene: name }: (typeof SCENES)[number], label: TextKey) => (
    <label class="vtl-form-row">
      <span>{t(label)}</span>
      <select data-testid={`studio-${key}`} value={str(audio[key], 'off')} onChange={(e) => set(key, val(e))}>
        {[...new Set([...SCENE_MODES, str(audio[key], 'off')])].map((m) => (
          <option key={m} value={m}>
            {word(store, 'mode', m)}
          </option>
        ))}
      </select>
      {/* Heard with the edits as they stand, saved or not. */}
      <ActButton
        action={previewing}
        testid={`studio-preview-${name}`}
        label={t('ps.scenePreview')}
        busyLabel={t('ps.busy.playing')}
        onRun={() => previewScene(store, name, editor.configToSave(store.state.deviceConfig))}
      />
    </label>
  );

  const saveButton = (
    <button type="button" class="vtl-button vtl-primary" data-testid="studio-save" data-dirty={editor.dirty ? 'true' : 'false'} disabled={saving} onClick={() => void save()}>
      {editor.dirty ? <span class="vtl-dirty-dot" aria-label={t('hw.unsaved')} /> : null}
      {saving ? t('hw.saving') : t('ps.studioSave')}
    </button>
  );

  return (
    <Panel store={store} id="ps-studio" title={t('ps.studioTitle')} testid="sound-studio" actions={saveButton}>
      <div class="vtl-form-grid">
        <label class="vtl-switch">
          <input type="checkbox" data-testid="studio-muted" checked={audio.muted === true} onChange={(e) => setLevel('muted', (e.target as HTMLInputElement).checked)} />
          <span>{t('ps.muted')}</span>
        </label>
        <label class="vtl-form-row">
          <span>{t('ps.volume')}</span>
          <input type="range" data-testid="studio-volume" min={0} max={100} step={1} value={Number(audio.volume_pct ?? 75)} onInput={(e) => setLevel('volume_pct', (e.target as HTMLInputElement).valueAsNumber)} />
          <span class="vtl-value">{String(audio.volume_pct ?? 75)}%</span>
        </label>
        <VoiceChoice store={store} audio={audio} edit={edit} catalogue={catalogue} setCatalogue={setCatalogue} locale={locale} volumePct={volumePct} signedIn={signedIn} />
        {scene(SCENES[0], 'ps.sceneDone')}
        {scene(SCENES[1], 'ps.sceneConfirm')}
        {scene(SCENES[2], 'ps.sceneNotify')}
        {SCENES.map((s) => s.key).some((k) => audio[k] === 'content') && !signedIn && store.state.settings.ai_service !== 'local' ? (
          <p class="vtl-note" data-testid="studio-needs-brain">
            {t('ps.needsBrain')}
          </p>
        ) : null}
        <label class="vtl-switch">
          <input type="checkbox" data-testid="studio-stream-tts" checked={audio.stream_tts === true} onChange={(e) => set('stream_tts', (e.target as HTMLInputElement).checked)} />
          <span>{t('ps.streamTts')}</span>
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="studio-chime-first" checked={audio.chime_before_voice === true} onChange={(e) => set('chime_before_voice', (e.target as HTMLInputElement).checked)} />
          <span>{t('ps.chimeFirst')}</span>
        </label>
        <label class="vtl-form-row">
          <span>{t('ps.confirmSound')}</span>
          <select data-testid="studio-confirm-sound" value={str(audio.confirm_alert_sound, ALERT_SOUNDS[0])} onChange={(e) => set('confirm_alert_sound', val(e))}>
            {[...new Set([...ALERT_SOUNDS, str(audio.confirm_alert_sound, ALERT_SOUNDS[0])])].map((a) => (
              <option key={a} value={a}>
                {word(store, 'alert', a)}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.poeticText')}</span>
          <input data-testid="studio-poetic" maxLength={POETIC_TEXT_MAX} value={str(audio.poetic_custom_text)} onInput={(e) => set('poetic_custom_text', val(e).slice(0, POETIC_TEXT_MAX))} />
          <button type="button" class="vtl-button" data-testid="studio-poetic-clear" aria-label={t('ps.clearPoetic')} onClick={() => set('poetic_custom_text', '')}>
            {t('ps.clear')}
          </button>
        </label>
        <div class="vtl-row" role="group" aria-label={t('ps.poeticPresets')}>
          {POETIC_PRESETS.map((p, i) => (
            <button key={p} type="button" class="vtl-button" data-testid={`studio-preset-${i}`} onClick={() => set('poetic_custom_text', p)}>
              {p}
            </button>
          ))}
        </div>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.confirmText')}</span>
          <input data-testid="studio-confirm-text" maxLength={SCENE_TEXT_MAX} placeholder={sceneLines.confirm} value={str(audio.confirm_custom_text)} onInput={(e) => set('confirm_custom_text', val(e).slice(0, SCENE_TEXT_MAX))} />
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.notifyText')}</span>
          <input data-testid="studio-notify-text" maxLength={SCENE_TEXT_MAX} placeholder={sceneLines.notify} value={str(audio.notify_custom_text)} onInput={(e) => set('notify_custom_text', val(e).slice(0, SCENE_TEXT_MAX))} />
        </label>
      </div>
      <ClonedVoices
        store={store}
        catalogue={catalogue}
        onCloned={(v) => {
          setCatalogue((c) => ({ ...c, cloned: [v, ...c.cloned.filter((x) => x.id !== v.id)] }));
          edit((_, a) => {
            a.sound_mode = 'cloned';
            a.voice_engine = 'cloud';
            a.tts_voice_id = v.id;
            a.tts_provider_id = v.providerId;
          });
        }}
        onDeleted={(id) => setCatalogue((c) => ({ ...c, cloned: c.cloned.filter((x) => x.id !== id) }))}
        locale={locale}
      />
      <MusicClip store={store} editor={editor} rerender={rerender} />
      <Signature store={store} config={editor.copy} edit={edit} volumePct={volumePct} />
      <SoundEffects store={store} caps={catalogue.capabilities} />
    </Panel>
  );
}
