// The clock's tools and recordings, the recorder card and its speech settings.
import { useEffect, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import {
  RECORDER_RELOAD_MS,
  cardFiles,
  freeHours,
  kilobytes,
  obj,
  recorderAsrConfig,
  recorderAsrForm,
  reloadsRecordings,
  text,
  toolTextKeys,
  toolsState,
  type ClockTool,
  type RecorderAsrForm,
} from './logic';
import { Check, Field, OfflineReason, ReloadButton } from './parts';

export function ToolsPanel({ store, tools, load, reload, reloadRecordings, later }: PageProps & { tools: ReturnType<typeof toolsState>; load: () => Promise<number>; reload: () => void; reloadRecordings: () => void; later: (ms: number, fn: () => void) => void }) {
  const t = store.t;
  const zh = store.state.ui !== 'en';
  const call = async (tool: ClockTool, run: () => Promise<unknown>, prefix: TextKey, done?: TextKey) => {
    try {
      const answer = await run();
      if (done) store.showClockDone(t(done), acceptedByClock(answer));
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      reload();
      if (reloadsRecordings(tool)) later(RECORDER_RELOAD_MS, reloadRecordings);
    }
  };
  // A tool run at a time: a second click while one runs sends nothing.
  const running = useAction();
  const words = (id: string, fallback: { name: string; description: string }) => {
    const keys = toolTextKeys(id);
    return keys ? { name: t(keys.name as TextKey), description: t(keys.description as TextKey) } : fallback;
  };
  const [runningTool, setRunningTool] = useState<string | null>(null);
  // The switches the user set whose save has not been answered yet: shown as
  // chosen until the list read after the answer says what is kept, so a
  // redraw meanwhile (an event, a toast) does not flip them back.
  const [choices, setChoices] = useState<Record<string, boolean>>({});
  const online = clockOnline(store);
  const toggle = (tool: ClockTool, enabled: boolean) => {
    if (tool.id in choices) return;
    setChoices((c) => ({ ...c, [tool.id]: enabled }));
    void (async () => {
      try {
        await store.invoke('set_clock_tool_enabled', { toolId: tool.id, enabled });
        await load().catch(() => undefined);
      } catch (e) {
        // The switch is kept on this computer: a refusal is the file's.
        store.showFailure('sys.tools.toggleFailed', e, 'computer');
        reload();
      } finally {
        setChoices((c) => {
          const rest = { ...c };
          delete rest[tool.id];
          return rest;
        });
      }
    })();
  };
  const runTool = (tool: ClockTool) =>
    void running.run(async () => {
      setRunningTool(tool.id);
      try {
        await call(tool, () => store.invoke('exec_clock_tool', { tool: tool.id, args: tool.sampleArgs }), 'sys.tools.runFailed', 'sys.tools.ran');
      } finally {
        setRunningTool(null);
      }
    });
  return (
    <Panel store={store} id="sys-tools" testid="sys-tools" title={t('sys.tools.title')} actions={<ReloadButton store={store} testid="tools-reload" label="sys.tools.reload" load={load} result="sys.tools.reloaded" failure="sys.tools.reloadFailed" />}>
      {tools.advice ? (
        <p class="vtl-muted" data-testid="tools-advice" data-tier={tools.advice.tier}>
          {`${tools.advice.label} · ${zh ? tools.advice.zh : tools.advice.en}`}
        </p>
      ) : null}
      <div class="vtl-stack">
        {tools.tools.map((tool) => ({ tool, shown: words(tool.id, tool) })).map(({ tool, shown }) => (
          <div class="vtl-row" key={tool.id} data-testid={`tool-${tool.id}`} data-enabled={String(tool.enabled)}>
            <Check id={`tool-enabled-${tool.id}`} label={shown.name} checked={choices[tool.id] ?? tool.enabled} busy={tool.id in choices} onChange={(v) => toggle(tool, v)} />
            <span class="vtl-muted vtl-grow">{shown.description}</span>
            <button class="vtl-button" data-testid={`tool-run-${tool.id}`} disabled={running.busy || !online} aria-busy={runningTool === tool.id} onClick={() => runTool(tool)}>
              {runningTool === tool.id ? t('sys.tools.running') : t('sys.tools.run')}
            </button>
          </div>
        ))}
        <OfflineReason store={store} />
      </div>
      {tools.calls.length ? (
        <>
          <h3>{t('sys.tools.recent')}</h3>
          <ul class="vtl-stack" data-testid="tool-calls">
            {tools.calls.map((c, i) => (
              <li key={`${c.timestamp}-${i}`} data-testid="tool-call" data-ok={String(c.ok)}>
                <span class={`vtl-badge ${c.ok ? 'vtl-badge-green' : 'vtl-badge-red'}`}>{words(c.tool, { name: c.tool, description: '' }).name}</span> <span class="vtl-muted">{c.timestamp}</span> <code>{c.summary}</code>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </Panel>
  );
}


export function ClockRecordingsPanel({ store, recordings, load, reload, onTranscript }: PageProps & { recordings: ReturnType<typeof cardFiles>; load: () => Promise<number>; reload: () => void; onTranscript: (name: string, transcript: string) => void }) {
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
    <Panel store={store} id="sys-clock-recordings" testid="sys-clock-recordings" title={t('sys.rec.title')} actions={<ReloadButton store={store} testid="clock-recordings-reload" label="sys.rec.reload" disabled={!clockOnline(store)} load={load} result="sys.rec.reloaded" failure="sys.rec.reloadFailed" />}>
      {recordings.length ? (
        <ul class="vtl-stack" data-testid="clock-recordings">
          {recordings.map((r) => (
            <li class="vtl-row" key={r.name} data-testid="clock-recording">
              <span class="vtl-grow" data-testid="clock-recording-name">
                {r.name}
              </span>
              <span class="vtl-muted">{t('sys.kb', { kb: kilobytes(r.sizeBytes) })}</span>
              <button class="vtl-button" data-testid="clock-recording-transcribe" disabled={busy !== null || !clockOnline(store)} onClick={() => void transcribe(r.name)}>
                {t('sys.rec.transcribe')}
              </button>
              <button class="vtl-button" data-testid="clock-recording-delete" disabled={busy !== null || !clockOnline(store)} onClick={() => void remove(r.name)}>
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


export function RecorderCardPanel({ store, card, load, reload }: PageProps & { card: unknown; load: () => Promise<number>; reload: () => void }) {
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
  const online = clockOnline(store);
  const control = (action: 'start' | 'bookmark' | 'fx' | 'stop') =>
    void act(async () => {
      const answer = acceptedByClock(await store.invoke('control_recorder_device', { action }));
      store.showClockDone(t('sys.card.controlled', { action: t(`sys.card.${action}` as TextKey) }), answer);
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
    <Panel store={store} id="sys-card" testid="sys-card" title={t('sys.card.title')} actions={<ReloadButton store={store} testid="card-reload" label="sys.card.reload" disabled={!online} load={load} result="sys.card.reloaded" failure="sys.card.reloadFailed" />}>
      <div class="vtl-row">
        <span data-testid="card-storage">{t('sys.card.storage', { storage: text(c?.storage) || '-' })}</span>
        {hours !== null ? <span class="vtl-badge vtl-badge-green" data-testid="card-free-hours">{t('sys.card.freeHours', { hours })}</span> : null}
        {c?.recording === true ? <span class="vtl-badge vtl-badge-red" data-testid="card-recording">{t('sys.card.recording')}</span> : null}
      </div>
      <div class="vtl-row">
        {(['start', 'bookmark', 'fx', 'stop'] as const).map((a) => (
          <button key={a} class="vtl-button" data-testid={`card-${a}`} disabled={busy || !online} onClick={() => control(a)}>
            {t(`sys.card.${a}` as TextKey)}
          </button>
        ))}
        <OfflineReason store={store} />
      </div>
      <ul class="vtl-stack" data-testid="card-files">
        {files.map((f) => (
          <li class="vtl-row" key={f.name} data-testid="card-file">
            <span class="vtl-grow" data-testid="card-file-name">
              {f.name}
            </span>
            <span class="vtl-muted">{t('sys.card.fileMeta', { kb: kilobytes(f.sizeBytes), seconds: f.durationSec.toFixed(1), bookmarks: f.bookmarks })}</span>
            <button class="vtl-button" data-testid="card-file-download" disabled={busy || !online} onClick={() => download(f.name)}>
              {t('sys.card.download')}
            </button>
            <button class="vtl-button" data-testid="card-file-delete" disabled={busy || !online} onClick={() => remove(f.name)}>
              {t('sys.delete')}
            </button>
          </li>
        ))}
      </ul>
    </Panel>
  );
}


export function RecorderAsrPanel({ store }: PageProps) {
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
      store.showFailure('sys.asr.failed', e, 'computer');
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
      store.showFailure('sys.asr.failed', e, 'computer');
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
    <Panel store={store} id="sys-recorder-asr" testid="sys-recorder-asr" title={t('sys.asr.title')}>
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
        <button class="vtl-button vtl-primary" data-testid="recorder-asr-save" disabled={busy || !clockOnline(store)} onClick={() => void save(f)}>
          {t('sys.asr.save')}
        </button>
        <button class="vtl-button" data-testid="recorder-asr-push" disabled={busy || !clockOnline(store)} onClick={() => void pushDesktop()}>
          {t('sys.asr.pushDesktop')}
        </button>
        <OfflineReason store={store} />
      </div>
    </Panel>
  );
}

