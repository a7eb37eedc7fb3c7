// System & Connection: UI language, coding agents, automatic actions, speech
// engines, Wi-Fi and time, firmware updates and slots, transport, power, the
// clock's tools and recordings, the recorder card, recording notes and local
// speech models. Everything the clock, an agent or a file sends is shown as
// text; the mind map is built from DOM nodes, never from markup.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import type { PageProps } from '../../frame/page_props';
import type { DesktopSettings, Json } from '../../frame/defaults';
import { UI_LANGUAGES, normalizeUiLanguage } from '../../frame/language';
import type { TextKey } from '../../i18n';
import {
  AGENT_IDS,
  ASR_MODES,
  EDITIONS,
  NOTE_DEFAULT_FILENAME,
  NOTE_TEMPLATES,
  PIPELINE_DEFAULTS,
  RECORDER_RELOAD_MS,
  TERMINAL_TARGETS,
  TRANSPORT_MODES,
  TTS_MODES,
  UpdateCheckOrder,
  agentRows,
  agentTargets,
  bookmarkLabel,
  cardFiles,
  drawMindmap,
  freeHours,
  installDisabled,
  kilobytes,
  localModels,
  megabytes,
  mindmapExportName,
  mindmapLayout,
  mindmapTree,
  noteFilename,
  noteOutline,
  noteRecordings,
  obj,
  pipelineConfig,
  providerChoices,
  pullProgress,
  recorderAsrConfig,
  recorderAsrForm,
  recordingNote,
  recordingStem,
  reloadsRecordings,
  routeOf,
  shouldCheckUpdate,
  terminalChoice,
  text,
  toolsState,
  updateCheckKey,
  updateOffer,
  wifiForm,
  type AgentId,
  type ClockTool,
  type NoteRecording,
  type NoteTemplate,
  type PipelineConfig,
  type RecorderAsrForm,
  type RecordingNote,
  type SvgDocument,
  type UpdateOffer,
} from './logic';

type Obj = Record<string, Json>;

const LANGUAGE_LABELS = { en: 'English', 'zh-CN': '简体中文', 'zh-TW': '繁體中文' } as const;

/** Timers that end with the page. */
function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
      for (const t of timers.current) clearTimeout(t);
    },
    [],
  );
  return {
    alive,
    later(ms: number, fn: () => void) {
      const t = setTimeout(() => {
        timers.current.delete(t);
        if (alive.current) fn();
      }, ms);
      timers.current.add(t);
    },
  };
}

function Panel({ id, title, children, head }: { id: string; title: string; children: ComponentChildren; head?: ComponentChildren }) {
  return (
    <section class="vtl-panel" data-testid={id}>
      <div class="vtl-panel-head">
        <h2>{title}</h2>
        {head ? <div class="vtl-row">{head}</div> : null}
      </div>
      {children}
    </section>
  );
}

function Check({ id, label, checked, onChange, disabled }: { id: string; label: string; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean }) {
  return (
    <label class="vtl-switch">
      <input type="checkbox" data-testid={id} checked={checked} disabled={disabled} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} />
      <span>{label}</span>
    </label>
  );
}

function Field({ label, children, wide }: { label: string; children: ComponentChildren; wide?: boolean }) {
  return (
    <label class={`vtl-form-row${wide ? ' vtl-form-wide' : ''}`}>
      <span>{label}</span>
      {children}
    </label>
  );
}

type SaveSetting = <K extends keyof DesktopSettings>(key: K, value: DesktopSettings[K]) => void;

