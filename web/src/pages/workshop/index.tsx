// Firmware Workshop: the tools of the clock's special editions, all over its
// LAN address: the Keyloft macro deck, the Quillet recorder and its minutes,
// and the Tillbeam ticker's test order. What the clock or a file says is
// shown as text.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import type { PageProps } from '../../frame/page_props';
import { cloudBadge } from '../../frame/logic';
import type { TextKey } from '../../i18n';
import {
  MACRO_ACTIONS,
  TEST_ORDER_DEFAULTS,
  answerText,
  bookmarkSeconds,
  bytesText,
  clockAddress,
  deckAfterLanguage,
  deckFromAnswer,
  durationText,
  editSlot,
  kbText,
  macroDeckFor,
  minutesView,
  recorderListing,
  sentAddress,
  shownAddress,
  testOrderText,
  withoutFile,
  type MacroDeck,
  type MinutesView,
  type RecorderListing,
  type TestOrder,
} from './logic';

function AddressPanel({ store, edited, onEdit }: PageProps & { edited: string | null; onEdit: (v: string | null) => void }) {
  const t = store.t;
  const followed = clockAddress(store.state.deviceState, store.state.settings);
  return (
    <section class="vtl-panel" data-testid="ws-address-panel">
      <h2>{t('workshop.addressTitle')}</h2>
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('workshop.addressTitle')}</span>
          <input type="url" data-testid="ws-address" value={shownAddress(edited, followed)} onInput={(e) => onEdit((e.target as HTMLInputElement).value)} />
        </label>
        <button class="vtl-button" data-testid="ws-address-restore" disabled={edited === null} onClick={() => onEdit(null)}>
          {t('workshop.addressRestore')}
        </button>
      </div>
      <p class="vtl-muted" data-testid="ws-address-mode" data-following={String(edited === null)}>
        {t(edited === null ? 'workshop.addressFollowing' : 'workshop.addressEdited')}
      </p>
    </section>
  );
}

