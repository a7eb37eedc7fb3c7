// The cloud service address: typed, or one of the two built-in ones.
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import { PRODUCTION_BASE_URL, TEST_BASE_URL, baseAddressSelection } from './logic';

export function BaseAddressPanel({ store }: PageProps) {
  const t = store.t;
  const url = store.state.settings.cloud_base_url;
  const selected = baseAddressSelection(url);
  const switching = useAction();
  // Saved as typed on every change, so the providers follow the address.
  const save = (value: string) => store.saveSettings({ ...store.state.settings, cloud_base_url: value });
  // An account belongs to its server: once the address is settled the badge
  // shows what the new server says of it (another account, or none).
  const followAccount = () => void store.refreshCloudAccount();
  const choose = (value: string, said: 'cloudPage.baseNowTest' | 'cloudPage.baseNowProduction') =>
    void switching.run(async () => {
      if (!(await save(value))) return;
      store.showToast(t(said));
      await store.refreshCloudAccount();
    });
  return (
    <Panel store={store} id="cloud-base" title={t('cloudPage.baseTitle')} testid="cloud-base">
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('cloudPage.baseTitle')}</span>
          <input type="url" data-testid="base-url" value={url} onInput={(e) => void save((e.target as HTMLInputElement).value)} onChange={followAccount} />
        </label>
        <button type="button" class={`vtl-button${selected.test ? ' is-selected' : ''}`} data-testid="base-test" aria-pressed={selected.test} disabled={switching.busy} onClick={() => choose(TEST_BASE_URL, 'cloudPage.baseNowTest')}>
          {t('cloudPage.baseTest')}
        </button>
        <button type="button" class={`vtl-button${selected.production ? ' is-selected' : ''}`} data-testid="base-production" aria-pressed={selected.production} disabled={switching.busy} onClick={() => choose(PRODUCTION_BASE_URL, 'cloudPage.baseNowProduction')}>
          {t('cloudPage.baseProduction')}
        </button>
      </div>
    </Panel>
  );
}
