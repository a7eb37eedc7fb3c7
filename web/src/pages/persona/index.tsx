// Persona & Voice: who the clock is (companion, avatar, agent bindings, local
// roles, AI service), how it sounds (the sound studio, chimes and speech) and
// the voice developer and local realtime panels.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import type { Json } from '../../frame/defaults';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { encodeAvatar, type AvatarEncoding } from '../../codec/avatar';
import { playLocalChimePreview } from '../../codec/preview';
import { COMPANION_LANGUAGE_TABLE, companionTexts } from '../../frame/companions';
import { BUILTIN_COMPANION_IDS, type BuiltinCompanionId } from '../../frame/language';
import { isSignedIn } from '../../frame/logic';
import { deviceModel } from '../../frame/models';
import { readSection, section, type Config } from '../hardware/editor';
import {
  AGENT_ROLES,
  AVATAR_OFFSET_MAX,
  AVATAR_ZOOM,
  CHIMES,
  CUSTOM_NAME_MAX,
  INITIAL_FRAMING,
  MODEL_POLL_MS,
  PARTNER_ADDRESS_MAX,
  REFRESH_AFTER_AVATAR_MS,
  REFRESH_AFTER_PERSONA_MS,
  ROLE_NAME_MAX,
  ROLE_PERSONALITY_MAX,
  ROLE_STYLE_MAX,
  SKILLS,
  clampEditorOffset,
  clampEditorZoom,
  clockCustomName,
  isBuiltinVoice,
  modelStep,
  newLocalRoleId,
  normalizeBuiltinVoice,
  realtimeWsUrl,
  shownModelStatus,
  voicePreviewRoute,
  type ModelTest,
} from './logic';
import { SoundStudio, errorText, previewScene } from './studio';

type Obj = Record<string, Json>;
const str = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback);
const val = (e: Event) => (e.target as HTMLInputElement).value;
const checked = (e: Event) => (e.target as HTMLInputElement).checked;

interface Profile {
  id: string;
  nickname: string;
  greeting: string;
  tts_voice: string;
  tts_rate: number;
  system_prompt: string;
  skills: string[];
  custom_png_b64: string;
}

const COMPANION_IDS: readonly string[] = [...BUILTIN_COMPANION_IDS, 'custom'];

/** The store's profile, or the built-in's texts in the clock's UI language. */
function profileOf(store: FrameStore, id: string): Profile {
  const p = store.state.characters.profiles.find((x) => x.id === id) ?? {};
  const lang = str(readSection(store.state.deviceConfig, 'system').ui_lang, store.state.ui);
  const builtin = companionTexts((id === 'custom' ? 'nova' : id) as BuiltinCompanionId, lang);
  return {
    id,
    nickname: str(p.nickname, builtin.nickname),
    greeting: str(p.greeting, builtin.greeting),
    tts_voice: str(p.tts_voice),
    tts_rate: typeof p.tts_rate === 'number' ? p.tts_rate : 180,
    system_prompt: str(p.system_prompt),
    skills: Array.isArray(p.skills) ? p.skills.filter((s): s is string => typeof s === 'string') : [],
    custom_png_b64: str(p.custom_png_b64),
  };
}

function builtinName(store: FrameStore, id: string): string {
  const lang = str(readSection(store.state.deviceConfig, 'system').ui_lang, store.state.ui);
  return id === 'custom' ? '' : companionTexts(id as BuiltinCompanionId, lang).nickname;
}

function withProfile(store: FrameStore, profile: Profile) {
  const chars = store.state.characters;
  return { ...chars, profiles: [...chars.profiles.filter((p) => p.id !== profile.id), profile as unknown as Obj] };
}

function personaArgs(store: FrameStore, p: Profile, chars = store.state.characters) {
  return {
    avatarId: p.id,
    nickname: p.nickname,
    greeting: p.greeting,
    ttsVoice: p.tts_voice,
    ttsRate: p.tts_rate,
    systemPrompt: p.system_prompt || '',
    skills: p.skills,
    roleClaude: chars.role_claude || null,
    roleCodex: chars.role_codex || null,
    roleAntigravity: chars.role_antigravity || null,
  };
}

