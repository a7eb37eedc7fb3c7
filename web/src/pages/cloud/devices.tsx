// The cloud profile of each bound clock.
import { useAction } from '../../frame/action';
import { languageName } from '../../frame/companions';
import { deviceModel } from '../../frame/models';
import type { Json } from '../../frame/defaults';
import type { PageProps } from '../../frame/page_props';
import { cloudVoiceLabel } from '../persona/names';
import { BIND_COMPANIONS, PROFILE_LANGUAGES, companionName, profileArgs, voiceChoices, type ProfileDraft } from './logic';

type Obj = Record<string, Json>;

export function DeviceCard({ store, device, draft, onDraft }: PageProps & { device: Obj; draft: ProfileDraft; onDraft: (d: ProfileDraft) => void }) {
  const t = store.t;
  const saving = useAction();
  const id = String(device.id);
  const voices = voiceChoices(store.state.providers, draft.tts_voice);
  const languages = (PROFILE_LANGUAGES as readonly string[]).includes(draft.language) ? PROFILE_LANGUAGES : [...PROFILE_LANGUAGES, draft.language];
  const set = (key: keyof ProfileDraft, value: string) => onDraft({ ...draft, [key]: value });
  const save = async () => {
    try {
      await store.invoke('cloud_update_device_profile', profileArgs(device, draft));
      store.showToast(t('cloudPage.profileSaved'));
    } catch (e) {
      store.showFailure('cloudPage.fail.profile', e);
    }
  };
  const online = device.online === true;
  const title = typeof device.nickname === 'string' && device.nickname.trim() ? device.nickname : t('cloudPage.deskClock');
  return (
    <article class="vtl-device-tile" data-testid={`device-${id}`} data-device-id={id} aria-label={title}>
      <header class="vtl-panel-head">
        <div>
          <h3>{title}</h3>
          <div class="vtl-muted">{`${typeof device.device_mac === 'string' ? device.device_mac : ''} · ${deviceModel(device.sku).texts[store.state.ui].name}`}</div>
        </div>
        <span class={`vtl-badge ${online ? 'vtl-badge-green' : 'vtl-badge-muted'}`}>{online ? t('top.deviceOnline') : t('top.deviceOffline')}</span>
      </header>
      <div class="vtl-form-grid">
        <label class="vtl-form-row">
          <span>{t('cloudPage.nickname')}</span>
          <input type="text" data-testid="profile-nickname" value={draft.nickname} onInput={(e) => set('nickname', (e.target as HTMLInputElement).value)} />
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.companion')}</span>
          <select data-testid="profile-avatar" value={draft.avatar_id} onChange={(e) => set('avatar_id', (e.target as HTMLSelectElement).value)}>
            {[...BIND_COMPANIONS, ...((BIND_COMPANIONS as readonly string[]).includes(draft.avatar_id) ? [] : [draft.avatar_id])].map((a) => (
              <option key={a} value={a}>
                {(BIND_COMPANIONS as readonly string[]).includes(a) ? companionName(a as (typeof BIND_COMPANIONS)[number], store.state.characters, store.state.ui) : a}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.voice')}</span>
          <select data-testid="profile-voice" value={draft.tts_voice} onChange={(e) => set('tts_voice', (e.target as HTMLSelectElement).value)}>
            {voices.map((v) => (
              <option key={v.id} value={v.id}>
                {v.id === 'auto' ? t('cloudPage.voiceAuto') : cloudVoiceLabel(v, store.state.ui)}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.language')}</span>
          <select data-testid="profile-language" value={draft.language} onChange={(e) => set('language', (e.target as HTMLSelectElement).value)}>
            {languages.map((l) => (
              <option key={l} value={l}>
                {languageName(l, store.state.ui)}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('cloudPage.systemPrompt')}</span>
          <textarea data-testid="profile-prompt" rows={3} value={draft.system_prompt} onInput={(e) => set('system_prompt', (e.target as HTMLTextAreaElement).value)} />
        </label>
      </div>
      <div class="vtl-row">
        <button type="button" class="vtl-button vtl-primary" data-testid="profile-save" disabled={saving.busy} onClick={() => void saving.run(save)}>
          {saving.busy ? t('cloudPage.busy.saving') : t('cloudPage.profileSave')}
        </button>
        <button type="button" class="vtl-button" data-testid="goto-persona" onClick={() => store.navigate('persona')}>
          {t('nav.persona')}
        </button>
        <button type="button" class="vtl-button" data-testid="goto-hardware" onClick={() => store.navigate('hardware')}>
          {t('nav.hardware')}
        </button>
      </div>
    </article>
  );
}
