// Hardware & Knob: the hardware scope of the configuration editor (clock
// language, display, time zone, knob), the knob simulator and the JSON view
// of the working copy.
import { useEffect, useMemo, useState } from 'preact/hooks';
import { clockOnline } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import type { TextKey } from '../../i18n';
import {
  BRIGHTNESS_MAX,
  BRIGHTNESS_MIN,
  CLOCK_LANGUAGE_OPTIONS,
  CONFIG_MAX_BYTES,
  type ConfigEditor,
  KNOB_MODES,
  POMODORO_PRESETS,
  TZ_MAX,
  TZ_MIN,
  TZ_STEP,
  autoTzOffset,
  clampBrightness,
  clampTzOffset,
  configJsonSize,
  configJsonText,
  formatTzOffset,
  groupThousands,
  normalizeKnobMode,
  readSection,
  section,
  typedTzOffset,
  type Config,
  type KnobMode,
} from './editor';
import { showSaved, useEditor } from './use_editor';
import {
  SAMPLE_SESSIONS,
  initialKnobSim,
  knobSettings,
  pressBack,
  pressKnob,
  pressMenu,
  screenTitle,
  simSessions,
  threadListShown,
  turnKnob,
  type KnobResult,
} from './knob_sim';

const KNOB_MODE_KEYS: Record<KnobMode, TextKey> = {
  auto: 'hw.knobMode.auto',
  scroll_content: 'hw.knobMode.scroll_content',
  switch_sessions: 'hw.knobMode.switch_sessions',
  volume: 'hw.knobMode.volume',
  pomodoro: 'hw.knobMode.pomodoro',
};

