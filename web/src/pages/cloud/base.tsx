// The cloud service address: typed, or one of the two built-in ones.
import { useRef } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import { PRODUCTION_BASE_URL, TEST_BASE_URL, baseAddressSelection, serverSwitchOutcome, type ServerChoice } from './logic';

export function BaseAddressPanel({ store }: PageProps) {
  const t = store.t;
  const url = store.state.settings.cloud_base_url;
  const selected = baseAddressSelection(url);
  const switching = useAction();
  // Saved as typed on every change, so the providers follow the address. An
  // account belongs to its server: from the first change the old server's
  // is no longer shown, and the account is not known until the new one answers.
  const saving = useRef<Promise<boolean>>(Promise.resolve(true));
  const save = (value: string) => {
    if (value !== store.state.settings.cloud_base_url) store.forgetCloudAccount();
    return (saving.current = store.saveSettings({ ...store.state.settings, cloud_base_url: value }));
  };
  // The server is asked once the address it names has been saved.
  const ask = async (choice: ServerChoice) => {
    if (!(await saving.current)) return;
    const failure = await store.askCloudServer();
    const outcome = serverSwitchOutcome(failure, !store.state.accountUnknown, choice);
    const details = failure instanceof Error ? failure.message : failure ? String(failure) : '';
    if (outcome.kind === 'unreachable') store.showFailureText(t(outcome.sentence), t('cloudPage.accountNotKnownLine'), details);
    else if (outcome.kind === 'failed') store.showFailure('cloudPage.fail.refresh', failure);
    else if (choice !== 'typed') store.showToast(t(choice === 'test' ? 'cloudPage.baseNowTest' : 'cloudPage.baseNowProduction'));
  };
  const choose = (value: string, choice: ServerChoice) =>
    void switching.run(async () => {
      if (await save(value)) await ask(choice);
    });
  return (
    <Panel store={store} id="cloud-base" title={t('cloudPage.baseTitle')} testid="cloud-base">
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('cloudPage.baseTitle')}</span>
          <input type="url" data-testid="base-url" value={url} onInput={(e) => void save((e.target as HTMLInputElement).value)} onChange={() => void switching.run(() => ask('typed'))} />
        </label>
        <button type="button" class={`vtl-button${selected.test ? ' is-selected' : ''}`} data-testid="base-test" aria-pressed={selected.test} disabled={switching.busy} onClick={() => choose(TEST_BASE_URL, 'test')}>
          {t('cloudPage.baseTest')}
        </button>
        <button type="button" class={`vtl-button${selected.production ? ' is-selected' : ''}`} data-testid="base-production" aria-pressed={selected.production} disabled={switching.busy} onClick={() => choose(PRODUCTION_BASE_URL, 'production')}>
          {t('cloudPage.baseProduction')}
        </button>
      </div>
    </Panel>
  );
}
