// The clock itself: Wi-Fi and time, firmware and its slots, transport and power.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import type { PageProps } from '../../frame/page_props';
import type { Json } from '../../frame/defaults';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import {
  EDITIONS,
  TRANSPORT_MODES,
  UpdateCheckOrder,
  installDisabled,
  pullProgress,
  shouldCheckUpdate,
  slotName,
  text,
  updateCheckKey,
  updateOffer,
  wifiForm,
  type UpdateOffer,
} from './logic';
import { Field, OfflineReason, TextSetting, type Obj, type SaveSetting } from './parts';

export function ClockPanel({ store, later, optionalUrl, setOptionalUrl }: PageProps & { later: (ms: number, fn: () => void) => void; optionalUrl: string; setOptionalUrl: (v: string) => void }) {
  const t = store.t;
  const state = store.state.deviceState as Obj;
  const [edits, setEdits] = useState<{ ssid: string | null; otaBaseUrl: string | null }>({ ssid: null, otaBaseUrl: null });
  const [pass, setPass] = useState('');
  const { busy, run: act } = useAction();
  // Which of the two Wi-Fi saves runs, for its label.
  const [saving, setSaving] = useState<'save' | 'connect' | null>(null);
  const timing = useAction();
  const form = wifiForm(state, edits);
  const online = clockOnline(store);
  const saveWifi = (reboot: boolean) =>
    act(async () => {
      setSaving(reboot ? 'connect' : 'save');
      try {
        const r = acceptedByClock(await store.invoke('save_clock_wifi_config', { wifiSsid: form.ssid, wifiPass: pass, otaBaseUrl: form.otaBaseUrl, reboot }));
        store.showClockDone(t(reboot ? 'sys.wifi.savedReboot' : 'sys.wifi.saved'), r);
        later(1200, () => void store.refresh());
      } catch (e) {
        store.showFailure('sys.wifi.failed', e);
      } finally {
        setSaving(null);
      }
    });
  const syncTime = () =>
    timing.run(async () => {
      try {
        store.showClockDone(t('sys.time.synced'), acceptedByClock(await store.invoke('sync_clock_time')));
        later(300, () => void store.refresh());
      } catch (e) {
        store.showFailure('sys.time.failed', e);
      }
    });
  const syncButton = (
    <button class="vtl-button" data-testid="time-sync" disabled={timing.busy || !online} aria-busy={timing.busy} onClick={() => void syncTime()}>
      {timing.busy ? t('sys.time.syncing') : t('sys.time.sync')}
    </button>
  );
  return (
    <Panel store={store} id="sys-wifi" testid="sys-wifi" title={t('sys.wifi.title')} actions={syncButton}>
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
        <button class="vtl-button" data-testid="wifi-save" disabled={busy || !online} aria-busy={saving === 'save'} onClick={() => void saveWifi(false)}>
          {saving === 'save' ? t('sys.busy') : t('sys.wifi.save')}
        </button>
        <button class="vtl-button vtl-primary" data-testid="wifi-save-connect" disabled={busy || !online} aria-busy={saving === 'connect'} onClick={() => void saveWifi(true)}>
          {saving === 'connect' ? t('sys.wifi.connecting') : t('sys.wifi.saveConnect')}
        </button>
        <OfflineReason store={store} />
      </div>
    </Panel>
  );
}