/** Activates or saves a companion: the store, the clock, then the configuration. */
async function applyCompanion(store: FrameStore, p: Profile, extra?: (config: Config) => void, partnerAddress?: string): Promise<void> {
  const t = store.t;
  const chars = { ...withProfile(store, p), active_avatar_id: p.id };
  if (partnerAddress !== undefined) chars.partner_address = partnerAddress;
  await store.invoke('save_character_store', { store: chars }).catch(() => undefined);
  let via: string | null = null;
  try {
    const r = await store.invoke<Obj>('set_clock_persona', personaArgs(store, p, chars));
    if (r?.ok !== false) via = str(r?.via, 'ok');
  } catch {
    via = null;
  }
  const config = JSON.parse(JSON.stringify(store.state.deviceConfig)) as Config;
  const persona = section(config, 'persona');
  persona.avatar_id = p.id;
  persona.custom_name = clockCustomName(p.nickname, builtinName(store, p.id));
  extra?.(config);
  try {
    store.setDeviceConfig(await store.invoke('device_config_set', { config }));
  } catch {
    // the clock gets the configuration at its next sync
  }
  store.showToast(via ? t('ps.switched', { via }) : t('ps.switchedLocally'));
  setTimeout(() => void store.refresh(), REFRESH_AFTER_PERSONA_MS);
}

