// Language, coding agents, automatic actions and the speech engines.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import type { DesktopSettings } from '../../frame/defaults';
import { UI_LANGUAGES, normalizeUiLanguage } from '../../frame/language';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import {
  AGENT_IDS,
  ASR_MODES,
  TERMINAL_TARGETS,
  TTS_MODES,
  agentPresence,
  agentRows,
  agentTargets,
  obj,
  providerChoices,
  terminalChoice,
  text,
  type AgentId,
} from './logic';
import { providerName } from '../persona/names';
import { Check, Field, TextSetting, LANGUAGE_LABELS, type SaveSetting } from './parts';

export function LanguagePanel({ store }: PageProps) {
  const t = store.t;
  const s = store.state;
  const system = normalizeUiLanguage(text(obj(s.systemLocale)?.ui_locale) || 'en');
  return (
    <Panel store={store} id="sys-language" testid="sys-language" title={t('sys.language.title')}>
      <div class="vtl-row">
        {UI_LANGUAGES.map((l) => (
          <button key={l} class={`vtl-button${s.ui === l ? ' is-selected' : ''}`} aria-pressed={s.ui === l} data-testid={`ui-lang-${l}`} onClick={() => void store.changeLanguage(l)}>
            {LANGUAGE_LABELS[l]}
          </button>
        ))}
        <button class="vtl-button" data-testid="ui-lang-system" onClick={() => void store.changeLanguage(system)}>
          {t('sys.language.system', { language: LANGUAGE_LABELS[system] })}
        </button>
      </div>
    </Panel>
  );
}

