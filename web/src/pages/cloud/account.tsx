// The signed-in account: who it is, the credits, vouchers, refresh and log-out.
import { useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import { voucherFailureText } from '../../frame/failure';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import { accountView, redeemResult, voucherHint } from './logic';
import { HINT_KEYS } from './signin';

type Which = 'refresh' | 'logout' | 'redeem';

export function AccountPanel({ store, onLogout }: PageProps & { onLogout: () => void }) {
  const t = store.t;
  const view = accountView(store.state.cloudAccount, store.state.settings);
  const unknown = store.state.accountUnknown;
  const [voucher, setVoucher] = useState('');
  // Set when the last refresh failed: what is shown may be out of date.
  const [stale, setStale] = useState('');
  const action = useAction();
  const [which, setWhich] = useState<Which | null>(null);
  const busy = action.busy;
  const start = (w: Which, fn: () => Promise<unknown>) => {
    if (busy) return;
    setWhich(w);
    void action.run(fn);
  };
  const label = (w: Which, idle: TextKey, running: TextKey) => t(busy && which === w ? running : idle);

  const redeem = () => {
    const hint = voucherHint(voucher);
    if (hint) {
      store.showToast(t(HINT_KEYS[hint]));
      return;
    }
    start('redeem', async () => {
      try {
        const result = redeemResult(await store.invoke('cloud_redeem_code', { code: voucher.trim() }));
        store.showToast(t('cloudPage.redeemed'), result.message);
        setVoucher('');
        await store.refreshCloudAccount();
      } catch (e) {
        const text = e instanceof Error ? e.message : String(e);
        const why = voucherFailureText(text);
        if (why) store.showFailureText(t(why), t('cloudPage.fail.redeem'), text);
        else store.showFailure('cloudPage.fail.redeem', e);
      }
    });
  };
  const logout = () =>
    start('logout', async () => {
      try {
        store.setCloudAccount(await store.invoke('cloud_logout'));
        onLogout();
        store.showToast(t('cloudPage.loggedOut'));
      } catch (e) {
        store.showFailure('cloudPage.fail.logout', e);
      }
    });
  // The page's own refresh: a failure is said, and the account stays marked
  // as possibly out of date until a refresh succeeds.
  const refresh = () =>
    start('refresh', async () => {
      try {
        store.setCloudAccount(await store.invoke('cloud_refresh_account'));
        setStale('');
        store.showToast(t('cloudPage.refreshed'));
      } catch (e) {
        setStale(e instanceof Error ? e.message : String(e));
        store.showFailure('cloudPage.fail.refresh', e);
      }
    });
  const tools = (
    <>
      <button type="button" class="vtl-button" data-testid="account-refresh" disabled={busy} onClick={refresh}>
        {label('refresh', 'cloudPage.refreshAccount', 'cloudPage.busy.refreshing')}
      </button>
      <button type="button" class="vtl-button" data-testid="account-logout" disabled={busy} onClick={logout}>
        {label('logout', 'cloudPage.logout', 'cloudPage.busy.loggingOut')}
      </button>
    </>
  );
  return (
    <Panel store={store} id="cloud-account" title={t('cloudPage.accountTitle')} testid="cloud-account" actions={tools}>
      {unknown ? (
        // The address changed: what the settings hold is the old server's account.
        <p class="vtl-note" role="status" data-testid="account-unknown">
          {t('cloudPage.accountUnknown')}
        </p>
      ) : (
        <>
          <div class="vtl-account-who">
            <div class="vtl-account-name" data-testid="account-name">
              {view.name || view.email}
            </div>
            {view.name && view.email ? (
              <div class="vtl-muted" data-testid="account-email">
                {view.email}
              </div>
            ) : null}
          </div>
          {stale ? (
            <p class="vtl-note" role="status" data-testid="account-stale" title={stale}>
              {t('cloudPage.stale')}
            </p>
          ) : null}
          <div class="vtl-credits" data-testid="account-credits" data-credits={view.credits} data-stale={stale ? 'true' : 'false'}>
            {t('cloud.credits', { credits: view.credits })}
          </div>
        </>
      )}
      <form
        class="vtl-row"
        data-testid="voucher-form"
        onSubmit={(e) => {
          e.preventDefault();
          redeem();
        }}
      >
        <label class="vtl-field">
          <span class="vtl-sr">{t('cloudPage.voucher')}</span>
          <input type="text" data-testid="voucher-input" placeholder={t('cloudPage.voucher')} value={voucher} onInput={(e) => setVoucher((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="vtl-button vtl-primary" data-testid="voucher-redeem" disabled={busy}>
          {label('redeem', 'cloudPage.redeem', 'cloudPage.busy.redeeming')}
        </button>
      </form>
    </Panel>
  );
}