function CompanionPanel({ store }: PageProps) {
  const t = store.t;
  const chars = store.state.characters;
  const active = chars.active_avatar_id;
  const [editing, setEditing] = useState<Profile>(() => profileOf(store, active));
  const [partner, setPartner] = useState(chars.partner_address ?? '');
  const persona = readSection(store.state.deviceConfig, 'persona');
  const [names, setNames] = useState<Record<string, string>>(() => ({ ...((persona.custom_names as Record<string, string>) ?? {}) }));
  const [importantOnly, setImportantOnly] = useState(readSection(store.state.deviceConfig, 'audio').partner_important_only !== false);
  useEffect(() => setEditing(profileOf(store, active)), [active, chars.profiles]);

  const activate = async (id: string) => {
    if (id === 'nova' && chars.active_local_role_id) {
      try {
        await store.invoke('activate_local_role', { roleId: null });
        store.showToast(t('ps.roleCleared'));
      } catch (e) {
        store.showFailure('ps.activateFailed', e);
      }
      return;
    }
    await applyCompanion(store, profileOf(store, id));
  };

  const saveEdits = async () => {
    await applyCompanion(
      store,
      editing,
      (config) => {
        section(config, 'persona').custom_names = Object.fromEntries(Object.entries(names).filter(([, v]) => v.trim()).map(([k, v]) => [k, v.trim().slice(0, CUSTOM_NAME_MAX)]));
        section(config, 'audio').partner_important_only = importantOnly;
      },
      partner.trim().slice(0, PARTNER_ADDRESS_MAX),
    );
  };

  const preview = async () => {
    const audio = readSection(store.state.deviceConfig, 'audio');
    const route = voicePreviewRoute(audio);
    const volumePct = audio.muted === true ? 0 : Number(audio.volume_pct ?? 75);
    if (route === 'scene') return previewScene(store, 'done', store.state.deviceConfig);
    try {
      if (route === 'cloud') {
        const r = await store.invoke<Obj>('audition_voice_sample', { mode: 'cloud', locale: store.state.ui, ttsVoiceId: str(audio.tts_voice_id) || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', volumePct });
        return store.showToast(t('ps.auditioned', { voice: str(r?.voice_used, '-'), provider: str(r?.provider_used, '-'), ms: Number(r?.latency_ms ?? 0) }));
      }
      const system = str(audio.system_voice_name);
      const voice = system ? (isBuiltinVoice(system) ? normalizeBuiltinVoice(system) : system) : editing.tts_voice || 'auto';
      await store.invoke('preview_character_voice', { text: editing.greeting || profileOf(store, editing.id).greeting, ttsVoice: voice, ttsRate: editing.tts_rate });
      store.showToast(t('ps.previewed', { name: editing.nickname }));
    } catch (e) {
      store.showFailure('ps.auditionFailed', e);
    }
  };

  const syncBindings = async (key: string, value: string) => {
    const next = { ...chars, [key]: value };
    await store.invoke('save_character_store', { store: next }).catch(() => undefined);
    try {
      const r = await store.invoke<Obj>('set_clock_persona', personaArgs(store, profileOf(store, active), next));
      store.showToast(t('ps.bindingsSynced', { via: str(r?.via, 'ok') }));
    } catch {
      store.showToast(t('ps.bindingsLocal'));
    }
  };

  return (
    <section class="vtl-panel" data-testid="companion-panel">
      <h2>{t('ps.companionTitle')}</h2>
      <div class="vtl-row" data-testid="companion-list">
        {COMPANION_IDS.map((id) => (
          <button key={id} class={`vtl-button${id === active ? ' vtl-primary' : ''}`} data-testid={`companion-${id}`} data-active={id === active ? 'true' : 'false'} onClick={() => void activate(id)}>
            {profileOf(store, id).nickname || id}
          </button>
        ))}
      </div>
      <div class="vtl-form-grid">
        <label class="vtl-form-row">
          <span>{t('ps.nickname')}</span>
          <input data-testid="edit-nickname" maxLength={CUSTOM_NAME_MAX} value={editing.nickname} onInput={(e) => setEditing({ ...editing, nickname: val(e) })} />
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.greeting')}</span>
          <input data-testid="edit-greeting" value={editing.greeting} onInput={(e) => setEditing({ ...editing, greeting: val(e) })} />
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('ps.systemPrompt')}</span>
          <textarea data-testid="edit-prompt" rows={3} value={editing.system_prompt} onInput={(e) => setEditing({ ...editing, system_prompt: val(e) })} />
        </label>
        <div class="vtl-row" data-testid="edit-skills">
          {SKILLS.map((s) => (
            <label key={s} class="vtl-switch">
              <input type="checkbox" data-testid={`skill-${s}`} checked={editing.skills.includes(s)} onChange={(e) => setEditing({ ...editing, skills: SKILLS.filter((x) => (x === s ? checked(e) : editing.skills.includes(x))) })} />
              <span>{t(`ps.skill.${s}` as TextKey)}</span>
            </label>
          ))}
        </div>
        <label class="vtl-form-row">
          <span>{t('ps.partnerAddress')}</span>
          <input data-testid="edit-partner" maxLength={PARTNER_ADDRESS_MAX} value={partner} onInput={(e) => setPartner(val(e).slice(0, PARTNER_ADDRESS_MAX))} />
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="edit-important-only" checked={importantOnly} onChange={(e) => setImportantOnly(checked(e))} />
          <span>{t('ps.importantOnly')}</span>
        </label>
        <details>
          <summary>{t('ps.customNames')}</summary>
          {COMPANION_LANGUAGE_TABLE.map((l) => (
            <label key={l.code} class="vtl-form-row">
              <span>{l.nativeLabel}</span>
              <input data-testid={`name-${l.code}`} maxLength={CUSTOM_NAME_MAX} value={names[l.code] ?? ''} onInput={(e) => setNames({ ...names, [l.code]: val(e).slice(0, CUSTOM_NAME_MAX) })} />
            </label>
          ))}
        </details>
        <div class="vtl-row">
          <button class="vtl-button vtl-primary" data-testid="edit-save" onClick={() => void saveEdits()}>
            {t('ps.saveCompanion')}
          </button>
          <button class="vtl-button" data-testid="voice-preview" onClick={() => void preview()}>
            {t('ps.previewVoice')}
          </button>
        </div>
      </div>
      <h3>{t('ps.bindingsTitle')}</h3>
      <div class="vtl-form-grid" data-testid="bindings">
        {AGENT_ROLES.map((r) => (
          <label key={r.key} class="vtl-form-row">
            <span>{r.label}</span>
            <select data-testid={`binding-${r.key}`} value={str(chars[r.key])} onChange={(e) => void syncBindings(r.key, val(e))}>
              {COMPANION_IDS.map((id) => (
                <option key={id} value={id}>
                  {profileOf(store, id).nickname || id}
                </option>
              ))}
            </select>
          </label>
        ))}
      </div>
      <AvatarEditor store={store} profile={profileOf(store, 'custom')} />
    </section>
  );
}

function AvatarEditor({ store, profile }: PageProps & { profile: Profile }) {
  const t = store.t;
  const [image, setImage] = useState<HTMLImageElement | null>(null);
  const [framing, setFraming] = useState<{ zoom: number; offsetX: number; offsetY: number }>({ ...INITIAL_FRAMING });
  const [encoded, setEncoded] = useState<AvatarEncoding | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!image) return setEncoded(null);
    try {
      setEncoded(encodeAvatar(image, framing));
    } catch {
      setEncoded(null);
    }
  }, [image, framing]);
  const pick = (file: File) => {
    const url = URL.createObjectURL(file);
    const img = new Image();
    img.onload = () => {
      setFraming({ ...INITIAL_FRAMING });
      setImage(img);
      URL.revokeObjectURL(url);
    };
    img.onerror = () => {
      URL.revokeObjectURL(url);
      store.showToast(t('ps.avatarPick'));
    };
    img.src = url;
  };
  const upload = async () => {
    if (!encoded) return store.showToast(t('ps.avatarPick'));
    setBusy(true);
    try {
      await store.invoke('upload_custom_avatar', {
        rleBytes: Array.from(encoded.rle),
        avatarName: profile.nickname,
        greeting: profile.greeting,
        pngB64: encoded.pngB64,
        ttsVoice: profile.tts_voice,
        ttsRate: profile.tts_rate,
      });
      const config = JSON.parse(JSON.stringify(store.state.deviceConfig)) as Config;
      section(config, 'persona').avatar_id = 'custom';
      store.setDeviceConfig(config);
      store.setDeviceConfig(await store.invoke('device_config_set', { config }).catch(() => config));
      store.showToast(t('ps.avatarUploaded'));
      setTimeout(() => void store.refresh(), REFRESH_AFTER_AVATAR_MS);
    } catch (e) {
      store.showFailure('ps.avatarFailed', e);
    } finally {
      setBusy(false);
    }
  };
  const slider = (key: 'zoom' | 'offsetX' | 'offsetY', min: number, max: number, step: number) => (
    <label class="vtl-form-row">
      <span>{t(`ps.avatar.${key}` as TextKey)}</span>
      <input type="range" data-testid={`avatar-${key}`} min={min} max={max} step={step} value={framing[key]} onInput={(e) => {
          const v = (e.target as HTMLInputElement).valueAsNumber;
          setFraming({ ...framing, [key]: key === 'zoom' ? clampEditorZoom(v) : clampEditorOffset(v) });
        }} />
      <span class="vtl-value">{framing[key]}</span>
    </label>
  );
  return (
    <div class="vtl-form-grid" data-testid="avatar-editor">
      <h3>{t('ps.avatarTitle')}</h3>
      <div class="vtl-row">
        <input type="file" accept="image/*" data-testid="avatar-file" onChange={(e) => {
            const input = e.target as HTMLInputElement;
            const file = input.files?.[0];
            input.value = '';
            if (file) pick(file);
          }} />
        {encoded ? <img data-testid="avatar-preview" src={encoded.pngDataUrl} width={88} height={88} alt="" /> : null}
        <button class="vtl-button vtl-primary" data-testid="avatar-upload" disabled={busy} onClick={() => void upload()}>
          {encoded ? t('ps.avatarUpload') : t('ps.avatarPick')}
        </button>
      </div>
      {slider('zoom', AVATAR_ZOOM.min, AVATAR_ZOOM.max, AVATAR_ZOOM.step)}
      {slider('offsetX', -AVATAR_OFFSET_MAX, AVATAR_OFFSET_MAX, 1)}
      {slider('offsetY', -AVATAR_OFFSET_MAX, AVATAR_OFFSET_MAX, 1)}
    </div>
  );
}