function LanguagePanel({ store }: PageProps) {
  const t = store.t;
  const s = store.state;
  const system = normalizeUiLanguage(text(obj(s.systemLocale)?.ui_locale) || 'en');
  return (
    <Panel id="sys-language" title={t('sys.language.title')}>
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

function AgentsPanel({ store }: PageProps) {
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
  const detect = async (quiet: boolean) => {
    try {
      const r = await store.invoke('detect_ai_clis');
      if (alive.current) setReport(r);
    } catch (e) {
      if (!quiet) store.showFailure('sys.agents.detectFailed', e);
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
      store.showToast(text(answer?.message) || t('sys.agents.connected'));
    } catch (e) {
      store.showFailure('sys.agents.connectFailed', e);
    } finally {
      if (alive.current) setBusy(false);
    }
  };
  const rows = agentRows(report);
  const cliBin = text(obj(report)?.cli_bin_detected);
  const flag = (ok: boolean, yes: TextKey, no: TextKey) => <span class={`vtl-badge ${ok ? 'vtl-badge-green' : 'vtl-badge-muted'}`}>{t(ok ? yes : no)}</span>;
  return (
    <Panel
      id="sys-agents"
      title={t('sys.agents.title')}
      head={
        <>
          <button class="vtl-button" data-testid="agents-detect" onClick={() => void detect(false)}>
            {t('sys.agents.detect')}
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
                  {flag(row.installed, 'sys.agents.installed', 'sys.agents.notInstalled')}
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

function ActionsPanel({ store, save }: PageProps & { save: SaveSetting }) {
  const t = store.t;
  const s = store.state.settings;
  const terminal = terminalChoice(s.terminal_target);
  const targets = (TERMINAL_TARGETS as readonly string[]).includes(terminal) ? TERMINAL_TARGETS : [...TERMINAL_TARGETS, terminal];
  return (
    <Panel id="sys-actions" title={t('sys.actions.title')}>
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

// Typed text is kept until the field is left, so a state event that redraws
// the page meanwhile does not put the stored value back under the cursor.
function TextSetting({ id, label, value, secret, onSave }: { id: string; label: string; value: string; secret?: boolean; onSave: (v: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Field label={label}>
      <input
        type={secret ? 'password' : 'text'}
        autocomplete="off"
        data-testid={id}
        value={draft ?? value}
        onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
        onChange={(e) => {
          setDraft(null);
          onSave((e.target as HTMLInputElement).value);
        }}
      />
    </Field>
  );
}

function EnginesPanel({ store, save }: PageProps & { save: SaveSetting }) {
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
  return (
    <Panel id="sys-engines" title={t('sys.engines.title')}>
      <div class="vtl-form-grid">
        {select('asr-mode', t('sys.engines.asrMode'), s.asr_mode, modeNames(ASR_MODES), 'asr_mode')}
        {select('tts-mode', t('sys.engines.ttsMode'), s.tts_mode, modeNames(TTS_MODES), 'tts_mode')}
        {select('cloud-asr-provider', t('sys.engines.asrProvider'), s.cloud_asr_provider, providerChoices(store.state.providers, 'asr', s.cloud_asr_provider), 'cloud_asr_provider')}
        {select('cloud-tts-provider', t('sys.engines.ttsProvider'), s.cloud_tts_provider, providerChoices(store.state.providers, 'tts', s.cloud_tts_provider), 'cloud_tts_provider')}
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

function ClockPanel({ store, later, optionalUrl, setOptionalUrl }: PageProps & { later: (ms: number, fn: () => void) => void; optionalUrl: string; setOptionalUrl: (v: string) => void }) {
  const t = store.t;
  const state = store.state.deviceState as Obj;
  const [edits, setEdits] = useState<{ ssid: string | null; otaBaseUrl: string | null }>({ ssid: null, otaBaseUrl: null });
  const [pass, setPass] = useState('');
  const [busy, setBusy] = useState(false);
  const form = wifiForm(state, edits);
  const saveWifi = async (reboot: boolean) => {
    setBusy(true);
    try {
      const r = routeOf(await store.invoke('save_clock_wifi_config', { wifiSsid: form.ssid, wifiPass: pass, otaBaseUrl: form.otaBaseUrl, reboot }));
      store.showToast(t(reboot ? 'sys.wifi.savedReboot' : 'sys.wifi.saved', { via: r.via }));
      later(1200, () => void store.refresh());
    } catch (e) {
      store.showFailure('sys.wifi.failed', e);
    } finally {
      setBusy(false);
    }
  };
  const syncTime = async () => {
    setBusy(true);
    try {
      const r = routeOf(await store.invoke('sync_clock_time'));
      store.showToast(t('sys.time.synced', { via: r.via || '-' }));
      later(300, () => void store.refresh());
    } catch (e) {
      store.showFailure('sys.time.failed', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Panel id="sys-wifi" title={t('sys.wifi.title')} head={<button class="vtl-button" data-testid="time-sync" disabled={busy} onClick={() => void syncTime()}>{t('sys.time.sync')}</button>}>
      <div class="vtl-form-grid">
        <Field label={t('sys.wifi.ssid')}>
          <input type="text" data-testid="wifi-ssid" value={form.ssid} onInput={(e) => setEdits({ ...edits, ssid: (e.target as HTMLInputElement).value })} />
        </Field>
        <Field label={t('sys.wifi.password')}>
          <input type="password" autocomplete="new-password" data-testid="wifi-pass" value={pass} onInput={(e) => setPass((e.target as HTMLInputElement).value)} />
        </Field>
        <Field label={t('sys.wifi.otaBase')}>
          <input type="url" data-testid="wifi-ota-base" value={form.otaBaseUrl} onInput={(e) => setEdits({ ...edits, otaBaseUrl: (e.target as HTMLInputElement).value })} />
        </Field>
        <Field label={t('sys.wifi.firmwareUrl')}>
          <input type="url" data-testid="firmware-url" value={optionalUrl} placeholder={t('sys.wifi.firmwareUrlHint')} onInput={(e) => setOptionalUrl((e.target as HTMLInputElement).value)} />
        </Field>
      </div>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="wifi-save" disabled={busy} onClick={() => void saveWifi(false)}>
          {t('sys.wifi.save')}
        </button>
        <button class="vtl-button vtl-primary" data-testid="wifi-save-connect" disabled={busy} onClick={() => void saveWifi(true)}>
          {t('sys.wifi.saveConnect')}
        </button>
      </div>
    </Panel>
  );
}

function FirmwarePanel({ store, later, optionalUrl }: PageProps & { later: (ms: number, fn: () => void) => void; optionalUrl: string }) {
  const t = store.t;
  const state = store.state.deviceState as Obj;
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const [busy, setBusy] = useState(false);
  const order = useRef(new UpdateCheckOrder());
  const key = updateCheckKey(state);
  useEffect(() => {
    setOffer(null);
    if (!shouldCheckUpdate(state)) {
      order.current.invalidate();
      return;
    }
    const ticket = order.current.begin();
    store.invoke('check_firmware_update').then(
      (answer) => order.current.accepts(ticket) && setOffer(updateOffer(answer)),
      () => undefined,
    );
  }, [key]);
  useEffect(() => () => order.current.invalidate(), []);
  const progress = pullProgress(state);
  const connected = state.connected === true;
  const run = async (what: () => Promise<void>, prefix: TextKey) => {
    setBusy(true);
    try {
      await what();
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      setBusy(false);
    }
  };
  const install = () => {
    if (!offer || !window.confirm(t('sys.fw.confirmInstall', { version: offer.version }))) return;
    void run(async () => {
      const r = routeOf(await store.invoke('install_firmware_update', { variant: offer.variant, currentVersion: offer.current_version, version: offer.version }));
      store.showToast(t('sys.fw.installStarted', { version: offer.version, via: r.via }));
      later(600, () => void store.refresh());
    }, 'sys.fw.installFailed');
  };
  const swap = () =>
    void run(async () => {
      const r = routeOf(await store.invoke('ota_swap_slot'));
      store.showToast(t('sys.fw.swapped', { via: r.via, detail: r.detail }));
    }, 'sys.fw.swapFailed');
  const pull = (variant: string) =>
    void run(async () => {
      const url = optionalUrl.trim();
      const r = routeOf(await store.invoke('ota_pull_firmware', { variant, optionalUrl: url ? url : null }));
      store.showToast(t('sys.fw.pullStarted', { variant, via: r.via }));
      later(600, () => void store.refresh());
    }, 'sys.fw.pullFailed');
  const variant = text(state.fw_variant);
  return (
    <>
      <Panel id="sys-update" title={t('sys.fw.title')}>
        <div class="vtl-row" data-testid="fw-current">
          <span>{t('sys.fw.running', { variant: variant || '-', version: text(state.fw_version) || '-' })}</span>
        </div>
        {offer ? (
          <div class="vtl-row" data-testid="fw-offer">
            <span class="vtl-badge vtl-badge-green">{offer.variant}</span>
            <span data-testid="fw-offer-versions">{`${offer.current_version} → ${offer.version}`}</span>
          </div>
        ) : (
          <p class="vtl-muted" data-testid="fw-no-offer">
            {t(connected ? 'sys.fw.upToDate' : 'sys.fw.notConnected')}
          </p>
        )}
        {progress.updating ? (
          <div class="vtl-row" data-testid="fw-progress" data-state={progress.state}>
            <progress max={100} value={progress.progress} />
            <span data-testid="fw-progress-text">{t(`sys.fw.pull.${progress.state}` as TextKey, { progress: progress.progress, target: progress.target || '-' })}</span>
          </div>
        ) : null}
        {offer ? (
          <button class="vtl-button vtl-primary" data-testid="fw-install" disabled={installDisabled(progress.updating, busy, connected)} onClick={install}>
            {t('sys.fw.install', { version: offer.version })}
          </button>
        ) : null}
      </Panel>
      <Panel
        id="sys-slots"
        title={t('sys.slots.title')}
        head={
          <button class="vtl-button" data-testid="slot-swap" disabled={busy || state.other_valid !== true} onClick={swap}>
            {t('sys.slots.swap')}
          </button>
        }
      >
        <p class="vtl-muted" data-testid="slot-info">
          {t('sys.slots.info', { running: text(state.running_partition) || '-', other: text(state.other_partition) || '-', label: text(state.other_label) || '-' })}
        </p>
        <div class="vtl-device-grid">
          {EDITIONS.map((id) => (
            <article class="vtl-device-tile" key={id} data-testid={`edition-${id}`} data-in-use={String(id === variant)}>
              <div class="vtl-panel-head">
                <h3>{t(`sys.edition.${id}.title` as TextKey)}</h3>
                {id === variant ? <span class="vtl-badge vtl-badge-green">{t('sys.slots.inUse')}</span> : null}
              </div>
              <p class="vtl-muted">{t(`sys.edition.${id}.body` as TextKey)}</p>
              <button class="vtl-button" data-testid={`edition-pull-${id}`} disabled={busy || !connected} onClick={() => pull(id)}>
                {t('sys.slots.install')}
              </button>
            </article>
          ))}
        </div>
      </Panel>
    </>
  );
}

function TransportPanel({ store, save }: PageProps & { save: SaveSetting }) {
  const t = store.t;
  const s = store.state.settings;
  const ports = Array.isArray(store.state.deviceState.available_usb_ports) ? (store.state.deviceState.available_usb_ports as Json[]).map(text).filter(Boolean) : [];
  const portChoices = s.preferred_usb_port && !ports.includes(s.preferred_usb_port) ? [...ports, s.preferred_usb_port] : ports;
  return (
    <Panel id="sys-transport" title={t('sys.transport.title')}>
      <div class="vtl-form-grid">
        <Field label={t('sys.transport.mode')}>
          <select data-testid="transport-mode" value={s.transport_mode} onChange={(e) => save('transport_mode', (e.target as HTMLSelectElement).value)}>
            {TRANSPORT_MODES.map((m) => (
              <option key={m} value={m}>
                {t(`sys.transport.${m}` as TextKey)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('sys.transport.port')}>
          <select data-testid="usb-port" value={s.preferred_usb_port} onChange={(e) => save('preferred_usb_port', (e.target as HTMLSelectElement).value)}>
            <option value="">{t('sys.auto')}</option>
            {portChoices.map((p) => (
              <option key={p} value={p}>
                {p}
              </option>
            ))}
          </select>
        </Field>
        <TextSetting id="clock-url" label={t('sys.transport.clockUrl')} value={s.clock_url} onSave={(v) => save('clock_url', v)} />
      </div>
    </Panel>
  );
}

function PowerPanel({ store }: PageProps) {
  const t = store.t;
  const [busy, setBusy] = useState(false);
  const power = async (action: 'reboot' | 'usb_download' | 'poweroff') => {
    if (action === 'poweroff' && !window.confirm(t('sys.power.confirmOff'))) return;
    setBusy(true);
    try {
      const r = routeOf(await store.invoke('device_power_control', { action }));
      store.showToast(`${r.via}: ${r.detail}`);
    } catch (e) {
      store.showFailure('sys.power.failed', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Panel id="sys-power" title={t('sys.power.title')}>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="power-reboot" disabled={busy} onClick={() => void power('reboot')}>
          {t('sys.power.reboot')}
        </button>
        <button class="vtl-button" data-testid="power-usb-download" disabled={busy} onClick={() => void power('usb_download')}>
          {t('sys.power.usbDownload')}
        </button>
        <button class="vtl-button" data-testid="power-off" disabled={busy} onClick={() => void power('poweroff')}>
          {t('sys.power.off')}
        </button>
      </div>
    </Panel>
  );
}

function ToolsPanel({ store, tools, reload, reloadRecordings, later }: PageProps & { tools: ReturnType<typeof toolsState>; reload: () => void; reloadRecordings: () => void; later: (ms: number, fn: () => void) => void }) {
  const t = store.t;
  const zh = store.state.ui !== 'en';
  const call = async (tool: ClockTool, run: () => Promise<unknown>, prefix: TextKey) => {
    try {
      await run();
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      reload();
      if (reloadsRecordings(tool)) later(RECORDER_RELOAD_MS, reloadRecordings);
    }
  };
  return (
    <Panel id="sys-tools" title={t('sys.tools.title')} head={<button class="vtl-button" data-testid="tools-reload" onClick={reload}>{t('top.refresh')}</button>}>
      {tools.advice ? (
        <p class="vtl-muted" data-testid="tools-advice" data-tier={tools.advice.tier}>
          {`${tools.advice.label} · ${zh ? tools.advice.zh : tools.advice.en}`}
        </p>
      ) : null}
      <div class="vtl-stack">
        {tools.tools.map((tool) => (
          <div class="vtl-row" key={tool.id} data-testid={`tool-${tool.id}`} data-enabled={String(tool.enabled)}>
            <Check
              id={`tool-enabled-${tool.id}`}
              label={tool.name}
              checked={tool.enabled}
              onChange={(v) => void call(tool, () => store.invoke('set_clock_tool_enabled', { toolId: tool.id, enabled: v }), 'sys.tools.toggleFailed')}
            />
            <span class="vtl-muted vtl-grow">{tool.description}</span>
            <button class="vtl-button" data-testid={`tool-run-${tool.id}`} onClick={() => void call(tool, () => store.invoke('exec_clock_tool', { tool: tool.id, args: tool.sampleArgs }), 'sys.tools.runFailed')}>
              {t('sys.tools.run')}
            </button>
          </div>
        ))}
      </div>
      {tools.calls.length ? (
        <>
          <h3>{t('sys.tools.recent')}</h3>
          <ul class="vtl-stack" data-testid="tool-calls">
            {tools.calls.map((c, i) => (
              <li key={`${c.timestamp}-${i}`} data-testid="tool-call" data-ok={String(c.ok)}>
                <span class={`vtl-badge ${c.ok ? 'vtl-badge-green' : 'vtl-badge-red'}`}>{c.tool}</span> <span class="vtl-muted">{c.timestamp}</span> <code>{c.summary}</code>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </Panel>
  );
}

function ClockRecordingsPanel({ store, recordings, reload, onTranscript }: PageProps & { recordings: ReturnType<typeof cardFiles>; reload: () => void; onTranscript: (name: string, transcript: string) => void }) {
  const t = store.t;
  const [busy, setBusy] = useState<string | null>(null);
  const [transcript, setTranscript] = useState<{ name: string; text: string; engine: string } | null>(null);
  const transcribe = async (name: string) => {
    setBusy(name);
    try {
      const a = obj(await store.invoke('download_and_transcribe_clock_recording', { name }));
      setTranscript({ name: text(a?.name) || name, text: text(a?.transcript), engine: text(a?.engine) });
      onTranscript(name, text(a?.transcript));
    } catch (e) {
      store.showFailure('sys.rec.transcribeFailed', e);
    } finally {
      setBusy(null);
    }
  };
  const remove = async (name: string) => {
    if (!window.confirm(t('sys.rec.confirmDelete', { name }))) return;
    setBusy(name);
    try {
      await store.invoke('delete_clock_recording', { name });
      store.showToast(t('sys.rec.deleted', { name }));
    } catch (e) {
      store.showFailure('sys.rec.deleteFailed', e);
    } finally {
      setBusy(null);
      reload();
    }
  };
  return (
    <Panel id="sys-clock-recordings" title={t('sys.rec.title')} head={<button class="vtl-button" data-testid="clock-recordings-reload" onClick={reload}>{t('top.refresh')}</button>}>
      {recordings.length ? (
        <ul class="vtl-stack" data-testid="clock-recordings">
          {recordings.map((r) => (
            <li class="vtl-row" key={r.name} data-testid="clock-recording">
              <span class="vtl-grow" data-testid="clock-recording-name">
                {r.name}
              </span>
              <span class="vtl-muted">{t('sys.kb', { kb: kilobytes(r.sizeBytes) })}</span>
              <button class="vtl-button" data-testid="clock-recording-transcribe" disabled={busy !== null} onClick={() => void transcribe(r.name)}>
                {t('sys.rec.transcribe')}
              </button>
              <button class="vtl-button" data-testid="clock-recording-delete" disabled={busy !== null} onClick={() => void remove(r.name)}>
                {t('sys.delete')}
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="vtl-muted" data-testid="clock-recordings-empty">
          {t(store.state.deviceState.connected ? 'sys.rec.none' : 'sys.rec.notConnected')}
        </p>
      )}
      {transcript ? (
        <div data-testid="clock-transcript">
          <h3>{t('sys.rec.transcriptOf', { name: transcript.name, engine: transcript.engine || '-' })}</h3>
          <pre class="vtl-json" data-testid="clock-transcript-text">
            {transcript.text}
          </pre>
        </div>
      ) : null}
    </Panel>
  );
}

function RecorderCardPanel({ store, card, reload }: PageProps & { card: unknown; reload: () => void }) {
  const t = store.t;
  const [busy, setBusy] = useState(false);
  const files = cardFiles(card);
  const hours = freeHours(card);
  const c = obj(card);
  const act = async (run: () => Promise<void>, prefix: TextKey) => {
    setBusy(true);
    try {
      await run();
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      setBusy(false);
      reload();
    }
  };
  const control = (action: 'start' | 'bookmark' | 'fx' | 'stop') =>
    void act(async () => {
      await store.invoke('control_recorder_device', { action });
      store.showToast(t('sys.card.controlled', { action: t(`sys.card.${action}` as TextKey) }));
    }, 'sys.card.controlFailed');
  const download = (name: string) =>
    void act(async () => {
      const a = obj(await store.invoke('download_recorder_sd_file', { name }));
      store.showToast(t('sys.card.downloaded', { name, raw: kilobytes(a?.raw_bytes), wav: kilobytes(a?.wav_bytes) }));
    }, 'sys.card.downloadFailed');
  const remove = (name: string) => {
    if (!window.confirm(t('sys.rec.confirmDelete', { name }))) return;
    void act(async () => {
      await store.invoke('delete_recorder_sd_file', { name });
      store.showToast(t('sys.rec.deleted', { name }));
    }, 'sys.card.deleteFailed');
  };
  return (
    <Panel id="sys-card" title={t('sys.card.title')} head={<button class="vtl-button" data-testid="card-reload" onClick={reload}>{t('top.refresh')}</button>}>
      <div class="vtl-row">
        <span data-testid="card-storage">{t('sys.card.storage', { storage: text(c?.storage) || '-' })}</span>
        {hours !== null ? <span class="vtl-badge vtl-badge-green" data-testid="card-free-hours">{t('sys.card.freeHours', { hours })}</span> : null}
        {c?.recording === true ? <span class="vtl-badge vtl-badge-red" data-testid="card-recording">{t('sys.card.recording')}</span> : null}
      </div>
      <div class="vtl-row">
        {(['start', 'bookmark', 'fx', 'stop'] as const).map((a) => (
          <button key={a} class="vtl-button" data-testid={`card-${a}`} disabled={busy} onClick={() => control(a)}>
            {t(`sys.card.${a}` as TextKey)}
          </button>
        ))}
      </div>
      <ul class="vtl-stack" data-testid="card-files">
        {files.map((f) => (
          <li class="vtl-row" key={f.name} data-testid="card-file">
            <span class="vtl-grow" data-testid="card-file-name">
              {f.name}
            </span>
            <span class="vtl-muted">{t('sys.card.fileMeta', { kb: kilobytes(f.sizeBytes), seconds: f.durationSec.toFixed(1), bookmarks: f.bookmarks })}</span>
            <button class="vtl-button" data-testid="card-file-download" disabled={busy} onClick={() => download(f.name)}>
              {t('sys.card.download')}
            </button>
            <button class="vtl-button" data-testid="card-file-delete" disabled={busy} onClick={() => remove(f.name)}>
              {t('sys.delete')}
            </button>
          </li>
        ))}
      </ul>
    </Panel>
  );
}

function RecorderAsrPanel({ store }: PageProps) {
  const t = store.t;
  const [form, setForm] = useState<RecorderAsrForm | null>(null);
  const [key, setKey] = useState('');
  const [busy, setBusy] = useState(false);
  const load = () =>
    store.invoke('get_recorder_asr_config').then(
      (a) => setForm(recorderAsrForm(a)),
      () => undefined,
    );
  useEffect(() => void load(), []);
  const f = form ?? recorderAsrForm(null);
  const set = (patch: Partial<RecorderAsrForm>) => setForm({ ...f, ...patch });
  const save = async (next: RecorderAsrForm) => {
    setBusy(true);
    try {
      const sent = key;
      await store.invoke('save_recorder_asr_config', { config: recorderAsrConfig(next, sent) });
      setForm(next);
      // A key typed while this save ran is kept for the next one.
      setKey((k) => (k === sent ? '' : k));
      store.showToast(t('sys.asr.saved'));
    } catch (e) {
      store.showFailure('sys.asr.failed', e);
    } finally {
      setBusy(false);
    }
  };
  const pushDesktop = async () => {
    setBusy(true);
    let url = '';
    try {
      url = text(obj(await store.invoke('get_lan_realtime_status_cmd'))?.asr_endpoint_url);
    } catch (e) {
      store.showFailure('sys.asr.failed', e);
    }
    setBusy(false);
    if (url) await save({ ...f, local_url: url });
  };
  const input = (id: string, label: string, k: 'local_url' | 'cloud_url' | 'model' | 'language') => (
    <Field label={label}>
      <input type="text" data-testid={id} value={f[k]} onInput={(e) => set({ [k]: (e.target as HTMLInputElement).value })} />
    </Field>
  );
  return (
    <Panel id="sys-recorder-asr" title={t('sys.asr.title')}>
      <div class="vtl-form-grid">
        <Check id="recorder-asr-enabled" label={t('sys.asr.enabled')} checked={f.enabled} onChange={(v) => set({ enabled: v })} />
        {input('recorder-asr-local', t('sys.asr.localUrl'), 'local_url')}
        {input('recorder-asr-cloud', t('sys.asr.cloudUrl'), 'cloud_url')}
        {input('recorder-asr-model', t('sys.asr.model'), 'model')}
        {input('recorder-asr-language', t('sys.asr.language'), 'language')}
        <Field label={t('sys.asr.cloudKey')}>
          <input type="password" autocomplete="off" data-testid="recorder-asr-key" value={key} placeholder={t('sys.asr.keyKept')} onInput={(e) => setKey((e.target as HTMLInputElement).value)} />
        </Field>
      </div>
      <div class="vtl-row">
        <button class="vtl-button vtl-primary" data-testid="recorder-asr-save" disabled={busy} onClick={() => void save(f)}>
          {t('sys.asr.save')}
        </button>
        <button class="vtl-button" data-testid="recorder-asr-push" disabled={busy} onClick={() => void pushDesktop()}>
          {t('sys.asr.pushDesktop')}
        </button>
      </div>
    </Panel>
  );
}

type NoteSource = { name: string; transcript: string; seq: number };

function PipelineForm({ store }: PageProps) {
  const t = store.t;
  const [config, setConfig] = useState<PipelineConfig>(PIPELINE_DEFAULTS);
  const [busy, setBusy] = useState(false);
  useEffect(
    () =>
      void store.invoke('get_recorder_pipeline_config').then(
        (a) => setConfig(pipelineConfig(a)),
        () => undefined,
      ),
    [],
  );
  const save = async () => {
    setBusy(true);
    try {
      const saved = pipelineConfig(await store.invoke('save_recorder_pipeline_config', { config: { ...config } }));
      setConfig(saved);
      store.showToast(t('sys.notes.pipelineSaved', { dir: saved.export_dir }));
    } catch (e) {
      store.showFailure('sys.notes.pipelineFailed', e);
    } finally {
      setBusy(false);
    }
  };
  const input = (id: string, label: string, k: keyof PipelineConfig, secret = false) => (
    <Field label={label}>
      <input type={secret ? 'password' : 'text'} autocomplete="off" data-testid={id} value={config[k]} onInput={(e) => setConfig({ ...config, [k]: (e.target as HTMLInputElement).value })} />
    </Field>
  );
  return (
    <>
      <h3>{t('sys.notes.pipeline')}</h3>
      <div class="vtl-form-grid">
        {input('notes-export-dir', t('sys.notes.exportDir'), 'export_dir')}
        {input('notes-webhook-url', t('sys.notes.webhookUrl'), 'webhook_url')}
        {input('notes-webhook-token', t('sys.notes.webhookToken'), 'webhook_token', true)}
      </div>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="notes-pipeline-save" disabled={busy} onClick={() => void save()}>
          {t('sys.notes.savePipeline')}
        </button>
      </div>
    </>
  );
}

// The preview is the drawn SVG element itself; the export serialises that
// same element, so what is saved is what was shown.
function MindmapPreview({ store, note, recording }: PageProps & { note: RecordingNote; recording: string }) {
  const t = store.t;
  const box = useRef<HTMLDivElement>(null);
  const svg = useRef<Element | null>(null);
  useEffect(() => {
    const tree = mindmapTree(noteOutline(note), recordingStem(note.filename) || 'mindmap');
    const drawn = drawMindmap(document as unknown as SvgDocument, mindmapLayout(tree)) as unknown as Element;
    svg.current = drawn;
    box.current?.replaceChildren(drawn);
  }, [note]);
  const copy = async () => {
    try {
      await store.invoke('copy_text_to_clipboard_cmd', { text: note.mermaid });
      store.showToast(t('sys.notes.mermaidCopied'));
    } catch (e) {
      store.showFailure('sys.notes.copyFailed', e);
    }
  };
  const exportSvg = async () => {
    if (!svg.current) return;
    try {
      const path = text(await store.invoke('export_mindmap_svg_file', { filename: mindmapExportName(note.filename, recording), svgContent: new XMLSerializer().serializeToString(svg.current) }));
      store.showToast(t('sys.notes.exported', { path }));
    } catch (e) {
      store.showFailure('sys.notes.exportFailed', e);
    }
  };
  return (
    <>
      <div class="vtl-panel-head">
        <h3>{t('sys.notes.mindmap')}</h3>
        <div class="vtl-row">
          <button class="vtl-button" data-testid="notes-copy-mermaid" onClick={() => void copy()}>
            {t('sys.notes.copyMermaid')}
          </button>
          <button class="vtl-button" data-testid="notes-export-svg" onClick={() => void exportSvg()}>
            {t('sys.notes.exportSvg')}
          </button>
        </div>
      </div>
      <div class="vtl-mindmap" data-testid="notes-mindmap" ref={box} />
      <details>
        <summary>{t('sys.notes.mermaid')}</summary>
        <pre class="vtl-ws-text" data-testid="notes-mermaid">
          {note.mermaid}
        </pre>
      </details>
    </>
  );
}

function NotesPanel({ store, recordings, source }: PageProps & { recordings: NoteRecording[]; source: NoteSource | null }) {
  const t = store.t;
  const [recording, setRecording] = useState('');
  const [template, setTemplate] = useState<NoteTemplate>('mindmap');
  const [transcript, setTranscript] = useState('');
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<RecordingNote | null>(null);
  // A freshly transcribed clock recording becomes the note's subject.
  useEffect(() => {
    if (!source) return;
    setRecording(source.name);
    setTranscript(source.transcript);
  }, [source?.seq]);
  const names = recordings.some((r) => r.name === recording) || !recording ? recordings : [...recordings, { name: recording, bookmarksSec: [] }];
  const bookmarks = names.find((r) => r.name === recording)?.bookmarksSec ?? [];
  const generate = async () => {
    setBusy(true);
    try {
      const made = recordingNote(await store.invoke('generate_recording_note', { filename: noteFilename(recording), transcript, bookmarksSec: bookmarks, template }));
      if (!made) return;
      setNote(made);
      store.showToast(t('sys.notes.generated', { provider: made.provider, path: made.savedMdPath, webhook: made.webhookStatus ?? t('sys.notes.noWebhook') }));
    } catch (e) {
      store.showFailure('sys.notes.generateFailed', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Panel id="sys-notes" title={t('sys.notes.title')}>
      <PipelineForm store={store} />
      <h3>{t('sys.notes.generateTitle')}</h3>
      <div class="vtl-form-grid">
        <Field label={t('sys.notes.recording')}>
          <select data-testid="notes-recording" value={recording} onChange={(e) => setRecording((e.target as HTMLSelectElement).value)}>
            <option value="">{t('sys.notes.noRecording', { name: NOTE_DEFAULT_FILENAME })}</option>
            {names.map((r) => (
              <option key={r.name} value={r.name}>
                {r.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('sys.notes.template')}>
          <select data-testid="notes-template" value={template} onChange={(e) => setTemplate((e.target as HTMLSelectElement).value as NoteTemplate)}>
            {NOTE_TEMPLATES.map((id) => (
              <option key={id} value={id}>
                {t(`sys.notes.template.${id}` as TextKey)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('sys.notes.transcript')}>
          <textarea data-testid="notes-transcript" rows={4} value={transcript} placeholder={t('sys.notes.transcriptHint')} onInput={(e) => setTranscript((e.target as HTMLTextAreaElement).value)} />
        </Field>
      </div>
      {bookmarks.length ? (
        <p class="vtl-muted" data-testid="notes-bookmarks">
          {t('sys.notes.bookmarks', { list: bookmarks.map(bookmarkLabel).join(', ') })}
        </p>
      ) : null}
      <div class="vtl-row">
        <button class="vtl-button vtl-primary" data-testid="notes-generate" disabled={busy} onClick={() => void generate()}>
          {t(busy ? 'sys.notes.generating' : 'sys.notes.generate')}
        </button>
      </div>
      {note ? (
        <div data-testid="notes-note" data-provider={note.provider}>
          <h3>{t('sys.notes.noteOf', { name: note.filename, template: note.template })}</h3>
          <p class="vtl-muted" data-testid="notes-path">
            {note.savedMdPath}
          </p>
          <pre class="vtl-ws-text" data-testid="notes-markdown">
            {note.markdown}
          </pre>
          <MindmapPreview store={store} note={note} recording={recording} />
        </div>
      ) : null}
    </Panel>
  );
}

function LocalModelsPanel({ store }: PageProps) {
  const t = store.t;
  const [status, setStatus] = useState<ReturnType<typeof localModels> | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const load = () =>
    store.invoke('get_local_asr_status').then(
      (a) => setStatus(localModels(a)),
      () => undefined,
    );
  useEffect(() => void load(), []);
  const act = async (id: string, run: () => Promise<void>, prefix: TextKey) => {
    setBusy(id);
    try {
      await run();
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      setBusy(null);
      void load();
    }
  };
  const download = (modelId: string) =>
    void act(modelId, async () => {
      const a = obj(await store.invoke('download_local_asr_model', { modelId }));
      store.showToast(t('sys.models.downloaded', { mb: megabytes(a?.bytes), path: text(a?.saved_path) }));
    }, 'sys.models.downloadFailed');
  const remove = (modelId: string) =>
    void act(modelId, async () => {
      await store.invoke('delete_local_asr_model', { modelId });
      store.showToast(t('sys.models.deleted'));
    }, 'sys.models.deleteFailed');
  return (
    <Panel id="sys-models" title={t('sys.models.title')}>
      {status ? (
        <p class="vtl-muted" data-testid="models-cli">
          {status.cliAvailable ? t('sys.models.cli', { path: status.cliPath }) : status.hint}
        </p>
      ) : null}
      <ul class="vtl-stack">
        {(status?.models ?? []).map((m) => (
          <li class="vtl-row" key={m.id} data-testid={`model-${m.id}`} data-installed={String(m.installed)}>
            <span class="vtl-grow">{m.label}</span>
            <span class="vtl-muted">{`${m.sizeMb} MB`}</span>
            {m.installed ? <span class="vtl-badge vtl-badge-green">{t(status?.active === m.id ? 'sys.models.active' : 'sys.models.installed')}</span> : null}
            {m.installed ? (
              <button class="vtl-button" data-testid={`model-delete-${m.id}`} disabled={busy !== null} onClick={() => remove(m.id)}>
                {t('sys.delete')}
              </button>
            ) : (
              <button class="vtl-button" data-testid={`model-download-${m.id}`} disabled={busy !== null} onClick={() => download(m.id)}>
                {busy === m.id ? t('sys.models.downloading') : t('sys.models.download')}
              </button>
            )}
          </li>
        ))}
      </ul>
    </Panel>
  );
}

function Diagnostics({ store }: PageProps) {
  const t = store.t;
  const s = store.state.deviceState as Obj;
  const row = (key: string) => (
    <div class="vtl-row" key={key} data-testid={`diag-${key}`}>
      <span class="vtl-muted">{key}</span>
      <span class="vtl-value">{Array.isArray(s[key]) ? (s[key] as Json[]).map(text).join(', ') : typeof s[key] === 'boolean' ? String(s[key]) : text(s[key])}</span>
    </div>
  );
  return (
    <details class="vtl-panel" data-testid="sys-diagnostics">
      <summary>{t('sys.diag.title')}</summary>
      <h3>{t('sys.diag.slots')}</h3>
      {['running_partition', 'other_partition', 'other_valid', 'other_label', 'pwr_sup', 'rwdt_armed'].map(row)}
      <h3>{t('sys.diag.analog')}</h3>
      {['bat_raw', 'battery_mv', 'battery_pct', 'ambient_light_raw', 'charging'].map(row)}
      <h3>{t('sys.diag.link')}</h3>
      {['via', 'endpoint', 'available_usb_ports'].map(row)}
    </details>
  );
}

export function SystemPage({ store }: PageProps) {
  const { alive, later } = useTimers();
  const [optionalUrl, setOptionalUrl] = useState('');
  const [tools, setTools] = useState<ReturnType<typeof toolsState>>({ tools: [], calls: [], advice: null });
  const [recordings, setRecordings] = useState<ReturnType<typeof cardFiles>>([]);
  const [card, setCard] = useState<unknown>(null);
  const [noteSource, setNoteSource] = useState<NoteSource | null>(null);
  const connected = store.state.deviceState.connected === true;

  const save: SaveSetting = (key, value) => void store.saveSettings({ ...store.state.settings, [key]: value });
  // Failed loads of these panels keep what they showed.
  const loadTools = () =>
    void store.invoke('get_clock_tools_state').then(
      (a) => alive.current && setTools(toolsState(a)),
      () => undefined,
    );
  const loadRecordings = () => {
    if (store.state.deviceState.connected !== true) return;
    store.invoke('list_clock_recordings').then(
      (a) => alive.current && setRecordings(cardFiles(a)),
      () => undefined,
    );
  };
  const loadCard = () =>
    void store.invoke('list_recorder_sd_files').then(
      (a) => alive.current && setCard(a),
      () => undefined,
    );

  useEffect(() => {
    loadTools();
    let stop: (() => void) | null = null;
    void store.listen('tabberly://tool-call', () => loadTools()).then((un) => {
      if (alive.current) stop = un;
      else un();
    });
    return () => stop?.();
  }, []);
  useEffect(() => {
    if (connected) {
      loadRecordings();
      loadCard();
    }
  }, [connected]);

  return (
    <div class="vtl-stack" data-testid="system-page">
      <LanguagePanel store={store} />
      <AgentsPanel store={store} />
      <ActionsPanel store={store} save={save} />
      <EnginesPanel store={store} save={save} />
      <ClockPanel store={store} later={later} optionalUrl={optionalUrl} setOptionalUrl={setOptionalUrl} />
      <FirmwarePanel store={store} later={later} optionalUrl={optionalUrl} />
      <TransportPanel store={store} save={save} />
      <PowerPanel store={store} />
      <ToolsPanel store={store} tools={tools} reload={loadTools} reloadRecordings={loadRecordings} later={later} />
      <ClockRecordingsPanel store={store} recordings={recordings} reload={loadRecordings} onTranscript={(name, transcript) => setNoteSource((old) => ({ name, transcript, seq: (old?.seq ?? 0) + 1 }))} />
      <RecorderCardPanel store={store} card={card} reload={loadCard} />
      <RecorderAsrPanel store={store} />
      <NotesPanel store={store} recordings={noteRecordings(recordings, cardFiles(card))} source={noteSource} />
      <LocalModelsPanel store={store} />
      <Diagnostics store={store} />
    </div>
  );
}
