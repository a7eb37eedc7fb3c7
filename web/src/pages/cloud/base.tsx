// The cloud service address: typed, or one of the two built-in ones.
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import { PRODUCTION_BASE_URL, TEST_BASE_URL, baseAddressSelection } from './logic';

export function BaseAddressPanel({ store }: PageProps) {
  const t = store.t;
  const url = store.state.settings.cloud_base_url;
  const selected = baseAddressSelection(url);
  // Saved as typed on every change, so the providers follow the address.
  const save = (value: string) => void store.saveSettings({ ...store.state.settings, cloud_base_url: value });
  return (
    <Panel store={store} id="cloud-base" title={t('cloudPage.baseTitle')} testid="cloud-base">
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('cloudPage.baseTitle')}</span>
          <input type="url" data-testid="base-url" value={url} onInput={(e) => save((e.target as HTMLInputElement).value)} />
        </label>
        <button type="button" class={`vtl-button${selected.test ? ' is-selected' : ''}`} data-testid="base-test" aria-pressed={selected.test} onClick={() => save(TEST_BASE_URL)}>
          {t('cloudPage.baseTest')}
        </button>
        <button type="button" class={`vtl-button${selected.production ? ' is-selected' : ''}`} data-testid="base-production" aria-pressed={selected.production} onClick={() => save(PRODUCTION_BASE_URL)}>
          {t('cloudPage.baseProduction')}
        </button>
      </div>
    </Panel>
  );
}
