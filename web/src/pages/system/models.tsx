// Local speech models and the diagnostics of the clock.
import { useEffect, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import type { Json } from '../../frame/defaults';
import { Panel } from '../../frame/panel';
import type { Asked } from '../../frame/failure';
import type { TextKey } from '../../i18n';
import {
  localModels,
  megabytes,
  obj,
  text,
} from './logic';
import { type Obj } from './parts';

/** The models the page names in the UI language; another keeps the backend's label. */
const MODEL_LABELS = ['small-q5_1', 'base', 'large-v3-turbo-q5_0'];

export function LocalModelsPanel({ store }: PageProps) {
  const t = store.t;
  const [status, setStatus] = useState<ReturnType<typeof localModels> | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const load = () =>
    store.invoke('get_local_asr_status').then(
      (a) => setStatus(localModels(a)),
      () => undefined,
    );
  useEffect(() => void load(), []);
  const act = async (id: string, run: () => Promise<void>, prefix: TextKey, asked: Asked) => {
    setBusy(id);
    try {
      await run();
    } catch (e) {
      store.showFailure(prefix, e, asked);
    } finally {
      setBusy(null);
      void load();
    }
  };
  const download = (modelId: string) =>
    void act(modelId, async () => {
      const a = obj(await store.invoke('download_local_asr_model', { modelId }));
      store.showToast(t('sys.models.downloaded', { mb: megabytes(a?.bytes), path: text(a?.saved_path) }));
    }, 'sys.models.downloadFailed', 'server');
  const remove = (modelId: string) =>
    void act(modelId, async () => {
      await store.invoke('delete_local_asr_model', { modelId });
      store.showToast(t('sys.models.deleted'));
    }, 'sys.models.deleteFailed', 'computer');
  return (
    <Panel store={store} id="sys-models" testid="sys-models" title={t('sys.models.title')}>
      {status ? (
        <p class="vtl-muted" data-testid="models-cli">
          {status.cliAvailable ? t('sys.models.cli', { path: status.cliPath }) : t('sys.models.noCli')}
        </p>
      ) : null}
      <ul class="vtl-stack">
        {(status?.models ?? []).map((m) => (
          <li class="vtl-row" key={m.id} data-testid={`model-${m.id}`} data-installed={String(m.installed)}>
            <span class="vtl-grow">{MODEL_LABELS.includes(m.id) ? t(`sys.models.label.${m.id}` as TextKey) : m.label}</span>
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

export function Diagnostics({ store }: PageProps) {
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

