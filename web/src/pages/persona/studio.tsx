// The sound studio: the audio scope of the configuration editor, with the
// clock's voice, scenes, texts, music clip, signature sound and cloud sounds.
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { decodeClockAdpcm } from '../../codec/adpcm';
import { base64ToBytes, bytesToBase64 } from '../../codec/base64';
import { MUSIC_OPEN_FAILED, decodeAudioFile, encodeMusicClip, importVoiceSample, micSampleName, musicClipLimits, openMusicFile, type DecodedAudio } from '../../codec/audio_file';
import { captureMicrophone, type MicrophoneCapture } from '../../codec/microphone';
import { previewSignatureOnMac } from '../../codec/preview';
import { NOTE_PICKER_HZ, SIGNATURE_PRESETS, TIMBRES, encodeSignatureSound, pickRandomSignature } from '../../codec/signature';
import { writeWav16 } from '../../codec/wav';
import { COMPANION_LANGUAGE_TABLE } from '../../frame/companions';
import { isSignedIn } from '../../frame/logic';
import { readSection, section, type Config, type ConfigEditor } from '../hardware/editor';
import { showSaved, useEditor } from '../hardware/use_editor';
import { SAMPLE_CLIPS, applyMusicClip, musicClipBytes, musicClipSeconds, musicClipText, removeMusicClip } from './music_clip';
import {
  AUDIO_CONFIG_DELAY_MS,
  BUILTIN_VOICES,
  CLONE_NAME_MAX,
  POETIC_PRESETS,
  POETIC_TEXT_MAX,
  SCENES,
  SCENE_MODES,
  SCENE_TEXT_MAX,
  SFX_PROMPT_MAX,
  clampSfxDuration,
  clampTempo,
  cloneFormFields,
  cloneJsonBody,
  cloneRetryWanted,
  editSignature,
  modeAfterMechanical,
  normalizeCloudBase,
  readCloneAnswer,
  readSfxAnswer,
  readVoiceCatalogue,
  sceneDefaultLines,
  sfxBody,
  signaturePushAllowed,
  type CloudVoice,
  type SfxResult,
  type VoiceCatalogue,
} from './logic';

type Obj = Record<string, unknown>;

