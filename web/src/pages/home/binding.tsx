// Binding the clock to the cloud account, Wi-Fi over USB, and the agent slots.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { isSignedIn } from '../../frame/logic';
import type { TextKey } from '../../i18n';
import { WATCH_MS, bindRefusal, bindingLine, clockId, sameClock, slotCards, wifiAnswerFailed, wifiEntryFault, wifiJoined, wifiUsbOffered, type ClockId } from './logic';
import { clockAction, obj, str, type Timers } from './shared';

export function BindAndWifi({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const s = store.state.deviceState;
  const [attempt, setAttempt] = useState<{ id: ClockId; awaiting: boolean } | null>(null);
  const [ssid, setSsid] = useState('');
  const [pass, setPass] = useState('');
  const [wifi, setWifi] = useState<{ phase: 'connecting' | 'connected' | 'failed' | 'timeout'; id?: ClockId; ssid?: string; ip?: string } | null>(null);
  const binding = useAction();
  const sending = useAction();
  const online = clockOnline(store);
  const stopWatch = useRef<(() => void) | null>(null);
  const stopWifiWatch = useRef<(() => void) | null>(null);

  // The attempt ends when the same clock reports bound; the Wi-Fi join when it is online.
  useEffect(() => {
    if (attempt?.awaiting && s.device_paired === true && sameClock(s, attempt.id)) {
      stopWatch.current?.();
      setAttempt(null);
    }
    if (wifi?.phase === 'connecting' && wifi.id && wifiJoined(s, wifi.id, wifi.ssid ?? '')) {
      stopWifiWatch.current?.();
      setWifi({ phase: 'connected', ip: str(s.wifi_ip) });
    }
  });

  const bind = async () => {
    if (!isSignedIn(store.state.cloudAccount, store.state.settings)) {
      store.navigate('cloud');
      return;
    }
    const id = clockId(s);
    setAttempt({ id, awaiting: false });
    stopWatch.current = timers.after(WATCH_MS, () => setAttempt(null));
    try {
      const ack = await store.invoke('cloud_bind_connected_clock', { nickname: null, avatarId: null, expectedDeviceMac: id.mac || null });
      if (!timers.alive()) return;
      const refusal = bindRefusal(ack, t('home.bind.refused'));
      if (refusal) throw new Error(refusal);
      setAttempt({ id, awaiting: true });
    } catch (e) {
      stopWatch.current?.();
      if (!timers.alive()) return;
      setAttempt(null);
      store.showFailure('home.bind.failed', e, 'cloud');
    }
  };

  const provision = async () => {
    const fault = wifiEntryFault(ssid, pass);
    if (fault) {
      setWifi({ phase: 'failed' });
      store.showToast(t(fault === 'ssid' ? 'home.wifi.badSsid' : 'home.wifi.badPass'));
      return;
    }
    const id = clockId(s);
    try {
      const ack = await store.invoke('provision_clock_wifi_usb', { wifiSsid: ssid, wifiPass: pass, usbPort: id.port });
      if (!timers.alive()) return;
      if (wifiAnswerFailed(ack)) throw new Error(str(obj(ack).detail) || str(obj(obj(ack).data).error) || 'ok: false');
      setPass('');
      setWifi({ phase: 'connecting', id, ssid });
      stopWifiWatch.current = timers.after(WATCH_MS, () => setWifi((w) => (w?.phase === 'connecting' ? { phase: 'timeout' } : w)));
    } catch (e) {
      if (!timers.alive()) return;
      setWifi({ phase: 'failed' });
      store.showFailure('home.wifi.failed', e);
    }
  };

  const line = bindingLine(s, attempt);
  const showWifi = wifiUsbOffered(s) || (wifi !== null && wifi.phase !== 'failed');
  return (
    <section class="vtl-panel" data-testid="home-binding">
      <div class="vtl-panel-head">
        <h2>{t('home.bind.title')}</h2>
        {line === 'bind' ? (
          <button class="vtl-button vtl-primary" data-testid="home-bind" disabled={binding.busy} onClick={() => void binding.run(bind)}>
            {binding.busy ? t('home.bind.binding') : t('home.bind.button')}
          </button>
        ) : (
          <span class="vtl-muted" data-testid="home-bind-line" data-line={line}>
            {t(`home.bind.${line}` as TextKey)}
          </span>
        )}
      </div>
      {showWifi || wifi ? (
        <form
          class="vtl-row"
          data-testid="home-wifi"
          onSubmit={(e) => {
            e.preventDefault();
            void sending.run(provision);
          }}
        >
          <strong>{t('home.wifi.title')}</strong>
          <input data-testid="home-wifi-ssid" aria-label={t('home.wifi.ssid')} placeholder={t('home.wifi.ssid')} value={ssid} onInput={(e) => setSsid((e.target as HTMLInputElement).value)} />
          <input type="password" data-testid="home-wifi-pass" aria-label={t('home.wifi.pass')} autocomplete="new-password" placeholder={t('home.wifi.pass')} value={pass} onInput={(e) => setPass((e.target as HTMLInputElement).value)} />
          <button class="vtl-button" type="submit" data-testid="home-wifi-send" disabled={wifi?.phase === 'connecting' || sending.busy || !online}>
            {sending.busy ? t('home.wifi.sending') : t('home.wifi.send')}
          </button>
          {wifi ? (
            <span class="vtl-muted" data-testid="home-wifi-phase" data-phase={wifi.phase}>
              {t(`home.wifi.${wifi.phase}` as TextKey, { ip: wifi.ip ?? '' })}
            </span>
          ) : null}
        </form>
      ) : null}
    </section>
  );
}

export function Slots({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const cards = slotCards(store.state.deviceState.sessions);
  const answer = useAction();
  const online = clockOnline(store);
  return (
    <section class="vtl-panel" data-testid="home-slots">
      <h2>{t('home.slots.title')}</h2>
      {cards.length === 0 ? <p class="vtl-muted">{t('home.slots.idle')}</p> : null}
      {cards.map((c, i) => (
        <div class="vtl-slot" key={i} data-testid="home-slot" data-badge={c.badge}>
          <div class="vtl-row">
            <strong>{c.agent || t('home.slots.agent')}</strong>
            <span class="vtl-muted">{c.repo}</span>
            <span class={`vtl-badge vtl-badge-${c.badge === 'confirming' ? 'red' : c.badge === 'completed' ? 'green' : 'muted'}`}>{t(`home.slots.${c.badge}` as TextKey)}</span>
          </div>
          <p>{c.detail}</p>
          {c.badge === 'confirming' ? (
            <div class="vtl-row">
              <button class="vtl-button vtl-primary" data-testid="home-slot-allow" disabled={!online || answer.busy} onClick={() => void answer.run(() => clockAction(store, timers, 'SIM_APPROVE', 160))}>
                {t('home.slots.allow')}
              </button>
              <button class="vtl-button" data-testid="home-slot-reject" disabled={!online || answer.busy} onClick={() => void answer.run(() => clockAction(store, timers, 'SIM_REJECT', 160))}>
                {t('home.slots.reject')}
              </button>
            </div>
          ) : null}
        </div>
      ))}
    </section>
  );
}

