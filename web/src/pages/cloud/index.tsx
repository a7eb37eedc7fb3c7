// Cloud & Credits: sign-in, credits and vouchers, binding the USB clock,
// the cloud profile of each bound clock, and the cloud base address.
// Everything the cloud sends is shown as text. Each panel lives in a file of
// its own; the rules are in logic.ts.
import { useEffect, useRef, useState } from 'preact/hooks';
import { isSignedIn } from '../../frame/logic';
import type { PageProps } from '../../frame/page_props';
import { Panel, goToPanel } from '../../frame/panel';
import { AccountPanel } from './account';
import { BaseAddressPanel } from './base';
import { BindPanel } from './bind';
import { DeviceCard } from './devices';
import { accountView, detectedMac, macDetectionKey, profileDraft, type DetectedMac, type ProfileDraft } from './logic';
import { SignInPanel } from './signin';

export function CloudPage({ store }: PageProps) {
  const t = store.t;
  const s = store.state;
  const signedIn = isSignedIn(s.cloudAccount, s.settings);
  const [mac, setMac] = useState<DetectedMac | null>(null);
  const [detecting, setDetecting] = useState(false);
  const [drafts, setDrafts] = useState<Record<string, ProfileDraft>>({});
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const detect = async (quiet: boolean) => {
    setDetecting(true);
    try {
      const found = detectedMac(await store.invoke('cloud_detect_connected_mac'));
      if (!alive.current) return;
      setMac(found);
      if (!quiet && !found) store.showToast(t('cloudPage.macNone'));
    } catch (e) {
      if (!quiet && alive.current) store.showFailure('cloudPage.fail.detect', e);
    } finally {
      if (alive.current) setDetecting(false);
    }
  };

  // Read the MAC silently whenever a clock is attached over USB or its port or MAC changes.
  const detectKey = macDetectionKey(s.deviceState);
  useEffect(() => {
    if (detectKey !== null) void detect(true);
  }, [detectKey]);

  const view = accountView(s.cloudAccount, s.settings);
  const onLogout = () => {
    setDrafts({});
    setMac(null);
  };

  return (
    <div class="vtl-stack" data-testid="cloud-page">
      {signedIn ? <AccountPanel store={store} onLogout={onLogout} /> : <SignInPanel store={store} />}
      {signedIn && !s.accountUnknown && view.devices.length === 0 ? (
        <p class="vtl-note" data-testid="bind-pointer">
          <a
            href="#cloud-binding"
            onClick={(e) => {
              e.preventDefault();
              goToPanel('cloud-binding');
            }}
          >
            {t('cloudPage.noDevices')}
          </a>
        </p>
      ) : null}
      {view.devices.length ? (
        <Panel store={store} id="cloud-devices" title={t('cloudPage.devicesTitle')} testid="cloud-devices">
          <div class="vtl-device-grid">
            {view.devices.map((device) => {
              const id = String(device.id);
              const draft = drafts[id] ?? profileDraft(device, s.ui, t('cloudPage.deskClock'));
              return <DeviceCard key={id} store={store} device={device} draft={draft} onDraft={(d) => setDrafts({ ...drafts, [id]: d })} />;
            })}
          </div>
        </Panel>
      ) : null}
      <BindPanel store={store} signedIn={signedIn} mac={mac} detecting={detecting} onDetect={() => void detect(false)} />
      <BaseAddressPanel store={store} />
    </div>
  );
}