function MacroPanel({ store, deviceUrl, deck, onDeck }: PageProps & { deviceUrl: () => string | null; deck: MacroDeck; onDeck: (d: MacroDeck) => void }) {
  const t = store.t;
  const { busy, run: act } = useAction();
  const exchange = (failure: TextKey, done: TextKey, run: () => Promise<unknown>) =>
    act(async () => {
      try {
        const answer = await run();
        onDeck(deckFromAnswer(answer, store.state.ui));
        const url = (answer as { device_url?: unknown } | null)?.device_url;
        store.showToast(t(done, { url: typeof url === 'string' ? url : '' }));
      } catch (e) {
        store.showFailure(failure, e);
      }
    });
  const read = () => exchange('workshop.fail.read', 'workshop.macrosReadDone', () => store.invoke('keyloft_fetch_macros', { deviceUrl: deviceUrl() }));
  const save = () =>
    exchange('workshop.fail.save', 'workshop.macrosSaved', () => store.invoke('keyloft_save_macros', { deviceUrl: deviceUrl(), macros: deck.slots.map((m) => ({ ...m })) }));
  const reset = () => {
    onDeck(macroDeckFor(store.state.ui));
    store.showToast(t('workshop.macrosResetDone'));
  };
  const settings = store.state.settings;
  return (
    <section class="vtl-panel" data-testid="ws-macros" data-origin={deck.origin}>
      <div class="vtl-panel-head">
        <h2>{t('workshop.macrosTitle')}</h2>
        <div class="vtl-row">
          <button class="vtl-button" data-testid="ws-macros-read" disabled={busy} onClick={() => void read()}>
            {t('workshop.macrosRead')}
          </button>
          <button class="vtl-button vtl-primary" data-testid="ws-macros-save" disabled={busy} onClick={() => void save()}>
            {t('workshop.macrosSave')}
          </button>
          <button class="vtl-button" data-testid="ws-macros-reset" disabled={busy} onClick={reset}>
            {t('workshop.macrosReset')}
          </button>
        </div>
      </div>
      <p class="vtl-muted">{t('workshop.macrosBody')}</p>
      <table class="vtl-ws-table">
        <thead>
          <tr>
            <th>#</th>
            <th>{t('workshop.macroLabel')}</th>
            <th>{t('workshop.macroAction')}</th>
            <th>{t('workshop.macroKeys')}</th>
          </tr>
        </thead>
        <tbody>
          {deck.slots.map((m) => (
            <tr key={m.slot} data-testid={`ws-macro-${m.slot}`}>
              <td>{m.slot + 1}</td>
              <td>
                <input type="text" data-testid={`ws-macro-label-${m.slot}`} aria-label={t('workshop.macroLabel')} value={m.label} onInput={(e) => onDeck(editSlot(deck, m.slot, { label: (e.target as HTMLInputElement).value }))} />
              </td>
              <td>
                <select data-testid={`ws-macro-action-${m.slot}`} aria-label={t('workshop.macroAction')} value={m.action} onChange={(e) => onDeck(editSlot(deck, m.slot, { action: (e.target as HTMLSelectElement).value }))}>
                  {[...MACRO_ACTIONS, ...((MACRO_ACTIONS as readonly string[]).includes(m.action) ? [] : [m.action])].map((a) => (
                    <option key={a} value={a}>
                      {(MACRO_ACTIONS as readonly string[]).includes(a) ? t(`workshop.action.${a}` as TextKey) : a}
                    </option>
                  ))}
                </select>
              </td>
              <td>
                <input type="text" data-testid={`ws-macro-keys-${m.slot}`} aria-label={t('workshop.macroKeys')} value={m.keys} onInput={(e) => onDeck(editSlot(deck, m.slot, { keys: (e.target as HTMLInputElement).value }))} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <label class="vtl-switch">
        <input
          type="checkbox"
          data-testid="ws-paste"
          checked={settings.paste_to_frontmost_cursor}
          onChange={(e) => void store.saveSettings({ ...store.state.settings, paste_to_frontmost_cursor: (e.target as HTMLInputElement).checked })}
        />
        <span>{t('workshop.paste')}</span>
      </label>
    </section>
  );
}

function EngineChoice({ store, useCloud, onUseCloud }: PageProps & { useCloud: boolean; onUseCloud: (v: boolean) => void }) {
  const t = store.t;
  const s = store.state.settings;
  const badge = cloudBadge(store.state.cloudAccount, s, store.state.accountUnknown);
  // Saved when the field is left, so typing does not write the file on every key.
  const saveField = (key: 'ollama_base_url' | 'ollama_model', value: string) => {
    if (store.state.settings[key] !== value) void store.saveSettings({ ...store.state.settings, [key]: value });
  };
  return (
    <div class="vtl-form-grid" data-testid="ws-engine" data-cloud={String(useCloud)}>
      <h3>{t('workshop.engineTitle')}</h3>
      <div class="vtl-row">
        <button class={`vtl-button${useCloud ? '' : ' is-selected'}`} data-testid="ws-engine-local" aria-pressed={!useCloud} onClick={() => onUseCloud(false)}>
          {t('workshop.engineLocal')}
        </button>
        <button class={`vtl-button${useCloud ? ' is-selected' : ''}`} data-testid="ws-engine-cloud" aria-pressed={useCloud} onClick={() => onUseCloud(true)}>
          {t('workshop.engineCloud')}
        </button>
      </div>
      {useCloud ? (
        <div class="vtl-row">
          <button class="vtl-button" data-testid="ws-goto-cloud" onClick={() => store.navigate('cloud')}>
            {badge === 'unknown' ? t('cloud.accountUnknown') : badge ? t('cloud.credits', { credits: badge.credits }) : t('cloud.signIn')}
          </button>
        </div>
      ) : (
        <>
          <label class="vtl-form-row vtl-form-wide">
            <span>{t('workshop.ollamaUrl')}</span>
            <input type="url" data-testid="ws-ollama-url" key={`u-${s.ollama_base_url}`} defaultValue={s.ollama_base_url} onChange={(e) => saveField('ollama_base_url', (e.target as HTMLInputElement).value)} />
          </label>
          <label class="vtl-form-row vtl-form-wide">
            <span>{t('workshop.ollamaModel')}</span>
            <input type="text" data-testid="ws-ollama-model" key={`m-${s.ollama_model}`} defaultValue={s.ollama_model} onChange={(e) => saveField('ollama_model', (e.target as HTMLInputElement).value)} />
          </label>
        </>
      )}
    </div>
  );
}

function MinutesPanel({ store, minutes }: PageProps & { minutes: MinutesView }) {
  const t = store.t;
  const copy = async () => {
    try {
      await store.invoke('copy_text_to_clipboard_cmd', { text: minutes.markdown });
      store.showToast(t('workshop.minutesCopied'));
    } catch (e) {
      store.showFailure('workshop.fail.copy', e, 'computer');
    }
  };
  return (
    <section class="vtl-panel" data-testid="ws-minutes" data-file={minutes.fileName}>
      <div class="vtl-panel-head">
        <h2>{t('workshop.minutesTitle', { name: minutes.fileName })}</h2>
        <button class="vtl-button" data-testid="ws-minutes-copy" onClick={() => void copy()}>
          {t('workshop.minutesCopy')}
        </button>
      </div>
      <p class="vtl-muted" data-testid="ws-minutes-engine">
        {t('workshop.minutesEngine', { engine: minutes.engine })}
      </p>
      <p class="vtl-muted" data-testid="ws-minutes-path">
        {minutes.savedMdPath}
      </p>
      <pre class="vtl-ws-text" data-testid="ws-minutes-text">
        {minutes.markdown}
      </pre>
      <details>
        <summary>{t('workshop.minutesTranscript')}</summary>
        <pre class="vtl-ws-text" data-testid="ws-minutes-transcript">
          {minutes.transcript}
        </pre>
      </details>
    </section>
  );
}

function RecorderPanel({ store, deviceUrl, onMinutes }: PageProps & { deviceUrl: () => string | null; onMinutes: (m: MinutesView) => void }) {
  const t = store.t;
  const [listing, setListing] = useState<RecorderListing | null>(null);
  const fetching = useAction();
  const [working, setWorking] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [useCloud, setUseCloud] = useState(false);

  const fetchList = () =>
    fetching.run(async () => {
      try {
        const next = recorderListing(await store.invoke('recorder_list_files', { deviceUrl: deviceUrl() }));
        setListing(next);
        store.showToast(t('workshop.recListed', { count: next.files.length }));
      } catch (e) {
        store.showFailure('workshop.fail.list', e);
      }
    });
  const remove = async (name: string) => {
    setConfirming(null);
    setWorking(name);
    try {
      await store.invoke('recorder_delete_file', { deviceUrl: deviceUrl(), fileName: name });
      setListing((l) => (l ? withoutFile(l, name) : l));
      store.showToast(t('workshop.deleted', { name }));
    } catch (e) {
      store.showFailure('workshop.fail.delete', e);
    } finally {
      setWorking(null);
    }
  };
  const summarise = async (name: string) => {
    setWorking(name);
    try {
      const minutes = minutesView(await store.invoke('recorder_transcribe_and_summarize', { deviceUrl: deviceUrl(), fileName: name, useCloudLlm: useCloud }));
      onMinutes(minutes);
      store.showToast(t('workshop.minutesSaved', { path: minutes.savedMdPath }));
    } catch (e) {
      store.showFailure('workshop.fail.minutes', e);
    } finally {
      setWorking(null);
    }
  };
  const openFolder = async (kind: 'recordings' | 'minutes') => {
    try {
      store.showToast(t('workshop.opened', { path: answerText(await store.invoke('open_vantrel_output_dir', { kind })) }));
    } catch (e) {
      store.showFailure('workshop.fail.open', e, 'computer');
    }
  };

  return (
    <section class="vtl-panel" data-testid="ws-recorder">
      <div class="vtl-panel-head">
        <h2>{t('workshop.recorderTitle')}</h2>
        <div class="vtl-row">
          <button class="vtl-button vtl-primary" data-testid="ws-rec-fetch" disabled={fetching.busy} aria-busy={fetching.busy} onClick={() => void fetchList()}>
            {t('workshop.recFetch')}
          </button>
          <button class="vtl-button" data-testid="ws-open-recordings" onClick={() => void openFolder('recordings')}>
            {t('workshop.openRecordings')}
          </button>
          <button class="vtl-button" data-testid="ws-open-minutes" onClick={() => void openFolder('minutes')}>
            {t('workshop.openMinutes')}
          </button>
        </div>
      </div>
      {listing ? (
        <p class="vtl-muted" data-testid="ws-rec-storage">
          {t('workshop.recStorage', { storage: listing.storage || '-', free: kbText(listing.freeKb), total: kbText(listing.totalKb) })}
          {listing.recording ? ` · ${t('workshop.recRecording')}` : ''}
        </p>
      ) : null}
      {listing && listing.files.length === 0 ? <p class="vtl-muted">{t('workshop.recEmpty')}</p> : null}
      {listing && listing.files.length ? (
        <ul class="vtl-ws-files" data-testid="ws-rec-list">
          {listing.files.map((f) => {
            const marks = bookmarkSeconds(f.bookmarks);
            return (
              <li key={f.name} data-testid="ws-rec-row" data-name={f.name}>
                <div class="vtl-grow">
                  <div class="vtl-ws-name" data-testid="ws-rec-name">
                    {f.name}
                  </div>
                  <div class="vtl-muted">{[bytesText(f.sizeBytes), durationText(f.durationSec), f.format].filter((p) => p !== '').join(' · ')}</div>
                  <div class="vtl-muted" data-testid="ws-rec-bookmarks" data-count={marks.length}>
                    {marks.length ? t('workshop.recBookmarks', { count: marks.length, list: marks.map((s) => `${s} s`).join(', ') }) : t('workshop.recNoBookmarks')}
                  </div>
                  {confirming === f.name ? (
                    <div class="vtl-row vtl-ws-confirm" data-testid="ws-delete-confirm-row">
                      <span data-testid="ws-delete-question">{t('workshop.deleteConfirm', { name: f.name })}</span>
                      <button class="vtl-button vtl-primary" data-testid="ws-delete-confirm" onClick={() => void remove(f.name)}>
                        {t('workshop.deleteYes')}
                      </button>
                      <button class="vtl-button" data-testid="ws-delete-cancel" onClick={() => setConfirming(null)}>
                        {t('workshop.deleteNo')}
                      </button>
                    </div>
                  ) : null}
                </div>
                <div class="vtl-row">
                  <button class="vtl-button vtl-primary" data-testid="ws-rec-transcribe" disabled={working !== null} onClick={() => void summarise(f.name)}>
                    {working === f.name ? t('workshop.recWorking') : t('workshop.recTranscribe')}
                  </button>
                  <button class="vtl-button" data-testid="ws-rec-delete" disabled={working !== null} onClick={() => setConfirming(f.name)}>
                    {t('workshop.recDelete')}
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
      <EngineChoice store={store} useCloud={useCloud} onUseCloud={setUseCloud} />
    </section>
  );
}

function TickerPanel({ store, deviceUrl }: PageProps & { deviceUrl: () => string | null }) {
  const t = store.t;
  const [order, setOrder] = useState<TestOrder>(TEST_ORDER_DEFAULTS);
  const [detail, setDetail] = useState<string | null>(null);
  const { busy, run: act } = useAction();
  const send = () =>
    act(async () => {
      try {
        const answer = acceptedByClock(await store.invoke('trigger_tillbeam_test_webhook', { deviceUrl: deviceUrl(), ...order }));
        setDetail(testOrderText(answer));
        store.showClockDone(t('workshop.orderSent'), answer);
      } catch (e) {
        store.showFailure('workshop.fail.order', e);
      }
    });
  const field = (key: keyof TestOrder, label: TextKey) => (
    <label class="vtl-form-row vtl-form-wide">
      <span>{t(label)}</span>
      <input type="text" data-testid={`ws-order-${key}`} value={order[key]} onInput={(e) => setOrder({ ...order, [key]: (e.target as HTMLInputElement).value })} />
    </label>
  );
  return (
    <section class="vtl-panel" data-testid="ws-ticker">
      <h2>{t('workshop.tickerTitle')}</h2>
      <p class="vtl-muted">{t('workshop.tickerBody')}</p>
      <div class="vtl-form-grid">
        {field('amount', 'workshop.orderAmount')}
        {field('currency', 'workshop.orderCurrency')}
        {field('label', 'workshop.orderLabel')}
      </div>
      <div class="vtl-row">
        <button class="vtl-button vtl-primary" data-testid="ws-order-send" disabled={busy} onClick={() => void send()}>
          {t('workshop.orderSend')}
        </button>
        {detail !== null ? <span data-testid="ws-order-detail">{detail}</span> : null}
      </div>
    </section>
  );
}

export function WorkshopPage({ store }: PageProps) {
  const t = store.t;
  const ui = store.state.ui;
  const [edited, setEdited] = useState<string | null>(null);
  const [deck, setDeck] = useState<MacroDeck>(() => macroDeckFor(ui));
  const [minutes, setMinutes] = useState<MinutesView | null>(null);
  // Calls read the address when they start, so a later edit does not change a running one.
  const address = useRef({ edited, followed: '' });
  address.current = { edited, followed: clockAddress(store.state.deviceState, store.state.settings) };
  const deviceUrl = () => sentAddress(address.current.edited, address.current.followed);

  useEffect(() => setDeck((d) => deckAfterLanguage(d, ui)), [ui]);

  return (
    <div class="vtl-stack" data-testid="workshop-page">
      <p class="vtl-muted">{t('workshop.intro')}</p>
      {clockOnline(store) ? null : (
        <p class="vtl-note" data-testid="ws-offline">
          {t('workshop.offlineNote')}
        </p>
      )}
      <AddressPanel store={store} edited={edited} onEdit={setEdited} />
      <MacroPanel store={store} deviceUrl={deviceUrl} deck={deck} onDeck={setDeck} />
      <RecorderPanel store={store} deviceUrl={deviceUrl} onMinutes={setMinutes} />
      {minutes ? <MinutesPanel store={store} minutes={minutes} /> : null}
      <TickerPanel store={store} deviceUrl={deviceUrl} />
    </div>
  );
}