const STATUS_KEYS: Record<string, TextKey> = {
  ready: 'ps.model.ready',
  not_configured: 'ps.model.not_configured',
  offline: 'ps.model.offline',
  invalid_endpoint: 'ps.model.invalid_endpoint',
  test_failed: 'ps.model.test_failed',
  checking: 'ps.model.checking',
};

/** The local model's status every 8 s while the view is shown, one request at a time. */
function useModelStatus(store: FrameStore, on: boolean): { status: string; model: string; rounds: number } {
  const [shown, setShown] = useState({ status: 'checking', model: '', rounds: 0 });
  const rounds = useRef(0);
  const last = useRef<ModelTest | null>(null);
  const { ollama_base_url: endpoint, ollama_model: model } = store.state.settings;
  useEffect(() => {
    if (!on) return;
    let gone = false;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const ask = (test: boolean) =>
      store.invoke<Obj>('get_local_model_status', { endpoint, model, test }).then(
        (r) => str(r?.status),
        () => 'offline',
      );
    const round = async () => {
      const status = await ask(false);
      if (gone) return;
      const step = modelStep(status, model, last.current, Date.now());
      let next = status;
      if (step.kind === 'forget') last.current = null;
      else if (step.kind === 'reuse') next = step.test.status;
      else {
        if (step.clear) setShown({ status: 'checking', model, rounds: rounds.current });
        next = await ask(true);
        if (gone) return;
        last.current = { model, ok: next === 'ready', at: Date.now(), status: next };
      }
      timer = setTimeout(() => void round(), MODEL_POLL_MS);
      setShown({ status: next, model, rounds: ++rounds.current });
    };
    void round();
    return () => {
      gone = true;
      if (timer) clearTimeout(timer);
    };
  }, [on, endpoint, model]);
  return shown;
}

