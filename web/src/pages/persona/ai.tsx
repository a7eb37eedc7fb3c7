// The AI service panel: which brain answers (Vantrel Cloud, OpenAI with a key
// in the system credential store, or a local model) and the local roles.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import { isSignedIn } from '../../frame/logic';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { FrameStore } from '../../frame/store';
import type { TextKey } from '../../i18n';
import { MODEL_POLL_MS, ROLE_NAME_MAX, ROLE_PERSONALITY_MAX, ROLE_STYLE_MAX, modelStep, newLocalRoleId, shownModelStatus, type ModelTest } from './logic';
import { ActButton, errorText, str, val, type Obj } from './shared';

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

export function AiPanel({ store }: PageProps) {
  const t = store.t;
  const settings = store.state.settings;
  const service = settings.ai_service || 'vantrel';
  const [key, setKey] = useState('');
  const [hasKey, setHasKey] = useState(false);
  // Why the key cannot be kept, e.g. no credential store on the session bus.
  const [keyStoreError, setKeyStoreError] = useState('');
  const [endpoint, setEndpoint] = useState(settings.ollama_base_url);
  const [model, setModel] = useState(settings.ollama_model);
  const status = useModelStatus(store, service === 'local');
  const keyAction = useAction();
  const checking = useAction();
  useEffect(() => {
    if (service !== 'openai') return;
    let gone = false;
    setKeyStoreError('');
    store.invoke<boolean>('has_openai_intercom_key').then(
      (v) => !gone && setHasKey(v === true),
      (e) => !gone && setKeyStoreError(errorText(e)),
    );
    return () => void (gone = true);
  }, [service]);

  const saveKey = async () => {
    try {
      await store.invoke('save_openai_intercom_key', { key: key.trim() });
      setKey('');
      setHasKey(true);
      setKeyStoreError('');
      store.showToast(t('ps.keySaved'));
    } catch (err) {
      store.showFailure('ps.keyFailed', err, 'computer');
    }
  };
  const testKey = async () => {
    try {
      await store.invoke('test_openai_intercom_key', { key: key.trim() || null });
      store.showToast(t('ps.keyPassed'));
    } catch (err) {
      store.showFailure('ps.keyTestFailed', err, 'server');
    }
  };
  const check = async () => {
    try {
      const r = await store.invoke<Obj>('get_local_model_status', { endpoint: endpoint.trim(), model: model.trim(), test: true });
      if (str(r?.status) !== 'invalid_endpoint') await store.saveSettings({ ...store.state.settings, ollama_base_url: endpoint.trim(), ollama_model: model.trim() });
      store.showToast(t(STATUS_KEYS[shownModelStatus(r?.status)], { model: model.trim() }));
    } catch (err) {
      store.showFailure('ps.modelFailed', err, 'server');
    }
  };
  const shown = shownModelStatus(status.status);

  return (
    <Panel store={store} id="ps-ai" title={t('ps.aiTitle')} testid="ai-panel">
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
          <button type="button" class="vtl-button" data-testid="ai-signin" onClick={() => store.navigate('cloud')}>
            {t('cloud.signIn')}
          </button>
        ) : null}
        {service === 'openai' ? (
          <form
            class="vtl-row"
            data-testid="openai-key-form"
            onSubmit={(e) => {
              e.preventDefault();
              void keyAction.run(saveKey);
            }}
          >
            <label class="vtl-field">
              <span class="vtl-sr">{t('ps.keyNone')}</span>
              <input type="password" autocomplete="off" data-testid="openai-key" placeholder={hasKey ? t('ps.keyStored') : t('ps.keyNone')} value={key} onInput={(e) => setKey(val(e))} />
            </label>
            <button class="vtl-button vtl-primary" type="submit" data-testid="openai-key-save" disabled={keyAction.busy || !key.trim()}>
              {keyAction.busy ? t('ps.busy.working') : t('ps.save')}
            </button>
            <ActButton action={keyAction} testid="openai-key-test" disabled={!hasKey && !key.trim()} label={t('ps.test')} busyLabel={t('ps.busy.working')} onRun={testKey} />
            {keyStoreError ? (
              <p class="vtl-note" role="alert" data-testid="openai-key-error">
                {t('ps.keyStoreFailed', { error: keyStoreError })}
              </p>
            ) : null}
          </form>
        ) : null}
        {service === 'local' ? (
          <>
            <div class="vtl-row">
              <label class="vtl-field">
                <span>{t('ps.modelEndpoint')}</span>
                <input data-testid="model-endpoint" value={endpoint} onInput={(e) => setEndpoint(val(e))} />
              </label>
              <label class="vtl-field">
                <span>{t('ps.modelName')}</span>
                <input data-testid="model-name" value={model} onInput={(e) => setModel(val(e))} />
              </label>
              <ActButton action={checking} testid="model-check" label={t('ps.test')} busyLabel={t('ps.busy.checking')} onRun={check} />
            </div>
            <p data-testid="model-status" data-status={shown} data-rounds={status.rounds}>
              {t(STATUS_KEYS[shown], { model: status.model })}
            </p>
          </>
        ) : null}
      </div>
      <LocalRoles store={store} />
    </Panel>
  );
}