export function AgentsPanel({ store }: PageProps) {
  const t = store.t;
  const [report, setReport] = useState<unknown>(null);
  const [selected, setSelected] = useState<Record<AgentId, boolean>>({ claude: true, codex: true, antigravity: true });
  const [busy, setBusy] = useState(false);
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );
  const detecting = useAction();
  const detect = async (quiet: boolean) => {
    try {
      const r = await store.invoke('detect_ai_clis');
      if (alive.current) setReport(r);
      // Asked for by the button: what it found, also when nothing changed.
      if (!quiet) store.showToast(t('sys.agents.detected', { count: agentRows(r).filter((row) => row.installed).length }));
    } catch (e) {
      if (!quiet) store.showFailure('sys.agents.detectFailed', e, 'computer');
    }
  };
  useEffect(() => void detect(true), []);
  const connect = async (targets: AgentId[] | null) => {
    if (!targets) {
      store.showToast(t('sys.agents.noneSelected'));
      return;
    }
    const settings = store.state.settings;
    setBusy(true);
    try {
      const answer = obj(await store.invoke('configure_ai_clis', { targets, clockUrl: settings.clock_url, cliBinPath: settings.cli_bin_path, useNpx: settings.use_npx }));
      if (!alive.current) return;
      if (answer?.report) setReport(answer.report);
      store.showToast(t('sys.agents.connected'), text(answer?.message));
    } catch (e) {
      store.showFailure('sys.agents.connectFailed', e, 'computer');
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const rows = agentRows(report);
  const cliBin = text(obj(report)?.cli_bin_detected);
  const flag = (ok: boolean, yes: TextKey, no: TextKey) => <span class={`vtl-badge ${ok ? 'vtl-badge-green' : 'vtl-badge-muted'}`}>{t(ok ? yes : no)}</span>;
  return (
    <Panel store={store}
      id="sys-agents" testid="sys-agents"
      title={t('sys.agents.title')}
      actions={
        <>
          <button class="vtl-button" data-testid="agents-detect" data-busy={String(detecting.busy)} disabled={detecting.busy} onClick={() => void detecting.run(() => detect(false))}>
            {detecting.busy ? t('sys.agents.detecting') : t('sys.agents.detect')}
          </button>
          <button class="vtl-button vtl-primary" data-testid="agents-connect" disabled={busy} onClick={() => void connect(agentTargets(selected))}>
            {t('sys.agents.connectSelected')}
          </button>
        </>
      }
    >
      <p class="vtl-muted">{t('sys.agents.body')}</p>
      <div class="vtl-stack">
        {AGENT_IDS.map((id) => {
          const row = rows.find((r) => r.id === id);
          return (
            <div class="vtl-row" key={id} data-testid={`agent-${id}`}>
              <Check id={`agent-select-${id}`} label={row?.name || id} checked={selected[id]} onChange={(v) => setSelected({ ...selected, [id]: v })} />
              {row ? (
                <>
                  <span data-testid={`agent-presence-${id}`} data-presence={agentPresence(row)}>
                    {flag(row.installed, 'sys.agents.installed', agentPresence(row) === 'configuredOnly' ? 'sys.agents.configuredOnly' : 'sys.agents.notInstalled')}
                  </span>
                  <span data-testid={`agent-hooks-${id}`} data-ok={String(row.hooksOk)}>
                    {flag(row.hooksOk, 'sys.agents.hooksOk', 'sys.agents.hooksMissing')}
                  </span>
                  <span data-testid={`agent-mcp-${id}`} data-ok={String(row.mcpOk)}>
                    {flag(row.mcpOk, 'sys.agents.mcpOk', 'sys.agents.mcpMissing')}
                  </span>
                  <span class="vtl-muted" data-testid={`agent-details-${id}`}>
                    {row.details}
                  </span>
                </>
              ) : null}
              <button class="vtl-button" data-testid={`agent-connect-${id}`} disabled={busy} onClick={() => void connect([id])}>
                {t('sys.agents.connectOne')}
              </button>
            </div>
          );
        })}
      </div>
      {cliBin ? <p class="vtl-muted" data-testid="agents-cli-bin">{t('sys.agents.cliBin', { path: cliBin })}</p> : null}
    </Panel>
  );
}


export function ActionsPanel({ store, save }: PageProps & { save: SaveSetting }) {
  const t = store.t;
  const s = store.state.settings;
  const terminal = terminalChoice(s.terminal_target);
  const targets = (TERMINAL_TARGETS as readonly string[]).includes(terminal) ? TERMINAL_TARGETS : [...TERMINAL_TARGETS, terminal];
  return (
    <Panel store={store} id="sys-actions" testid="sys-actions" title={t('sys.actions.title')}>
      <div class="vtl-form-grid">
        <Check id="auto-chime" label={t('sys.actions.chime')} checked={s.auto_chime_on_stop} onChange={(v) => save('auto_chime_on_stop', v)} />
        <Check id="auto-tts" label={t('sys.actions.tts')} checked={s.auto_tts_on_stop} onChange={(v) => save('auto_tts_on_stop', v)} />
        <Check id="auto-inject" label={t('sys.actions.inject')} checked={s.auto_inject_terminal} onChange={(v) => save('auto_inject_terminal', v)} />
        <Field label={t('sys.actions.terminal')}>
          <select data-testid="terminal-target" value={terminal} onChange={(e) => save('terminal_target', (e.target as HTMLSelectElement).value)}>
            {targets.map((id) => (
              <option key={id} value={id}>
                {id === 'auto' ? t('sys.auto') : id}
              </option>
            ))}
          </select>
        </Field>
      </div>
    </Panel>
  );
}


export function EnginesPanel({ store, save }: PageProps & { save: SaveSetting }) {
  const t = store.t;
  const s = store.state.settings;
  const select = (id: string, label: string, value: string, options: { id: string; name: string }[], key: keyof DesktopSettings) => (
    <Field label={label}>
      <select data-testid={id} value={value} onChange={(e) => save(key, (e.target as HTMLSelectElement).value as never)}>
        {options.map((o) => (
          <option key={o.id} value={o.id}>
            {o.name}
          </option>
        ))}
      </select>
    </Field>
  );
  const modeNames = (ids: readonly string[]) => ids.map((id) => ({ id, name: t(`sys.mode.${id}` as TextKey) }));
  // The cloud's "auto" is the page's word; a provider listed by its id alone reads as its maker spells it.
  const providers = (kind: 'asr' | 'tts', current: string) =>
    providerChoices(store.state.providers, kind, current).map((o) => ({ id: o.id, name: o.id === 'auto' ? t('sys.auto') : o.name === o.id ? providerName(o.id) : o.name }));
  return (
    <Panel store={store} id="sys-engines" testid="sys-engines" title={t('sys.engines.title')}>
      <div class="vtl-form-grid">
        {select('asr-mode', t('sys.engines.asrMode'), s.asr_mode, modeNames(ASR_MODES), 'asr_mode')}
        {select('tts-mode', t('sys.engines.ttsMode'), s.tts_mode, modeNames(TTS_MODES), 'tts_mode')}
        {select('cloud-asr-provider', t('sys.engines.asrProvider'), s.cloud_asr_provider, providers('asr', s.cloud_asr_provider), 'cloud_asr_provider')}
        {select('cloud-tts-provider', t('sys.engines.ttsProvider'), s.cloud_tts_provider, providers('tts', s.cloud_tts_provider), 'cloud_tts_provider')}
        <Check id="cloud-fallback" label={t('sys.engines.cloudFallback')} checked={s.cloud_fallback_to_local} onChange={(v) => save('cloud_fallback_to_local', v)} />
      </div>
      <h3>{t('sys.engines.whisper')}</h3>
      <div class="vtl-form-grid">
        <TextSetting id="whisper-base-url" label={t('sys.engines.baseUrl')} value={s.whisper_base_url} onSave={(v) => save('whisper_base_url', v)} />
        <TextSetting id="whisper-api-key" label={t('sys.engines.apiKey')} value={s.whisper_api_key} secret onSave={(v) => save('whisper_api_key', v)} />
        <TextSetting id="whisper-model" label={t('sys.engines.model')} value={s.whisper_model} onSave={(v) => save('whisper_model', v)} />
        <Check id="whisper-fallback" label={t('sys.engines.whisperFallback')} checked={s.whisper_fallback_on_unauth} onChange={(v) => save('whisper_fallback_on_unauth', v)} />
      </div>
      <h3>{t('sys.engines.openaiTts')}</h3>
      <div class="vtl-form-grid">
        <TextSetting id="openai-tts-base-url" label={t('sys.engines.baseUrl')} value={s.openai_tts_base_url} onSave={(v) => save('openai_tts_base_url', v)} />
        <TextSetting id="openai-tts-api-key" label={t('sys.engines.apiKey')} value={s.openai_tts_api_key} secret onSave={(v) => save('openai_tts_api_key', v)} />
        <TextSetting id="openai-tts-model" label={t('sys.engines.model')} value={s.openai_tts_model} onSave={(v) => save('openai_tts_model', v)} />
        <TextSetting id="openai-tts-voice" label={t('sys.engines.voice')} value={s.openai_tts_voice} onSave={(v) => save('openai_tts_voice', v)} />
      </div>
    </Panel>
  );
}