function AiPanel({ store }: PageProps) {
  const t = store.t;
  const settings = store.state.settings;
  const service = settings.ai_service || 'vantrel';
  const [key, setKey] = useState('');
  const [hasKey, setHasKey] = useState(false);
  const [endpoint, setEndpoint] = useState(settings.ollama_base_url);
  const [model, setModel] = useState(settings.ollama_model);
  const status = useModelStatus(store, service === 'local');
  useEffect(() => {
    if (service !== 'openai') return;
    let gone = false;
    store.invoke<boolean>('has_openai_intercom_key').then((v) => !gone && setHasKey(v === true), () => undefined);
    return () => void (gone = true);
  }, [service]);

  const saveKey = async (e: Event) => {
    e.preventDefault();
    try {
      await store.invoke('save_openai_intercom_key', { key: key.trim() });
      setKey('');
      setHasKey(true);
      store.showToast(t('ps.keySaved'));
    } catch (err) {
      store.showFailure('ps.keyFailed', err);
    }
  };
  const testKey = async () => {
    try {
      await store.invoke('test_openai_intercom_key', { key: key.trim() || null });
      store.showToast(t('ps.keyPassed'));
    } catch (err) {
      store.showFailure('ps.keyTestFailed', err);
    }
  };
  const check = async () => {
    try {
      const r = await store.invoke<Obj>('get_local_model_status', { endpoint: endpoint.trim(), model: model.trim(), test: true });
      if (str(r?.status) !== 'invalid_endpoint') await store.saveSettings({ ...store.state.settings, ollama_base_url: endpoint.trim(), ollama_model: model.trim() });
      store.showToast(t(STATUS_KEYS[shownModelStatus(r?.status)], { model: model.trim() }));
    } catch (err) {
      store.showFailure('ps.modelFailed', err);
    }
  };
  const shown = shownModelStatus(status.status);

  return (
    <section class="vtl-panel" data-testid="ai-panel">
      <h2>{t('ps.aiTitle')}</h2>
      <div class="vtl-form-grid">
        <label class="vtl-form-row">
          <span>{t('ps.aiService')}</span>
          <select data-testid="ai-service" value={service} onChange={(e) => void store.saveSettings({ ...store.state.settings, ai_service: val(e) })}>
            <option value="vantrel">Vantrel Cloud</option>
            <option value="openai">OpenAI</option>
            <option value="local">{t('ps.aiLocal')}</option>
          </select>
        </label>
        {service === 'vantrel' && !isSignedIn(store.state.cloudAccount, settings) ? (
          <button class="vtl-button" data-testid="ai-signin" onClick={() => store.navigate('cloud')}>
            {t('cloud.signIn')}
          </button>
        ) : null}
        {service === 'openai' ? (
          <form class="vtl-row" data-testid="openai-key-form" onSubmit={(e) => void saveKey(e)}>
            <input type="password" autocomplete="off" data-testid="openai-key" placeholder={hasKey ? t('ps.keyStored') : t('ps.keyNone')} value={key} onInput={(e) => setKey(val(e))} />
            <button class="vtl-button vtl-primary" type="submit" data-testid="openai-key-save" disabled={!key.trim()}>
              {t('ps.save')}
            </button>
            <button class="vtl-button" type="button" data-testid="openai-key-test" disabled={!hasKey && !key.trim()} onClick={() => void testKey()}>
              {t('ps.test')}
            </button>
          </form>
        ) : null}
        {service === 'local' ? (
          <>
            <div class="vtl-row">
              <input data-testid="model-endpoint" value={endpoint} onInput={(e) => setEndpoint(val(e))} />
              <input data-testid="model-name" value={model} onInput={(e) => setModel(val(e))} />
              <button class="vtl-button" data-testid="model-check" onClick={() => void check()}>
                {t('ps.test')}
              </button>
            </div>
            <p data-testid="model-status" data-status={shown} data-rounds={status.rounds}>
              {t(STATUS_KEYS[shown], { model: status.model })}
            </p>
          </>
        ) : null}
      </div>
      <LocalRoles store={store} />
    </section>
  );
}