function LocalRoles({ store }: PageProps) {
  const t = store.t;
  const chars = store.state.characters;
  const [draft, setDraft] = useState({ id: '', name: '', personality: '', speaking_style: '' });
  const saving = useAction();
  const activating = useAction();
  const save = async () => {
    if (!draft.name.trim()) return store.showToast(t('ps.roleNeedsName'));
    const role = { ...draft, id: draft.id || newLocalRoleId(), name: draft.name.trim() };
    try {
      await store.invoke('save_local_role', { role });
      setDraft({ id: '', name: '', personality: '', speaking_style: '' });
      store.showToast(t('ps.roleSaved'));
    } catch (e) {
      store.showFailure('ps.roleFailed', e, 'computer');
    }
  };
  const field = (key: 'name' | 'personality' | 'speaking_style', max: number, area = false) => {
    const props = { 'data-testid': `role-${key}`, maxLength: max, value: draft[key], onInput: (e: Event) => setDraft({ ...draft, [key]: val(e).slice(0, max) }) };
    return (
      <label class="vtl-form-row">
        <span>{t(`ps.role.${key}` as TextKey)}</span>
        {area ? <textarea rows={2} {...props} /> : <input {...props} />}
      </label>
    );
  };
  return (
    <div class="vtl-form-grid" data-testid="local-roles">
      <h3>{t('ps.rolesTitle')}</h3>
      {chars.local_roles.map((r) => (
        <div key={r.id} class="vtl-row" data-testid={`role-${r.id}`}>
          <span class="vtl-grow">{r.name}</span>
          <button type="button" class="vtl-button" aria-label={t('ps.editRole', { name: r.name })} onClick={() => setDraft({ ...r })}>
            {t('ps.edit')}
          </button>
          <button
            type="button"
            class={`vtl-button${chars.active_local_role_id === r.id ? ' vtl-primary' : ''}`}
            data-testid={`role-activate-${r.id}`}
            aria-label={t('ps.activateRole', { name: r.name })}
            disabled={activating.busy}
            onClick={() =>
              void activating.run(() =>
                store.invoke('activate_local_role', { roleId: r.id }).then(() => store.showToast(t('ps.roleActive', { name: r.name })), (e) => store.showFailure('ps.roleFailed', e)),
              )
            }
          >
            {t('ps.activate')}
          </button>
        </div>
      ))}
      {field('name', ROLE_NAME_MAX)}
      {field('personality', ROLE_PERSONALITY_MAX, true)}
      {field('speaking_style', ROLE_STYLE_MAX, true)}
      <ActButton action={saving} testid="role-save" label={t('ps.roleSave')} busyLabel={t('ps.busy.saving')} onRun={save} />
    </div>
  );
}