export function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** One scene played with `config` (the clock's own when absent), on the clock or on this machine. */
export async function previewScene(store: FrameStore, scene: string, config: Config | null): Promise<void> {
  try {
    const r = await store.invoke<Obj>('preview_audio_scene_cmd', { scene, config });
    store.showToast(store.t('ps.scenePreviewed', { scene: str(r?.scene, scene), detail: str(r?.detail) }));
  } catch (e) {
    store.showFailure('ps.scenePreviewFailed', e);
  }
}

/** A cloud studio request with the page's base address and the signed-in token. */
export function studioRequest(store: FrameStore, method: string, path: string, body: Obj = {}) {
  const s = store.state.settings;
  return store.invoke<Obj>('cloud_studio_request_cmd', {
    req: { method, path, base_url: normalizeCloudBase(s.cloud_base_url), auth_token: s.cloud_api_token.trim() || null, ...body },
  });
}

function wavUrlOf(b64: string | null, adpcm: boolean): string | null {
  if (!b64) return null;
  try {
    const bytes = base64ToBytes(b64);
    const wav = adpcm ? writeWav16(decodeClockAdpcm(bytes), 16000) : bytes;
    return URL.createObjectURL(new Blob([wav as Uint8Array<ArrayBuffer>], { type: 'audio/wav' }));
  } catch {
    return null;
  }
}

function useWavUrl(b64: string | null, adpcm: boolean): string | null {
  const url = useMemo(() => wavUrlOf(b64, adpcm), [b64, adpcm]);
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  return url;
}

const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const val = (e: Event) => (e.target as HTMLInputElement).value;

export function SoundStudio({ store }: PageProps) {
  const t = store.t;
  const [editor, rerender] = useEditor(store, 'audio');
  const [saving, setSaving] = useState(false);
  const [retryVoiceSync, setRetryVoiceSync] = useState(false);
  const [catalogue, setCatalogue] = useState<VoiceCatalogue>(() => readVoiceCatalogue(null));
  const [macVoices, setMacVoices] = useState<string[]>([]);
  const previousMode = useRef<string | null>(null);
  const audioTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const audio = readSection(editor.copy, 'audio');
  const signedIn = isSignedIn(store.state.cloudAccount, store.state.settings);

  useEffect(() => () => void (audioTimer.current && clearTimeout(audioTimer.current)), []);
  useEffect(() => {
    store.invoke<unknown>('list_macos_system_voices').then(
      (v) => Array.isArray(v) && setMacVoices(v.map((x) => (typeof x === 'string' ? x : str((x as Obj)?.name))).filter(Boolean)),
      () => undefined,
    );
  }, []);

  const edit = (change: (c: Config, a: Config) => void) => {
    editor.edit((c) => change(c, section(c, 'audio')));
    rerender();
  };
  const set = (key: string, value: Config[string]) => edit((_, a) => void (a[key] = value));

  // Volume and mute reach the clock 250 ms after the last change.
  const setLevel = (key: 'volume_pct' | 'muted', value: number | boolean) => {
    set(key, value);
    if (audioTimer.current) clearTimeout(audioTimer.current);
    audioTimer.current = setTimeout(() => {
      audioTimer.current = null;
      const a = readSection(editor.copy, 'audio');
      store
        .invoke('set_audio_config', { volume: Number(a.volume_pct ?? 75), muted: a.muted === true, ttsEnabled: true })
        .catch((e) => store.showFailure('ps.audioFailed', e));
    }, AUDIO_CONFIG_DELAY_MS);
  };

  const save = async () => {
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
        store.showToast(error ? t('hw.voicePendingError', { error }) : t('hw.voicePending'));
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

  const refreshCatalogue = async () => {
    try {
      setCatalogue(readVoiceCatalogue(await studioRequest(store, 'GET', '/api/v1/cloud/voices')));
      store.showToast(t('ps.voicesLoaded'));
    } catch (e) {
      store.showFailure('ps.voicesFailed', e);
    }
  };

  const audition = async (args: Parameters<typeof auditionArgs>[0]) => {
    try {
      const r = await store.invoke<Obj>('audition_voice_sample', auditionArgs(args));
      store.showToast(t('ps.auditioned', { voice: str(r?.voice_used, '-'), provider: str(r?.provider_used, '-'), ms: Number(r?.latency_ms ?? 0) }));
    } catch (e) {
      store.showFailure('ps.auditionFailed', e);
    }
  };
  const volumePct = audio.muted === true ? 0 : Number(audio.volume_pct ?? 75);
  const locale = str(audio.voice_lang) === 'follow_ui' || !audio.voice_lang ? store.state.ui : str(audio.voice_lang);

  const soundMode = str(audio.sound_mode, 'human');
  const mechanical = soundMode === 'mechanical';
  const voiceId = str(audio.tts_voice_id);
  const engine = str(audio.voice_engine, 'system');
  const chosenCloud = [...catalogue.cloned, ...catalogue.voices].find((v) => v.id === voiceId);
  const sceneLines = sceneDefaultLines(locale);

  const scene = ({ key, scene: name }: (typeof SCENES)[number], label: TextKey) => (
    <label class="vtl-form-row">
      <span>{t(label)}</span>
      <select data-testid={`studio-${key}`} value={str(audio[key], 'off')} onChange={(e) => set(key, val(e))}>
        {[...new Set([...SCENE_MODES, str(audio[key], 'off')])].map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
      {/* Heard with the edits as they stand, saved or not. */}
      <button
        class="vtl-button"
        data-testid={`studio-preview-${name}`}
        onClick={() => void previewScene(store, name, editor.configToSave(store.state.deviceConfig))}
      >
        {t('ps.scenePreview')}
      </button>
    </label>
  );

  return (
    <section class="vtl-panel" data-testid="sound-studio">
      <div class="vtl-panel-head">
        <h2>{t('ps.studioTitle')}</h2>
        <button class="vtl-button vtl-primary" data-testid="studio-save" data-dirty={editor.dirty ? 'true' : 'false'} disabled={saving} onClick={() => void save()}>
          {editor.dirty ? <span class="vtl-dirty-dot" aria-label={t('hw.unsaved')} /> : null}
          {saving ? t('hw.saving') : t('ps.studioSave')}
        </button>
      </div>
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
          <select data-testid="studio-system-voice" value={str(audio.system_voice_name, BUILTIN_VOICES[0])} onChange={(e) => set('system_voice_name', val(e))}>
            {[...new Set([...BUILTIN_VOICES, ...macVoices, str(audio.system_voice_name, BUILTIN_VOICES[0])])].map((v) => (
              <option key={v} value={v}>
                {v}
              </option>
            ))}
          </select>
          <button class="vtl-button" data-testid="studio-audition-local" onClick={() => void audition({ mode: 'local', locale, systemVoiceName: str(audio.system_voice_name), volumePct })}>
            {t('ps.auditionMac')}
          </button>
        </label>
        <div class="vtl-form-row">
          <span>{t('ps.cloudVoice')}</span>
          <select data-testid="studio-cloud-voice" value={voiceId || 'auto'} onChange={(e) => {
              const v = [...catalogue.cloned, ...catalogue.voices].find((x) => x.id === val(e));
              edit((_, a) => {
                a.tts_voice_id = val(e) === 'auto' ? '' : val(e);
                a.tts_provider_id = v?.providerId ?? '';
                if (v?.cloned) (a.sound_mode = 'cloned'), (a.voice_engine = 'cloud');
              });
            }}>
            {[...catalogue.cloned, ...catalogue.voices].map((v) => (
              <option key={v.id} value={v.id}>
                {`${v.label} · ${v.vendor}`}
              </option>
            ))}
          </select>
          <button class="vtl-button" data-testid="studio-voices-refresh" disabled={!signedIn} onClick={() => void refreshCatalogue()}>
            {t('ps.voicesRefresh')}
          </button>
          <button class="vtl-button" data-testid="studio-audition-cloud" onClick={() => void audition({ mode: 'cloud', locale, ttsVoiceId: voiceId || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', volumePct })}>
            {t('ps.auditionMac')}
          </button>
          <button
            class="vtl-button"
            data-testid="studio-audition-clock"
            onClick={() =>
              store
                .invoke('audition_cloud_voice_on_clock', { ttsVoiceId: voiceId || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', locale: chosenCloud && chosenCloud.locale !== 'auto' ? chosenCloud.locale : locale })
                .then(() => store.showToast(t('ps.auditionClock')), (e) => store.showFailure('ps.auditionFailed', e))
            }
          >
            {t('ps.auditionOnClock')}
          </button>
        </div>
        {signedIn ? null : <p class="vtl-note" data-testid="studio-signin-note">{t('ps.signInForCloud')}</p>}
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
          <input data-testid="studio-confirm-sound" value={str(audio.confirm_alert_sound)} onChange={(e) => set('confirm_alert_sound', val(e))} />
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.poeticText')}</span>
          <input data-testid="studio-poetic" maxLength={POETIC_TEXT_MAX} value={str(audio.poetic_custom_text)} onInput={(e) => set('poetic_custom_text', val(e).slice(0, POETIC_TEXT_MAX))} />
          <button class="vtl-button" data-testid="studio-poetic-clear" onClick={() => set('poetic_custom_text', '')}>
            {t('ps.clear')}
          </button>
        </label>
        <div class="vtl-row">
          {POETIC_PRESETS.map((p, i) => (
            <button key={p} class="vtl-button" data-testid={`studio-preset-${i}`} onClick={() => set('poetic_custom_text', p)}>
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
      <ClonedVoices store={store} catalogue={catalogue} onCloned={(v) => {
          setCatalogue((c) => ({ ...c, cloned: [v, ...c.cloned.filter((x) => x.id !== v.id)] }));
          edit((_, a) => {
            a.sound_mode = 'cloned';
            a.voice_engine = 'cloud';
            a.tts_voice_id = v.id;
            a.tts_provider_id = v.providerId;
          });
        }} onDeleted={(id) => setCatalogue((c) => ({ ...c, cloned: c.cloned.filter((x) => x.id !== id) }))} locale={locale} />
      <MusicClip store={store} editor={editor} rerender={rerender} />
      <Signature store={store} config={editor.copy} edit={edit} volumePct={volumePct} />
      <SoundEffects store={store} caps={catalogue.capabilities} />
    </section>
  );
}

function auditionArgs(a: { mode: string; locale: string; systemVoiceName?: string; ttsVoiceId?: string; ttsProviderId?: string; volumePct: number }) {
  return { mode: a.mode, locale: a.locale, systemVoiceName: a.systemVoiceName ?? null, ttsVoiceId: a.ttsVoiceId ?? null, ttsProviderId: a.ttsProviderId ?? null, volumePct: a.volumePct };
}

function ClonedVoices({ store, catalogue, onCloned, onDeleted, locale }: PageProps & { catalogue: VoiceCatalogue; onCloned(v: CloudVoice): void; onDeleted(id: string): void; locale: string }) {
  const t = store.t;
  const [name, setName] = useState('');
  const [provider, setProvider] = useState('auto');
  const [sample, setSample] = useState<{ b64: string; fileName: string; mime: string; sec: number } | null>(null);
  const [recording, setRecording] = useState<MicrophoneCapture | null>(null);
  const [busy, setBusy] = useState(false);
  const [selected, setSelected] = useState('');

  const takeWav = (wav: Uint8Array, sec: number, fileName: string, mime = 'audio/wav') => setSample({ b64: bytesToBase64(wav), fileName, mime, sec });
  const record = async () => {
    if (recording) {
      const r = await recording.stop();
      setRecording(null);
      takeWav(r.wavBytes, r.durationSec, micSampleName(r.durationSec));
      return;
    }
    try {
      setRecording(
        await captureMicrophone(
          () => undefined,
          (r) => {
            setRecording(null);
            takeWav(r.wavBytes, r.durationSec, micSampleName(r.durationSec));
          },
        ),
      );
    } catch (e) {
      store.showFailure('ps.micFailed', e);
    }
  };

  const submit = async () => {
    if (!sample || !name.trim()) return store.showToast(t('ps.cloneNeeds'));
    const input = { name, audioB64: sample.b64, mime: sample.mime, fileName: sample.fileName, language: locale, providerId: provider };
    setBusy(true);
    try {
      let answer: unknown;
      try {
        answer = await studioRequest(store, 'POST', '/api/v1/cloud/voices/clone', { json_body: cloneJsonBody(input) });
      } catch (e) {
        if (!cloneRetryWanted(errorText(e))) throw e;
        answer = await studioRequest(store, 'POST', '/api/v1/cloud/voices/clone', {
          multipart_file_b64: sample.b64,
          multipart_file_name: sample.fileName || 'sample.wav',
          multipart_mime: sample.mime || 'audio/wav',
          multipart_fields: cloneFormFields(input),
        });
      }
      const voice = readCloneAnswer(answer);
      onCloned(voice);
      store.showToast(t('ps.cloned', { name: voice.label }));
    } catch (e) {
      store.showFailure('ps.cloneFailed', e);
    } finally {
      setBusy(false);
    }
  };

  const remove = async () => {
    if (!selected) return;
    try {
      await studioRequest(store, 'DELETE', `/api/v1/cloud/voices/cloned/${encodeURIComponent(selected)}`);
      onDeleted(selected);
      setSelected('');
    } catch (e) {
      store.showFailure('ps.deleteFailed', e);
    }
  };

  return (
    <div class="vtl-form-grid" data-testid="studio-clone">
      <h3>{t('ps.clonedTitle')}</h3>
      <div class="vtl-row">
        <select data-testid="clone-select" value={selected} onChange={(e) => setSelected(val(e))}>
          <option value="">—</option>
          {catalogue.cloned.map((v) => (
            <option key={v.id} value={v.id}>
              {v.label}
            </option>
          ))}
        </select>
        <button class="vtl-button" data-testid="clone-delete" disabled={!selected} onClick={() => void remove()}>
          {t('ps.delete')}
        </button>
      </div>
      <div class="vtl-row">
        <input data-testid="clone-name" maxLength={CLONE_NAME_MAX} placeholder={t('ps.cloneName')} value={name} onInput={(e) => setName(val(e).slice(0, CLONE_NAME_MAX))} />
        <select data-testid="clone-provider" value={provider} onChange={(e) => setProvider(val(e))}>
          {['auto', 'elevenlabs', 'fishaudio', 'minimax'].map((p) => (
            <option key={p} value={p}>
              {p}
            </option>
          ))}
        </select>
        <button class="vtl-button" data-testid="clone-record" onClick={() => void record()}>
          {recording ? t('ps.stop') : t('ps.record')}
        </button>
        <input
          type="file"
          accept="audio/*"
          data-testid="clone-file"
          onChange={(e) => {
            const input = e.target as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) void importVoiceSample(file).then((s) => takeWav(s.wavBytes, s.durationSec, s.fileName, s.contentType || 'audio/wav'));
          }}
        />
        <span class="vtl-muted" data-testid="clone-sample">
          {sample ? `${sample.fileName} · ${sample.sec.toFixed(1)} s` : ''}
        </span>
        <button class="vtl-button vtl-primary" data-testid="clone-submit" disabled={busy || !catalogue.capabilities.clone.enabled} onClick={() => void submit()}>
          {`${t('ps.cloneSubmit')} · ${catalogue.capabilities.clone.credits}`}
        </button>
      </div>
    </div>
  );
}

interface LoadedMusic {
  name: string;
  audio: DecodedAudio;
  start: number;
  length: number;
}

function MusicClip({ store, editor, rerender }: PageProps & { editor: ConfigEditor; rerender(): void }) {
  const t = store.t;
  const [loaded, setLoaded] = useState<LoadedMusic | null>(null);
  const [busy, setBusy] = useState(false);
  const clip = musicClipText(editor.copy);
  const clipBytes = musicClipBytes(editor.copy);
  const wavUrl = useWavUrl(clip, true);

  const encode = (music: LoadedMusic) => {
    const encoded = encodeMusicClip(music.audio, music.start, music.length);
    editor.edit((c) => applyMusicClip(c, encoded.base64));
    setLoaded(music);
    rerender();
  };
  const open = async (name: string, bytes: () => Promise<Uint8Array>) => {
    setBusy(true);
    try {
      const audio = await openMusicFile(await bytes(), decodeAudioFile);
      const limits = musicClipLimits(audio.length / audio.sampleRate);
      encode({ name, audio, start: limits.initialStart, length: limits.initialLength });
    } catch (e) {
      store.showToast(errorText(e) === MUSIC_OPEN_FAILED ? t('music.openFailed') : `${t('hw.clipFailed')}: ${errorText(e)}`);
    } finally {
      setBusy(false);
    }
  };
  const limits = loaded ? musicClipLimits(loaded.audio.length / loaded.audio.sampleRate) : null;
  const range = (id: string, label: TextKey, min: number, max: number, value: number, on: (v: number) => void) => (
    <label class="vtl-form-row">
      <span>{t(label)}</span>
      <input type="range" data-testid={id} min={min} max={max} step={0.01} value={value} onInput={(e) => on(Math.min(max, Math.max(min, (e.target as HTMLInputElement).valueAsNumber)))} />
      <span class="vtl-value">{value.toFixed(2)} s</span>
    </label>
  );

  return (
    <div class="vtl-form-grid" data-testid="music-clip">
      <h3>{t('hw.clipTitle')}</h3>
      <p class="vtl-muted">{t('hw.clipHint')}</p>
      <div class="vtl-row">
        {SAMPLE_CLIPS.map((s) => (
          <button key={s.id} class="vtl-button" data-testid={`clip-sample-${s.id}`} disabled={busy} onClick={() =>
              void open(s.label, async () => {
                const response = await fetch(s.path);
                if (!response.ok) throw new Error(`HTTP ${response.status}`);
                return new Uint8Array(await response.arrayBuffer());
              })
            }>
            {s.label}
          </button>
        ))}
        <input type="file" accept="audio/*" data-testid="clip-file" disabled={busy} onChange={(e) => {
            const input = e.target as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) void open(file.name, async () => new Uint8Array(await file.arrayBuffer()));
          }} />
      </div>
      {loaded && limits ? (
        <div data-testid="clip-trim">
          <div class="vtl-muted" data-testid="clip-source">
            {t('hw.clipSource', { name: loaded.name, seconds: (loaded.audio.length / loaded.audio.sampleRate).toFixed(2) })}
          </div>
          {range('clip-start', 'hw.clipStart', 0, limits.maxStart(loaded.length), loaded.start, (start) => encode({ ...loaded, start }))}
          {range('clip-length', 'hw.clipLength', limits.minLength, limits.maxLength, loaded.length, (length) => encode({ ...loaded, length, start: Math.min(loaded.start, limits.maxStart(length)) }))}
        </div>
      ) : null}
      {clip ? (
        <div class="vtl-row" data-testid="clip-current" data-bytes={clipBytes ?? 0}>
          <span>{t('hw.clipCurrent', { bytes: clipBytes ?? 0, seconds: musicClipSeconds(clipBytes ?? 0).toFixed(2) })}</span>
          {wavUrl ? <audio controls src={wavUrl} data-testid="clip-audio" /> : null}
          <button class="vtl-button" data-testid="clip-preview" onClick={() =>
              store.invoke('preview_music_clip', { clip }).then(() => store.showToast(t('hw.clipPreviewed')), (e) => store.showFailure('hw.clipPreviewFailed', e))
            }>
            {t('hw.clipPreview')}
          </button>
          <button class="vtl-button" data-testid="clip-remove" onClick={() => {
              editor.edit((c) => removeMusicClip(c));
              setLoaded(null);
              rerender();
            }}>
            {t('hw.clipRemove')}
          </button>
        </div>
      ) : (
        <p class="vtl-muted" data-testid="clip-none">
          {readSection(editor.copy, 'audio').signature_sound === 'custom' ? t('hw.clipNoneCustom') : t('hw.clipNone')}
        </p>
      )}
    </div>
  );
}

function Signature({ store, config, edit, volumePct }: PageProps & { config: Config; edit(change: (c: Config, a: Config) => void): void; volumePct: number }) {
  const t = store.t;
  const audio = readSection(config, 'audio');
  const sig = str(audio.signature_sound, 'crystal_chord');
  const notes = Array.isArray(audio.custom_signature_notes) ? (audio.custom_signature_notes as number[]) : [523, 659, 784, 988];
  const allowed = signaturePushAllowed(config);
  const settings = { signature_sound: sig, custom_signature_notes: notes, custom_signature_timbre: str(audio.custom_signature_timbre, 'bell'), custom_signature_tempo_ms: Number(audio.custom_signature_tempo_ms ?? 95) };
  const push = async () => {
    try {
      await store.invoke('device_upload_signature_sound', { adpcmB64: encodeSignatureSound(settings).base64, activate: true });
      store.showToast(t('ps.signaturePushed'));
    } catch (e) {
      store.showFailure('ps.signatureFailed', e);
    }
  };
  return (
    <div class="vtl-form-grid" data-testid="studio-signature">
      <h3>{t('ps.signatureTitle')}</h3>
      <div class="vtl-row">
        <select data-testid="signature-select" value={sig} onChange={(e) => edit((_, a) => void (a.signature_sound = val(e)))}>
          {['none', ...Object.keys(SIGNATURE_PRESETS), 'custom'].map((s) => (
            <option key={s} value={s}>
              {s}
            </option>
          ))}
        </select>
        <button class="vtl-button" data-testid="signature-generate" onClick={() => {
            const r = pickRandomSignature();
            edit((c, a) => editSignature(c, a, { notes: r.notes, timbre: r.timbre, tempoMs: r.tempoMs }));
          }}>
          {t('ps.generate')}
        </button>
        <button class="vtl-button" data-testid="signature-preview" disabled={!allowed} onClick={() => previewSignatureOnMac(settings, volumePct)}>
          {t('ps.previewMac')}
        </button>
        <button class="vtl-button" data-testid="signature-push" disabled={!allowed} onClick={() => void push()}>
          {t('ps.pushClock')}
        </button>
      </div>
      {sig === 'custom' ? (
        <div class="vtl-row" data-testid="signature-custom">
          {[0, 1, 2, 3].map((i) => (
            <select key={i} data-testid={`signature-note-${i}`} value={String(notes[i] ?? 523)} onChange={(e) => {
                const next = [...notes];
                next[i] = Number(val(e));
                edit((c, a) => editSignature(c, a, { notes: next }));
              }}>
              {NOTE_PICKER_HZ.map((hz) => (
                <option key={hz} value={hz}>
                  {hz ? `${hz} Hz` : '—'}
                </option>
              ))}
            </select>
          ))}
          <select data-testid="signature-timbre" value={settings.custom_signature_timbre} onChange={(e) => edit((c, a) => editSignature(c, a, { timbre: val(e) }))}>
            {TIMBRES.map((x) => (
              <option key={x} value={x}>
                {x}
              </option>
            ))}
          </select>
          <input type="range" data-testid="signature-tempo" min={40} max={500} step={5} value={clampTempo(settings.custom_signature_tempo_ms)} onInput={(e) => edit((c, a) => editSignature(c, a, { tempoMs: (e.target as HTMLInputElement).valueAsNumber }))} />
          <span class="vtl-value">{clampTempo(settings.custom_signature_tempo_ms)} ms</span>
        </div>
      ) : null}
    </div>
  );
}

const SFX_EXAMPLES = ['Soft crystal chime, task complete', 'Retro 8-bit power-up', 'Gentle wooden knock, two taps'];

function SoundEffects({ store, caps }: PageProps & { caps: VoiceCatalogue['capabilities'] }) {
  const t = store.t;
  const [prompt, setPrompt] = useState('');
  const [seconds, setSeconds] = useState(1.2);
  const [result, setResult] = useState<SfxResult | null>(null);
  const [busy, setBusy] = useState(false);
  const wavUrl = useWavUrl(result?.wavB64 || null, false);
  const generate = async () => {
    if (!prompt.trim()) return;
    setBusy(true);
    try {
      const r = await readSfxAnswer(await studioRequest(store, 'POST', '/api/v1/cloud/sfx/generate', { json_body: sfxBody(prompt, seconds, 'auto') }));
      setResult(r);
      store.showToast(t('ps.sfxReady', { bytes: r.adpcmBytes ?? 0, provider: r.provider || '-' }));
    } catch (e) {
      store.showFailure('ps.sfxFailed', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div class="vtl-form-grid" data-testid="studio-sfx">
      <h3>{t('ps.sfxTitle')}</h3>
      <div class="vtl-row">
        <input class="vtl-grow" data-testid="sfx-prompt" maxLength={SFX_PROMPT_MAX} value={prompt} list="vtl-sfx-examples" onInput={(e) => setPrompt(val(e).slice(0, SFX_PROMPT_MAX))} />
        <datalist id="vtl-sfx-examples">
          {SFX_EXAMPLES.map((x) => (
            <option key={x} value={x} />
          ))}
        </datalist>
        <input type="range" data-testid="sfx-seconds" min={Math.max(0.6, caps.sfx.minSec)} max={Math.min(2, caps.sfx.maxSec)} step={0.1} value={seconds} onInput={(e) => setSeconds(clampSfxDuration((e.target as HTMLInputElement).valueAsNumber))} />
        <span class="vtl-value">{seconds.toFixed(1)} s</span>
        <button class="vtl-button" data-testid="sfx-generate" disabled={busy || !prompt.trim() || !caps.sfx.enabled} onClick={() => void generate()}>
          {`${t('ps.generate')} · ${caps.sfx.credits}`}
        </button>
      </div>
      {result ? (
        <div class="vtl-row" data-testid="sfx-result">
          {wavUrl ? <audio controls src={wavUrl} /> : null}
          <button class="vtl-button" data-testid="sfx-push" onClick={() =>
              store.invoke('device_upload_signature_sound', { adpcmB64: result.adpcmB64, activate: false }).then(() => store.showToast(t('ps.signaturePushed')), (e) => store.showFailure('ps.signatureFailed', e))
            }>
            {t('ps.pushClock')}
          </button>
        </div>
      ) : null}
    </div>
  );
}