function HardwareEditor({ store }: PageProps) {
  const t = store.t;
  const [editor, rerender] = useEditor(store, 'hardware');
  const [saving, setSaving] = useState(false);
  const [syncing, setSyncing] = useState(false);
  const system = readSection(editor.copy, 'system');
  const controls = readSection(editor.copy, 'controls');
  const edit = (change: (c: Config) => void) => {
    editor.edit(change);
    rerender();
  };
  const setSystem = (key: string, value: Config[string]) => edit((c) => void (section(c, 'system')[key] = value));
  const setControls = (key: string, value: Config[string]) => edit((c) => void (section(c, 'controls')[key] = value));

  const save = async () => {
    const editsAtStart = editor.edits;
    setSaving(true);
    try {
      const answer = await store.invoke<Config>('device_config_set', { config: editor.configToSave(store.state.deviceConfig) });
      editor.saved(answer, editsAtStart);
      store.setDeviceConfig(answer);
      showSaved(store, answer);
    } catch (e) {
      store.showFailure('hw.saveFailed', e);
    } finally {
      setSaving(false);
      rerender();
    }
  };

  const syncFromClock = async () => {
    // Offline the backend answers its saved copy: that is no read from the clock.
    if (syncing || !clockOnline(store)) return;
    editor.discard();
    setSyncing(true);
    try {
      const config = await store.invoke<Config>('device_config_get');
      editor.receive(config);
      store.setDeviceConfig(config);
      if (clockOnline(store)) store.showToast(t('hw.pulled'));
      else store.showFailureText(t('hw.pullFailed'), t('hw.pullCached'));
    } catch (e) {
      store.showFailure('hw.pullFailed', e);
    } finally {
      setSyncing(false);
      rerender();
    }
  };

  const brightness = clampBrightness(system.brightness_pct);
  const tz = clampTzOffset(system.tz_offset_min) ?? 0;
  // What is being typed into the offset field until it is committed, so a
  // render in between (the state arrives every tick) does not wipe it.
  const [tzTyped, setTzTyped] = useState<string | null>(null);
  // A typed offset that had to be changed to fit, said beside the field until the next one.
  // Enter commits at once; the change event that follows it (nothing typed since) is not a second commit.
  const [tzChanged, setTzChanged] = useState<{ typed: string; applied: number } | null>(null);
  const commitTz = (typed: string) => {
    const { value, changed } = typedTzOffset(typed);
    setTzTyped(null);
    setTzChanged(changed && value !== null ? { typed: typed.trim(), applied: value } : null);
    if (value === null) rerender();
    else setSystem('tz_offset_min', value);
  };
  const knobMode = normalizeKnobMode(controls.knob_mode);
  const uiLang = typeof system.ui_lang === 'string' ? system.ui_lang : 'en';
  const langOptions = CLOCK_LANGUAGE_OPTIONS.some((o) => o.value === uiLang) ? CLOCK_LANGUAGE_OPTIONS : [...CLOCK_LANGUAGE_OPTIONS, { value: uiLang, label: uiLang }];

  return (
    <>
      <section class="vtl-panel" data-testid="hw-editor">
        <div class="vtl-panel-head">
          <h2>{t('hw.displayTitle')}</h2>
          <div class="vtl-row">
            {clockOnline(store) ? null : (
              <span class="vtl-muted" data-testid="hw-offline-reason">
                {t('hw.offlineReason')}
              </span>
            )}
            <button class="vtl-button" data-testid="hw-sync" disabled={syncing || !clockOnline(store)} aria-busy={syncing} onClick={() => void syncFromClock()}>
              {syncing ? t('hw.syncing') : t('hw.syncFromClock')}
            </button>
            <button class="vtl-button vtl-primary" data-testid="hw-save" data-dirty={editor.dirty ? 'true' : 'false'} disabled={saving} onClick={() => void save()}>
              {editor.dirty ? <span class="vtl-dirty-dot" aria-label={t('hw.unsaved')} /> : null}
              {saving ? t('hw.saving') : t('hw.save')}
            </button>
          </div>
        </div>
        <div class="vtl-form-grid">
          <label class="vtl-form-row">
            <span>{t('hw.clockLanguage')}</span>
            <select data-testid="hw-ui-lang" value={uiLang} onChange={(e) => setSystem('ui_lang', (e.target as HTMLSelectElement).value)}>
              {langOptions.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </label>
          <label class="vtl-form-row">
            <span>{t('hw.brightness')}</span>
            <input
              type="range"
              data-testid="hw-brightness"
              min={BRIGHTNESS_MIN}
              max={BRIGHTNESS_MAX}
              step={1}
              value={brightness}
              onInput={(e) => setSystem('brightness_pct', clampBrightness((e.target as HTMLInputElement).valueAsNumber))}
            />
            <span class="vtl-value" data-testid="hw-brightness-value">
              {brightness}%
            </span>
          </label>
          <label class="vtl-form-row">
            <span>{t('hw.timeFormat')}</span>
            <select data-testid="hw-time-format" value={system.time_24h === false ? '12' : '24'} onChange={(e) => setSystem('time_24h', (e.target as HTMLSelectElement).value === '24')}>
              <option value="24">{t('hw.time24')}</option>
              <option value="12">{t('hw.time12')}</option>
            </select>
          </label>
          <div class="vtl-form-row">
            <label for="hw-tz">{t('hw.timeZone')}</label>
            <input
              id="hw-tz"
              type="number"
              data-testid="hw-tz"
              min={TZ_MIN}
              max={TZ_MAX}
              step={TZ_STEP}
              value={tzTyped ?? tz}
              aria-describedby="hw-tz-range"
              onInput={(e) => setTzTyped((e.target as HTMLInputElement).value)}
              onKeyDown={(e) => e.key === 'Enter' && commitTz((e.target as HTMLInputElement).value)}
              onChange={(e) => tzTyped !== null && commitTz((e.target as HTMLInputElement).value)}
            />
            <span class="vtl-value" data-testid="hw-tz-label">
              {formatTzOffset(tz)}
            </span>
            <button class="vtl-button" data-testid="hw-tz-auto" onClick={() => {
                setTzTyped(null);
                setSystem('tz_offset_min', autoTzOffset());
              }}>
              {t('hw.autoTz')}
            </button>
          </div>
          <span class="vtl-muted" id="hw-tz-range" data-testid="hw-tz-range" role="status">
            {tzChanged ? `${t('hw.tzChanged', { typed: tzChanged.typed, applied: tzChanged.applied })} ` : ''}
            {t('hw.tzRange', { min: TZ_MIN, max: TZ_MAX, step: TZ_STEP })}
          </span>
        </div>
      </section>

      <section class="vtl-panel">
        <h2>{t('hw.knobTitle')}</h2>
        <div class="vtl-form-grid">
          <label class="vtl-form-row">
            <span>{t('hw.knobMode')}</span>
            <select data-testid="hw-knob-mode" value={knobMode} onChange={(e) => setControls('knob_mode', (e.target as HTMLSelectElement).value)}>
              {KNOB_MODES.map((m) => (
                <option key={m} value={m}>
                  {t(KNOB_MODE_KEYS[m])}
                </option>
              ))}
            </select>
          </label>
          <label class="vtl-switch">
            <input type="checkbox" data-testid="hw-knob-invert" checked={controls.knob_invert === true} onChange={(e) => setControls('knob_invert', (e.target as HTMLInputElement).checked)} />
            <span>{t('hw.knobInvert')}</span>
          </label>
          <label class="vtl-switch">
            <input
              type="checkbox"
              data-testid="hw-knob-expand"
              checked={controls.auto_expand_on_turn !== false}
              onChange={(e) => setControls('auto_expand_on_turn', (e.target as HTMLInputElement).checked)}
            />
            <span>{t('hw.knobExpand')}</span>
          </label>
        </div>
      </section>

      <KnobSimulator store={store} editor={editor} rerender={rerender} />

      <JsonView store={store} config={editor.copy} />
    </>
  );
}

function KnobSimulator({ store, editor, rerender }: PageProps & { editor: ConfigEditor; rerender: () => void }) {
  const t = store.t;
  const [sim, setSim] = useState(initialKnobSim);
  const [now, setNow] = useState(() => Date.now());
  const settings = knobSettings(readSection(editor.copy, 'controls'), readSection(editor.copy, 'audio'));
  const sessions = useMemo(() => simSessions(store.state.deviceState.sessions), [store.state.deviceState.sessions]);
  const rows = sessions.length ? sessions : SAMPLE_SESSIONS.map((r) => ({ ...r, summary: t(r.summary as TextKey) }));
  const threads = rows.length;

  // Redraw when the thread list or the volume overlay times out.
  useEffect(() => {
    const next = [sim.threadListUntil, sim.volumeOverlayUntil].filter((v) => v > now);
    if (!next.length) return;
    const timer = setTimeout(() => setNow(Date.now()), Math.min(...next) - now + 10);
    return () => clearTimeout(timer);
  }, [sim, now]);

  const apply = (result: KnobResult) => {
    setNow(Date.now());
    setSim(result.state);
    if (result.volume !== undefined || result.muted !== undefined) {
      // The simulator tries the knob on the copy; the hardware save sends the frame's audio.
      editor.simulate((c) => {
        const audio = section(c, 'audio');
        if (result.volume !== undefined) audio.volume_pct = result.volume;
        if (result.muted !== undefined) audio.muted = result.muted;
      });
      rerender();
    }
  };
  const at = () => Date.now();
  const listShown = threadListShown(sim, now);
  const overlay = sim.volumeOverlayUntil > now;
  const title = screenTitle(sim, settings, now, threads);

  return (
    <section class="vtl-panel" data-testid="knob-sim">
      <h2>{t('hw.simTitle')}</h2>
      <p class="vtl-muted">{t('hw.simHint')}</p>
      <div class="vtl-sim">
        <div class="vtl-sim-screen" data-testid="knob-sim-screen" data-volume={settings.volume} data-muted={settings.muted ? 'true' : 'false'}>
          <div class="vtl-sim-title" data-testid="knob-sim-title">
            {title}
          </div>
          {sim.menuOpen ? (
            <ol class="vtl-sim-menu">
              {(['hw.simMenu.brightness', 'hw.simMenu.volume', 'hw.simMenu.knob', 'hw.simMenu.about'] as TextKey[]).map((key, i) => (
                <li key={key} class={i === sim.menuCursor ? 'is-active' : ''}>
                  {t(key)}
                </li>
              ))}
            </ol>
          ) : (
            <ul class="vtl-sim-rows">
              {rows.slice(0, 6).map((row, i) => (
                <li key={row.key} class={(listShown ? i === sim.threadIndex : i === sim.activeThread) ? 'is-active' : ''}>
                  <span class={`vtl-sim-badge vtl-sim-${row.badge.toLowerCase()}`}>{row.badge}</span>
                  <span class="vtl-sim-agent">{row.agent}</span>
                  <span class="vtl-sim-summary">{row.summary}</span>
                </li>
              ))}
            </ul>
          )}
          {settings.mode === 'pomodoro' && !sim.menuOpen ? <div class="vtl-sim-pomo">{t('hw.simPomodoro', { minutes: POMODORO_PRESETS[sim.pomodoroIndex] })}</div> : null}
          {sim.expanded && !sim.menuOpen ? <div class="vtl-sim-detail">{t('hw.simDetail', { line: sim.scrollLine + 1 })}</div> : null}
          {overlay ? (
            <div class="vtl-sim-overlay" data-testid="knob-sim-volume">
              {settings.muted ? t('hw.simMuted', { volume: settings.volume }) : t('hw.simVolume', { volume: settings.volume })}
            </div>
          ) : null}
        </div>
        <div class="vtl-sim-buttons">
          <button class="vtl-button" data-testid="knob-ccw" title={t('hw.simCcw')} aria-label={t('hw.simCcw')} onClick={() => apply(turnKnob(sim, settings, -1, at(), threads))}>
            ⟲
          </button>
          <button class="vtl-button" data-testid="knob-press" title={t('hw.simPress')} aria-label={t('hw.simPress')} onClick={() => apply(pressKnob(sim, settings, at()))}>
            ●
          </button>
          <button class="vtl-button" data-testid="knob-cw" title={t('hw.simCw')} aria-label={t('hw.simCw')} onClick={() => apply(turnKnob(sim, settings, 1, at(), threads))}>
            ⟳
          </button>
          <button class="vtl-button" data-testid="knob-back" onClick={() => apply(pressBack(sim))}>
            {t('hw.simBack')}
          </button>
          <button class="vtl-button" data-testid="knob-menu" onClick={() => apply(pressMenu(sim))}>
            {t('hw.simMenu')}
          </button>
        </div>
      </div>
    </section>
  );
}

function JsonView({ store, config }: PageProps & { config: Config }) {
  const t = store.t;
  const text = useMemo(() => configJsonText(config), [config]);
  const size = useMemo(() => configJsonSize(config), [config]);
  return (
    <section class="vtl-panel" data-testid="hw-json">
      <div class="vtl-panel-head">
        <h2>{t('hw.jsonTitle')}</h2>
        <span class={`vtl-badge ${size.over ? 'vtl-badge-red' : 'vtl-badge-muted'}`} data-testid="hw-json-size" data-bytes={size.bytes} data-over={size.over ? 'true' : 'false'}>
          {`${groupThousands(size.bytes)} / ${groupThousands(CONFIG_MAX_BYTES)} Bytes`}
        </span>
      </div>
      {size.over ? <p class="vtl-note">{t('hw.jsonOver')}</p> : null}
      {/* A scrolling region: reachable with the keyboard so it can be scrolled without a mouse. */}
      <pre class="vtl-json" data-testid="hw-json-text" tabIndex={0} role="region" aria-label={t('hw.jsonTitle')}>
        {text}
      </pre>
    </section>
  );
}

export function HardwarePage({ store }: PageProps) {
  return (
    <div class="vtl-stack" data-testid="hardware-page">
      <HardwareEditor store={store} />
    </div>
  );
}
