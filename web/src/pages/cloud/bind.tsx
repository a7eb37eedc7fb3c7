// Binding the clock on USB to the account.
import { useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import { BIND_COMPANIONS, bindBlocker, bindDefaults, bindOutcome, companionName, optionalText, type DetectedMac } from './logic';

const BLOCKER_TEXT: Record<NonNullable<ReturnType<typeof bindBlocker>>, TextKey> = {
  signIn: 'cloudPage.bindNeedsSignIn',
  usb: 'cloudPage.bindNeedsUsb',
  mac: 'cloudPage.bindNeedsMac',
  bound: 'cloudPage.bindAlready',
};

interface BindProps extends PageProps {
  signedIn: boolean;
  mac: DetectedMac | null;
  detecting: boolean;
  onDetect: () => void;
}

export function BindPanel({ store, signedIn, mac, detecting, onDetect }: BindProps) {
  const t = store.t;
  const s = store.state;
  const defaults = bindDefaults(s.deviceState, s.characters, s.ui);
  const [nickname, setNickname] = useState<string | null>(null);
  const [avatarId, setAvatarId] = useState<string | null>(null);
  const binding = useAction();
  const blocker = bindBlocker(signedIn, s.deviceState, mac, s.cloudAccount);
  const enabled = blocker === null;
  const bind = async () => {
    try {
      const answer = await store.invoke('cloud_bind_connected_clock', {
        nickname: optionalText(nickname ?? defaults.nickname),
        avatarId: optionalText(avatarId ?? defaults.avatarId),
        // Bind the clock whose address the user saw, not one swapped in since.
        expectedDeviceMac: mac?.mac ?? null,
      });
      const outcome = bindOutcome(answer);
      if (!outcome.ok) throw new Error(outcome.message || t('cloudPage.bindRefused'));
      store.showToast(t('cloudPage.bound'), outcome.message);
      await store.refreshCloudAccount();
    } catch (e) {
      store.showFailure('cloudPage.fail.bind', e);
    }
  };
  return (
    <Panel store={store} id="cloud-binding" title={t('cloudPage.bindTitle')} testid="cloud-binding">
      <p class="vtl-muted">{t('cloudPage.bindBody')}</p>
      <div class="vtl-row">
        <span data-testid="mac-value">{mac ? t('cloudPage.macFound', { mac: mac.mac, source: mac.source === 'device_snapshot' ? t('cloudPage.macFromClock') : mac.source || '-' }) : t('cloudPage.macNone')}</span>
        <button type="button" class="vtl-button" data-testid="mac-detect" disabled={detecting} onClick={onDetect}>
          {detecting ? t('cloudPage.busy.detecting') : t('cloudPage.detectMac')}
        </button>
      </div>
      <div class="vtl-form-grid">
        <label class="vtl-form-row">
          <span>{t('cloudPage.nickname')}</span>
          <input type="text" data-testid="bind-nickname" value={nickname ?? defaults.nickname} onInput={(e) => setNickname((e.target as HTMLInputElement).value)} />
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.companion')}</span>
          <select data-testid="bind-companion" value={avatarId ?? defaults.avatarId} onChange={(e) => setAvatarId((e.target as HTMLSelectElement).value)}>
            {BIND_COMPANIONS.map((id) => (
              <option key={id} value={id}>
                {companionName(id, s.characters, s.ui)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div class="vtl-row">
        <button type="button" class="vtl-button vtl-primary" data-testid="bind-clock" data-busy={binding.busy ? 'true' : 'false'} disabled={binding.busy || !enabled} onClick={() => void binding.run(bind)}>
          {binding.busy ? t('cloudPage.busy.binding') : t('cloudPage.bind')}
        </button>
        {blocker ? (
          <span class="vtl-muted" data-testid="bind-needs">
            {t(BLOCKER_TEXT[blocker])}
          </span>
        ) : null}
      </div>
    </Panel>
  );
}
