// The companion panel: which companion the clock is, its texts and skills,
// the agent bindings and the custom companion's avatar.
import { useEffect, useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import { withRoute } from '../../frame/outcome';
import { COMPANION_LANGUAGE_TABLE } from '../../frame/companions';
import { BUILTIN_COMPANION_IDS } from '../../frame/language';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import { readSection, section } from '../hardware/editor';
import { AvatarEditor } from './avatar_editor';
import { AGENT_ROLES, CUSTOM_NAME_MAX, PARTNER_ADDRESS_MAX, SKILLS, isBuiltinVoice, normalizeBuiltinVoice, voicePreviewRoute } from './logic';
import type { Profile } from './names';
import { previewScene } from './studio/common';
import { ActButton, applyCompanion, auditionToast, checked, personaArgs, profileOf, str, val, type Obj } from './shared';

const COMPANION_IDS: readonly string[] = [...BUILTIN_COMPANION_IDS, 'custom'];

export function CompanionPanel({ store }: PageProps) {
  const t = store.t;
  const chars = store.state.characters;
  const active = chars.active_avatar_id;
  const [editing, setEditing] = useState<Profile>(() => profileOf(store, active));
  const [partner, setPartner] = useState(chars.partner_address ?? '');
  const persona = readSection(store.state.deviceConfig, 'persona');
  const [names, setNames] = useState<Record<string, string>>(() => ({ ...((persona.custom_names as Record<string, string>) ?? {}) }));
  const [importantOnly, setImportantOnly] = useState(readSection(store.state.deviceConfig, 'audio').partner_important_only !== false);
  useEffect(() => setEditing(profileOf(store, active)), [active, chars.profiles]);
  const switching = useAction();
  const [switchingTo, setSwitchingTo] = useState('');
  const saving = useAction();
  const previewing = useAction();
  const binding = useAction();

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

  const saveEdits = () =>
    applyCompanion(
      store,
      editing,
      (config) => {
        section(config, 'persona').custom_names = Object.fromEntries(Object.entries(names).filter(([, v]) => v.trim()).map(([k, v]) => [k, v.trim().slice(0, CUSTOM_NAME_MAX)]));
        section(config, 'audio').partner_important_only = importantOnly;
      },
      partner.trim().slice(0, PARTNER_ADDRESS_MAX),
    );

  const preview = async () => {
    const audio = readSection(store.state.deviceConfig, 'audio');
    const route = voicePreviewRoute(audio);
    const volumePct = audio.muted === true ? 0 : Number(audio.volume_pct ?? 75);
    if (route === 'scene') return previewScene(store, 'done', store.state.deviceConfig);
    try {
      if (route === 'cloud') {
        const r = await store.invoke<Obj>('audition_voice_sample', { mode: 'cloud', locale: store.state.ui, ttsVoiceId: str(audio.tts_voice_id) || 'auto', ttsProviderId: str(audio.tts_provider_id) || 'auto', volumePct });
        return auditionToast(store, r);
      }
      const system = str(audio.system_voice_name);
      const voice = system ? (isBuiltinVoice(system) ? normalizeBuiltinVoice(system) : system) : editing.tts_voice || 'auto';
      await store.invoke('preview_character_voice', { text: editing.greeting || profileOf(store, editing.id).greeting, ttsVoice: voice, ttsRate: editing.tts_rate });
      store.showToast(t('ps.previewed', { name: editing.nickname }));
    } catch (e) {
      store.showFailure('ps.auditionFailed', e, voicePreviewRoute(readSection(store.state.deviceConfig, 'audio')) === 'cloud' ? 'cloud' : 'computer');
    }
  };

  const syncBindings = async (key: string, value: string) => {
    const next = { ...chars, [key]: value };
    await store.invoke('save_character_store', { store: next }).catch(() => undefined);
    try {
      const r = acceptedByClock(await store.invoke<Obj>('set_clock_persona', personaArgs(profileOf(store, active), next)));
      store.showToast(withRoute(t, t('ps.bindingsSynced'), r));
    } catch {
      store.showToast(t('ps.bindingsLocal'));
    }
  };

  return (
    <Panel store={store} id="ps-companion" title={t('ps.companionTitle')} testid="companion-panel">
      <div class="vtl-row" data-testid="companion-list" role="group" aria-label={t('ps.companionTitle')}>
        {COMPANION_IDS.map((id) => (
          <button
            key={id}
            type="button"
            class={`vtl-button${id === active ? ' vtl-primary' : ''}`}
            data-testid={`companion-${id}`}
            data-active={id === active ? 'true' : 'false'}
            aria-pressed={id === active}
            disabled={switching.busy}
            onClick={() => {
              if (switching.busy) return;
              setSwitchingTo(id);
              void switching.run(() => activate(id));
            }}
          >
            {switching.busy && switchingTo === id ? t('ps.busy.switching') : profileOf(store, id).nickname || id}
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
        <div class="vtl-row" data-testid="edit-skills" role="group" aria-label={t('ps.skills')}>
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
          <ActButton action={saving} primary testid="edit-save" label={t('ps.saveCompanion')} busyLabel={t('ps.busy.saving')} onRun={saveEdits} />
          <ActButton action={previewing} testid="voice-preview" label={t('ps.previewVoice')} busyLabel={t('ps.busy.playing')} onRun={preview} />
        </div>
      </div>
      <h3>{t('ps.bindingsTitle')}</h3>
      <div class="vtl-form-grid" data-testid="bindings">
        {AGENT_ROLES.map((r) => (
          <label key={r.key} class="vtl-form-row">
            <span>{r.label}</span>
            <select data-testid={`binding-${r.key}`} value={str(chars[r.key])} disabled={binding.busy} onChange={(e) => void binding.run(() => syncBindings(r.key, val(e)))}>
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
    </Panel>
  );
}