export function FirmwarePanel({ store, later, optionalUrl }: PageProps & { later: (ms: number, fn: () => void) => void; optionalUrl: string }) {
  const t = store.t;
  const state = store.state.deviceState as Obj;
  const [offer, setOffer] = useState<UpdateOffer | null>(null);
  const { busy, run: act } = useAction();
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
  const run = (what: () => Promise<void>, prefix: TextKey) =>
    act(async () => {
      try {
        await what();
      } catch (e) {
        store.showFailure(prefix, e);
      }
    });
  const install = () => {
    if (!offer || !window.confirm(t('sys.fw.confirmInstall', { version: offer.version }))) return;
    void run(async () => {
      const r = acceptedByClock(await store.invoke('install_firmware_update', { variant: offer.variant, currentVersion: offer.current_version, version: offer.version }));
      store.showClockDone(t('sys.fw.installStarted', { version: offer.version }), r);
      later(600, () => void store.refresh());
    }, 'sys.fw.installFailed');
  };
  const swap = () =>
    void run(async () => {
      store.showClockDone(t('sys.fw.swapped'), acceptedByClock(await store.invoke('ota_swap_slot')));
    }, 'sys.fw.swapFailed');
  const pull = (variant: string) =>
    void run(async () => {
      const url = optionalUrl.trim();
      const r = acceptedByClock(await store.invoke('ota_pull_firmware', { variant, optionalUrl: url ? url : null }));
      store.showClockDone(t('sys.fw.pullStarted', { variant }), r);
      later(600, () => void store.refresh());
    }, 'sys.fw.pullFailed');
  const variant = text(state.fw_variant);
  return (
    <>
      <Panel store={store} id="sys-update" testid="sys-update" title={t('sys.fw.title')}>
        <div class="vtl-row" data-testid="fw-current">
          <span>{variant || text(state.fw_version) || connected ? t('sys.fw.running', { variant: variant || '-', version: text(state.fw_version) || '-' }) : t('sys.fw.unknownOffline')}</span>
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
      <Panel store={store}
        id="sys-slots" testid="sys-slots"
        title={t('sys.slots.title')}
        actions={
          <button class="vtl-button" data-testid="slot-swap" disabled={busy || !connected || state.other_valid !== true} aria-busy={busy} onClick={swap}>
            {busy ? t('sys.busy') : t('sys.slots.swap')}
          </button>
        }
      >
        <p class="vtl-muted" data-testid="slot-info">
          {t('sys.slots.info', {
            running: slotName(text(state.running_partition), t('sys.slots.factory')) || '-',
            other: slotName(text(state.other_partition), t('sys.slots.factory')) || '-',
            label: (EDITIONS as readonly string[]).includes(text(state.other_label)) ? t(`sys.edition.${text(state.other_label)}.title` as TextKey) : text(state.other_label) || '-',
          })}
        </p>
        <OfflineReason store={store} />
        <div class="vtl-device-grid">
          {EDITIONS.map((id) => (
            <article class="vtl-device-tile" key={id} data-testid={`edition-${id}`} data-in-use={String(id === variant)}>
              <div class="vtl-panel-head">
                <h3>{t(`sys.edition.${id}.title` as TextKey)}</h3>
                {id === variant ? <span class="vtl-badge vtl-badge-green">{t('sys.slots.inUse')}</span> : null}
              </div>
              <p class="vtl-muted">{t(`sys.edition.${id}.body` as TextKey)}</p>
              {/* The edition that runs (its badge says so) is not offered again. */}
              {id === variant ? null : (
                <button class="vtl-button" data-testid={`edition-pull-${id}`} disabled={busy || !connected} onClick={() => pull(id)}>
                  {t('sys.slots.install')}
                </button>
              )}
            </article>
          ))}
        </div>
      </Panel>
    </>
  );
}

export function TransportPanel({ store, save }: PageProps & { save: SaveSetting }) {
  const t = store.t;
  const s = store.state.settings;
  const ports = Array.isArray(store.state.deviceState.available_usb_ports) ? (store.state.deviceState.available_usb_ports as Json[]).map(text).filter(Boolean) : [];
  const portChoices = s.preferred_usb_port && !ports.includes(s.preferred_usb_port) ? [...ports, s.preferred_usb_port] : ports;
  return (
    <Panel store={store} id="sys-transport" testid="sys-transport" title={t('sys.transport.title')}>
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

const POWER_SENT: Record<'reboot' | 'usb_download' | 'poweroff', TextKey> = {
  reboot: 'sys.power.rebootSent',
  usb_download: 'sys.power.usbDownloadSent',
  poweroff: 'sys.power.offSent',
};

export function PowerPanel({ store }: PageProps) {
  const t = store.t;
  const { busy, run: act } = useAction();
  const online = clockOnline(store);
  const power = (action: 'reboot' | 'usb_download' | 'poweroff') => {
    if (action === 'poweroff' && !window.confirm(t('sys.power.confirmOff'))) return;
    return act(async () => {
      try {
        store.showClockDone(t(POWER_SENT[action]), acceptedByClock(await store.invoke('device_power_control', { action })));
      } catch (e) {
        store.showFailure('sys.power.failed', e);
      }
    });
  };
  return (
    <Panel store={store} id="sys-power" testid="sys-power" title={t('sys.power.title')}>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="power-reboot" disabled={busy || !online} aria-busy={busy} onClick={() => void power('reboot')}>
          {t('sys.power.reboot')}
        </button>
        <button class="vtl-button" data-testid="power-usb-download" disabled={busy || !online} aria-busy={busy} onClick={() => void power('usb_download')}>
          {t('sys.power.usbDownload')}
        </button>
        <button class="vtl-button" data-testid="power-off" disabled={busy || !online} aria-busy={busy} onClick={() => void power('poweroff')}>
          {t('sys.power.off')}
        </button>
        {busy ? <span class="vtl-muted">{t('sys.busy')}</span> : <OfflineReason store={store} />}
      </div>
    </Panel>
  );
}