function LocalRoles({ store }: PageProps) {
  const t = store.t;
  const chars = store.state.characters;
  const [draft, setDraft] = useState({ id: '', name: '', personality: '', speaking_style: '' });
  const save = async () => {
    if (!draft.name.trim()) return store.showToast(t('ps.roleNeedsName'));
    const role = { ...draft, id: draft.id || newLocalRoleId(), name: draft.name.trim() };
    try {
      await store.invoke('save_local_role', { role });
      setDraft({ id: '', name: '', personality: '', speaking_style: '' });
      store.showToast(t('ps.roleSaved'));
    } catch (e) {
      store.showFailure('ps.roleFailed', e);
    }
  };
  const field = (key: 'name' | 'personality' | 'speaking_style', max: number, area = false) => {
    const props = { 'data-testid': `role-${key}`, maxLength: max, placeholder: t(`ps.role.${key}` as TextKey), value: draft[key], onInput: (e: Event) => setDraft({ ...draft, [key]: val(e).slice(0, max) }) };
    return area ? <textarea rows={2} {...props} /> : <input {...props} />;
  };
  return (
    <div class="vtl-form-grid" data-testid="local-roles">
      <h3>{t('ps.rolesTitle')}</h3>
      {chars.local_roles.map((r) => (
        <div key={r.id} class="vtl-row" data-testid={`role-${r.id}`}>
          <span class="vtl-grow">{r.name}</span>
          <button class="vtl-button" onClick={() => setDraft({ ...r })}>
            {t('ps.edit')}
          </button>
          <button
            class={`vtl-button${chars.active_local_role_id === r.id ? ' vtl-primary' : ''}`}
            data-testid={`role-activate-${r.id}`}
            onClick={() => store.invoke('activate_local_role', { roleId: r.id }).then(() => store.showToast(t('ps.roleActive', { name: r.name })), (e) => store.showFailure('ps.roleFailed', e))}
          >
            {t('ps.activate')}
          </button>
        </div>
      ))}
      {field('name', ROLE_NAME_MAX)}
      {field('personality', ROLE_PERSONALITY_MAX, true)}
      {field('speaking_style', ROLE_STYLE_MAX, true)}
      <button class="vtl-button" data-testid="role-save" onClick={() => void save()}>
        {t('ps.roleSave')}
      </button>
    </div>
  );
}

function ChimesPanel({ store }: PageProps) {
  const t = store.t;
  const audio = readSection(store.state.deviceConfig, 'audio');
  const [volume, setVolume] = useState(Number(audio.volume_pct ?? 75));
  const [muted, setMuted] = useState(audio.muted === true);
  const [text, setText] = useState('');
  const send = (v: number, m: boolean) => {
    setVolume(v);
    setMuted(m);
    store.invoke('set_clock_audio', { volume: v, muted: m }).catch((e) => store.showFailure('ps.audioFailed', e));
  };
  return (
    <section class="vtl-panel" data-testid="chimes-panel">
      <h2>{t('ps.chimesTitle')}</h2>
      <div class="vtl-row">
        <input type="range" data-testid="chimes-volume" min={0} max={100} value={volume} onChange={(e) => send((e.target as HTMLInputElement).valueAsNumber, muted)} />
        <label class="vtl-switch">
          <input type="checkbox" data-testid="chimes-muted" checked={muted} onChange={(e) => send(volume, checked(e))} />
          <span>{t('ps.muted')}</span>
        </label>
      </div>
      <div class="vtl-row">
        {CHIMES.map((c) => (
          <button key={c} class="vtl-button" data-testid={`chime-${c}`} onClick={() => {
              playLocalChimePreview(c, muted ? 0 : volume);
              store.invoke('play_clock_chime', { chime: c }).catch(() => store.showToast(t('ps.chimeOffline')));
            }}>
            {c}
          </button>
        ))}
      </div>
      <SpeakRow store={store} text={text} setText={setText} id="chimes-speak" />
    </section>
  );
}

function SpeakRow({ store, text, setText, id }: PageProps & { text: string; setText(v: string): void; id: string }) {
  const t = store.t;
  return (
    <div class="vtl-row">
      <input class="vtl-grow" data-testid={`${id}-text`} value={text} placeholder={t('ps.speakHint')} onInput={(e) => setText(val(e))} />
      <button class="vtl-button" data-testid={id} disabled={!text.trim()} onClick={() =>
          store.invoke('speak_tts_to_clock', { text: text.trim() }).then(() => store.showToast(t('ps.spoken')), (e) => store.showFailure('ps.speakFailed', e))
        }>
        {t('ps.speak')}
      </button>
    </div>
  );
}

function VoiceNudge({ store }: PageProps) {
  const t = store.t;
  const s = store.state.settings;
  if (deviceModel(s.active_device_sku).id === 'orb-4' || isSignedIn(store.state.cloudAccount, s) || s.dismissed_cloud_voice_nudge) return null;
  const audition = (mode: string) =>
    store.invoke<Obj>('audition_voice_sample', { mode, locale: store.state.ui }).then(
      (r) => store.showToast(t('ps.auditioned', { voice: str(r?.voice_used, '-'), provider: str(r?.provider_used, '-'), ms: Number(r?.latency_ms ?? 0) })),
      (e) => store.showFailure('ps.auditionFailed', e),
    );
  return (
    <section class="vtl-panel" data-testid="voice-nudge">
      <p>{t('ps.nudge')}</p>
      <div class="vtl-row">
        <button class="vtl-button" onClick={() => void audition('local')}>{t('ps.engineSystem')}</button>
        <button class="vtl-button" onClick={() => void audition('cloud')}>{t('ps.engineCloud')}</button>
        <button class="vtl-button vtl-primary" onClick={() => store.navigate('cloud')}>{t('cloud.signIn')}</button>
        <button class="vtl-button" onClick={() => void store.saveSettings({ ...s, dismissed_cloud_voice_nudge: true })}>{t('ps.dismiss')}</button>
      </div>
    </section>
  );
}

function DeveloperPanel({ store }: PageProps) {
  const t = store.t;
  const [status, setStatus] = useState<Obj | null>(null);
  const [text, setText] = useState('');
  const locale = store.state.settings.asr_locale;
  useEffect(() => {
    let gone = false;
    let un: (() => void) | null = null;
    store.invoke<Obj>('get_speech_status_cmd').then((v) => !gone && setStatus(v), () => undefined);
    void store.listen<Obj>('tabberly://speech-status', (p) => !gone && setStatus(p)).then((u) => (gone ? u() : (un = u)));
    return () => {
      gone = true;
      un?.();
    };
  }, [locale]);
  const permission = async () => {
    try {
      const r = await store.invoke<Obj>('request_speech_permission_cmd');
      setStatus(r);
      store.showToast(r?.authorized === true ? 'authorized' : t('ps.speechStatus', { status: str(r?.auth_status, '-') }));
    } catch (e) {
      store.showFailure('ps.speechFailed', e);
    }
  };
  return (
    <div class="vtl-form-grid" data-testid="developer-panel">
      <h3>{t('ps.devTitle')}</h3>
      <div class="vtl-row">
        <span data-testid="speech-status" data-authorized={status?.authorized === true ? 'true' : 'false'}>
          {status ? t('ps.speechStatus', { status: str(status.auth_status, '-') }) : '…'}
        </span>
        <button class="vtl-button" data-testid="speech-permission" onClick={() => void permission()}>
          {t('ps.speechPermission')}
        </button>
        <select data-testid="speech-locale" value={locale} onChange={(e) => void store.saveSettings({ ...store.state.settings, asr_locale: val(e) })}>
          {[...new Set([locale, 'en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'fr-FR', 'de-DE'])].map((l) => (
            <option key={l} value={l}>
              {l}
            </option>
          ))}
        </select>
      </div>
      <SpeakRow store={store} text={text} setText={setText} id="dev-speak" />
      <button class="vtl-button" data-testid="dev-audition" onClick={() => {
          const a = readSection(store.state.deviceConfig, 'audio');
          const local = str(a.voice_engine, 'system') === 'system' && str(a.sound_mode) !== 'cloned';
          store
            .invoke<Obj>('audition_voice_sample', {
              mode: local ? 'local' : 'cloud',
              locale: store.state.ui,
              systemVoiceName: local ? str(a.system_voice_name) || null : null,
              ttsVoiceId: local ? null : str(a.tts_voice_id) || 'auto',
              ttsProviderId: local ? null : str(a.tts_provider_id) || 'auto',
              volumePct: a.muted === true ? 0 : Number(a.volume_pct ?? 75),
            })
            .then(
              (r) => store.showToast(t('ps.auditioned', { voice: str(r?.voice_used, '-'), provider: str(r?.provider_used, '-'), ms: Number(r?.latency_ms ?? 0) })),
              (e) => store.showFailure('ps.auditionFailed', e),
            );
        }}>
        {t('ps.previewVoice')}
      </button>
      <VoiceHistoryList store={store} />
    </div>
  );
}

/** The recorded clips: play, recognise again, or send the text (or a corrected one) by hand. */
function VoiceHistoryList({ store }: PageProps) {
  const t = store.t;
  const [texts, setTexts] = useState<Record<string, string>>({});
  const retranscribe = async (seq: number) => {
    try {
      const r = await store.invoke<Obj>('retranscribe_voice_clip', { seq });
      store.showToast(t('ps.retranscribed', { text: str(r?.transcript) }));
    } catch (e) {
      store.showFailure('ps.retranscribeFailed', e);
    }
  };
  const resend = async (seq: number) => {
    const typed = texts[String(seq)] ?? '';
    try {
      const message = await store.invoke<unknown>('resend_voice_to_terminal', { seq, textOverride: typed.trim() ? typed : null });
      setTexts(({ [String(seq)]: _sent, ...rest }) => rest);
      store.showToast(str(message));
    } catch (e) {
      store.showFailure('ps.resendFailed', e);
    }
  };
  return (
    <ul class="vtl-stack" data-testid="voice-history">
      {store.state.voiceHistory.slice(0, 20).map((h, i) => {
        const o = (h ?? {}) as Obj;
        const seq = typeof o.seq === 'number' ? o.seq : null;
        return (
          <li key={String(o.seq ?? i)} class="vtl-row" data-testid="voice-history-item" data-seq={String(o.seq ?? '')}>
            <span class="vtl-muted">{`#${String(o.seq ?? '')} ${str(o.timestamp_iso)}`}</span>
            <span class="vtl-grow" data-testid="voice-history-transcript">
              {str(o.transcript)}
            </span>
            <button class="vtl-button" onClick={() => store.invoke('play_voice_clip', { wavPath: str(o.wav_path) }).catch((e) => store.showFailure('ps.playFailed', e))}>
              ▶
            </button>
            {seq === null ? null : (
              <>
                <button class="vtl-button" data-testid="voice-retranscribe" onClick={() => void retranscribe(seq)}>
                  {t('ps.retranscribe')}
                </button>
                <input
                  data-testid="voice-resend-text"
                  aria-label={t('ps.resendText')}
                  placeholder={str(o.transcript)}
                  value={texts[String(seq)] ?? ''}
                  onInput={(e) => setTexts({ ...texts, [String(seq)]: val(e) })}
                />
                <button class="vtl-button" data-testid="voice-resend" onClick={() => void resend(seq)}>
                  {t('ps.resend')}
                </button>
              </>
            )}
          </li>
        );
      })}
    </ul>
  );
}

function RealtimePanel({ store }: PageProps) {
  const t = store.t;
  const s = store.state.settings;
  const [status, setStatus] = useState<Obj | null>(null);
  const [result, setResult] = useState('');
  useEffect(() => {
    if (s.ai_service !== 'local') return;
    let gone = false;
    store
      .invoke<Obj>('probe_local_brains_cmd')
      .catch(() => store.invoke<Obj>('get_lan_realtime_status_cmd'))
      .then((v) => !gone && setStatus(v), () => undefined);
    return () => void (gone = true);
  }, [s.ai_service]);
  const url = realtimeWsUrl(status, s.lan_realtime_port);
  const test = async () => {
    setResult('…');
    try {
      const r = await store.invoke<Obj>('test_local_brain_chat_cmd', { brain: s.local_brain_target, prompt: t('ps.brainPrompt') });
      setResult(r?.ok === false ? str(r?.error, 'error') : t('ps.brainResult', { brain: str(r?.brain_used, '-'), ms: Number(r?.latency_ms ?? 0) }));
    } catch (e) {
      setResult(errorText(e));
    }
  };
  return (
    <div class="vtl-form-grid" data-testid="realtime-panel">
      <h3>{t('ps.realtimeTitle')}</h3>
      <label class="vtl-switch">
        <input type="checkbox" data-testid="realtime-enabled" checked={s.realtime_voice_enabled} onChange={(e) => void store.saveSettings({ ...s, realtime_voice_enabled: checked(e), realtime_transport_mode: 'lan' })} />
        <span>{t('ps.realtimeOn')}</span>
      </label>
      <div class="vtl-row">
        <select data-testid="realtime-brain" value={s.local_brain_target} onChange={(e) => void store.saveSettings({ ...s, realtime_transport_mode: 'lan', local_brain_target: val(e) })}>
          {['openclaw', 'ollama', 'terminal'].map((b) => (
            <option key={b} value={b}>
              {b}
            </option>
          ))}
        </select>
        <button class="vtl-button" data-testid="realtime-test" onClick={() => void test()}>
          {t('ps.test')}
        </button>
        <span data-testid="realtime-result">{result}</span>
      </div>
      <div class="vtl-row">
        <code data-testid="realtime-url">{url}</code>
        <button class="vtl-button" data-testid="realtime-copy" onClick={() =>
            store.invoke('copy_text_to_clipboard_cmd', { text: url }).then(() => store.showToast(t('ps.copied')), (e) => store.showFailure('ps.copyFailed', e))
          }>
          {t('ps.copy')}
        </button>
      </div>
    </div>
  );
}

export function PersonaPage({ store }: PageProps) {
  return (
    <div class="vtl-stack" data-testid="persona-page">
      <VoiceNudge store={store} />
      <CompanionPanel store={store} />
      <AiPanel store={store} />
      <SoundStudio store={store} />
      <ChimesPanel store={store} />
      <details class="vtl-panel" data-testid="advanced">
        <summary>{store.t('ps.advanced')}</summary>
        <RealtimePanel store={store} />
        <DeveloperPanel store={store} />
      </details>
    </div>
  );
}
