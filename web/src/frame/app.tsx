import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { CloudPage } from '../pages/cloud';
import { HardwarePage } from '../pages/hardware';
import { HomePage } from '../pages/home';
import { PersonaPage } from '../pages/persona';
import { SystemPage } from '../pages/system';
import { WorkshopPage } from '../pages/workshop';
import type { TextKey } from '../i18n';
import { CompanionAvatar } from './avatar';
import { UI_LANGUAGES, normalizeCompanionId, type UiLanguage } from './language';
import {
  avatarMood,
  cloudBadge,
  companionDisplayName,
  connectionBadge,
  deviceCardLine,
  deviceSwitcherOptions,
  showOnboarding,
  switcherValue,
  onboardingEnable,
  type OnboardingChoices,
} from './logic';
import { shortenPaths } from './failure';
import { deviceModel } from './models';
import type { PageProps } from './page_props';
import type { FrameStore, PageId } from './store';
import './states.css';


const PAGE_VIEWS: Record<PageId, ComponentType<PageProps>> = {
  home: HomePage,
  persona: PersonaPage,
  hardware: HardwarePage,
  workshop: WorkshopPage,
  cloud: CloudPage,
  system: SystemPage,
};

const PAGE_ICONS: Record<PageId, string> = {
  home: '◉',
  persona: '☺',
  hardware: '⚙',
  workshop: '⚒',
  cloud: '☁',
  system: '⌘',
};

const LANGUAGE_LABELS: Record<UiLanguage, string> = { en: 'English', 'zh-CN': '简体中文', 'zh-TW': '繁體中文' };

function useFrame(store: FrameStore) {
  const [, setTick] = useState(0);
  useEffect(() => {
    const stop = store.subscribe(() => setTick((n) => n + 1));
    // A change made before this subscription (the first calls answer fast) is drawn now.
    setTick((n) => n + 1);
    return stop;
  }, [store]);
  return store.state;
}

function DeviceCard({ store }: PageProps) {
  const s = store.state;
  const t = store.t;
  const model = deviceModel(s.settings.active_device_sku);
  const id = normalizeCompanionId(s.characters.active_avatar_id);
  const profile = s.characters.profiles.find((p) => p.id === s.characters.active_avatar_id);
  const badge = connectionBadge(s.deviceState, s.connectionLost);
  const line = deviceCardLine(s.deviceState, s.connectionLost, model.shortCode);
  const mood = avatarMood(s.deviceState);
  const badgeText: Record<typeof badge, TextKey> = { usbWifi: 'card.usbWifi', wifi: 'card.wifi', usb: 'card.usb', waiting: 'card.waiting', appLost: 'card.appLost' };
  return (
    <div class="vtl-device-card" data-testid="device-card">
      <CompanionAvatar id={id} mood={mood} size={56} customPngB64={typeof profile?.custom_png_b64 === 'string' ? profile.custom_png_b64 : null} />
      <div class="vtl-device-card-body">
        <div class="vtl-device-name" data-testid="companion-name">
          {companionDisplayName(s.characters, s.deviceState, s.ui)}
        </div>
        <div class="vtl-device-env" data-testid="device-env">
          {'key' in line ? t(line.key) : line.text}
        </div>
        <div class="vtl-device-meta">
          <span class={`vtl-badge vtl-badge-${badge === 'waiting' || badge === 'appLost' ? 'muted' : 'green'}`} data-testid="connection-badge" data-badge={badge}>
            {t(badgeText[badge])}
          </span>
          {/* The clock's time as it last sent it is not shown once the app is gone. */}
          {s.deviceState.clock_hhmm && !s.connectionLost ? (
            <span class="vtl-clock" data-testid="clock-hhmm">
              {s.deviceState.clock_hhmm}
            </span>
          ) : null}
        </div>
      </div>
    </div>
  );
}

function Sidebar({ store }: PageProps) {
  const s = store.state;
  return (
    <aside class="vtl-sidebar">
      <div class="vtl-brand">
        <span class="vtl-brand-mark">V</span>
        <span>{store.t('app.title')}</span>
      </div>
      <nav class="vtl-nav" data-testid="nav">
        {store.visiblePages().map((page) => (
          <button
            key={page}
            class={`vtl-nav-item${s.page === page ? ' is-active' : ''}`}
            data-page={page}
            aria-current={s.page === page ? 'page' : undefined}
            onClick={() => store.navigate(page)}
          >
            <span class="vtl-nav-icon" aria-hidden="true">
              {PAGE_ICONS[page]}
            </span>
            {store.t(`nav.${page}` as TextKey)}
          </button>
        ))}
      </nav>
      <DeviceCard store={store} />
    </aside>
  );
}

function TopBar({ store }: PageProps) {
  const s = store.state;
  const t = store.t;
  const options = deviceSwitcherOptions(s.cloudAccount, s.deviceState, s.ui, s.connectionLost);
  const badge = cloudBadge(s.cloudAccount, s.settings, s.accountUnknown);
  const cloud = badge === 'unknown' ? null : badge;
  const cloudOptions = options.filter((o) => o.kind === 'cloud');
  const localOptions = options.filter((o) => o.kind === 'local');
  const unknown = t('top.deviceUnknown');
  const optionText = (o: (typeof options)[number]) => {
    if (o.kind === 'cloud') return o.online === null ? `${o.label} · ${unknown}` : `${o.online ? '●' : '○'} ${o.label}`;
    return o.connected === null ? `${o.label} · ${unknown}` : o.connected ? `${o.label} · ${t('top.deviceConnected')}` : o.label;
  };
  const selected = switcherValue(s.settings, s.cloudAccount);
  const shown = options.find((o) => o.value === selected);
  return (
    <header class="vtl-topbar">
      <h1 class="vtl-page-title" data-testid="page-title">
        {t(`nav.${s.page}` as TextKey)}
      </h1>
      <div class="vtl-topbar-actions">
        <label class="vtl-field vtl-switcher">
          <span class="vtl-sr">{t('top.device')}</span>
          {/* As wide as the chosen device's text, so "· connected" is never cut. */}
          <span class="vtl-switcher-sizer" aria-hidden="true">
            {shown ? optionText(shown) : ''}
          </span>
          <select data-testid="device-switcher" disabled={s.connectionLost} value={selected} onChange={(e) => void store.selectDevice((e.target as HTMLSelectElement).value)}>
            {cloudOptions.length ? (
              <optgroup label={t('top.deviceCloudGroup')}>
                {cloudOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {optionText(o)}
                  </option>
                ))}
              </optgroup>
            ) : null}
            <optgroup label={t('top.deviceLocalGroup')}>
              {localOptions.map((o) => (
                <option key={o.value} value={o.value}>
                  {optionText(o)}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        {/* On a narrow window the glyph stands for the word, which stays for screen readers. */}
        <button class="vtl-button vtl-refresh" data-testid="refresh" data-busy={String(s.refreshing)} title={s.refreshing ? t('top.refreshing') : t('top.refresh')} disabled={s.refreshing || s.connectionLost} onClick={() => void store.refresh()}>
          <span class="vtl-refresh-glyph" aria-hidden="true">
            ↻
          </span>
          <span class="vtl-refresh-text">{s.refreshing ? t('top.refreshing') : t('top.refresh')}</span>
        </button>
        <label class="vtl-field">
          <span class="vtl-sr">{t('top.language')}</span>
          <select data-testid="language" disabled={s.connectionLost} value={s.ui} onChange={(e) => void store.changeLanguage((e.target as HTMLSelectElement).value)}>
            {UI_LANGUAGES.map((l) => (
              <option key={l} value={l}>
                {LANGUAGE_LABELS[l]}
              </option>
            ))}
          </select>
        </label>
        <button
          class="vtl-button vtl-icon-button"
          data-testid="theme"
          title={s.theme === 'dark' ? t('top.themeLight') : t('top.themeDark')}
          aria-label={s.theme === 'dark' ? t('top.themeLight') : t('top.themeDark')}
          onClick={() => store.toggleTheme()}
        >
          <span aria-hidden="true">{s.theme === 'dark' ? '☀' : '☾'}</span>
        </button>
        {/* The name gives way before the credits: it is cut first, then left out on a narrow window. */}
        <button class={`vtl-cloud-badge${badge ? ' is-signed-in' : ''}`} data-testid="cloud-badge" title={cloud?.name || undefined} onClick={() => store.navigate('cloud')}>
          {badge === 'unknown' ? (
            t('cloud.accountUnknown')
          ) : cloud ? (
            <>
              {cloud.name ? <span class="vtl-cloud-badge-name">{`${cloud.name} · `}</span> : null}
              <span class="vtl-cloud-badge-credits" data-testid="cloud-badge-credits">
                {t('cloud.credits', { credits: cloud.credits })}
              </span>
            </>
          ) : (
            t('cloud.signIn')
          )}
        </button>
      </div>
    </header>
  );
}

/** Tab stays inside the dialog; Escape is the dialog's "stay local" choice. */
function trapKeys(e: KeyboardEvent, box: HTMLElement | null, escape: () => void): void {
  if (e.key === 'Escape') {
    e.preventDefault();
    escape();
    return;
  }
  if (e.key !== 'Tab' || !box) return;
  const stops = [...box.querySelectorAll<HTMLElement>('input, button, select, textarea, a[href]')].filter((el) => !el.hasAttribute('disabled'));
  if (stops.length === 0) return;
  const first = stops[0]!;
  const last = stops[stops.length - 1]!;
  if (e.shiftKey && document.activeElement === first) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && document.activeElement === last) {
    e.preventDefault();
    first.focus();
  }
}

function Onboarding({ store }: PageProps) {
  const s = store.state;
  const t = store.t;
  const [choices, setChoices] = useState<OnboardingChoices>({ cloudTts: true, cloudAsr: true, realtime: true, fallbackLocal: true });
  const box = useRef<HTMLDivElement>(null);
  const shown = showOnboarding(s.settingsLoaded, s.cloudAccount, s.settings);
  // The dialog takes the focus when it opens and gives it back when it closes.
  useEffect(() => {
    if (!shown) return;
    const before = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>('input, button')?.focus();
    return () => before?.focus?.();
  }, [shown]);
  if (!shown) return null;
  const toggle = (key: keyof OnboardingChoices, label: TextKey) => (
    <label class="vtl-switch">
      <input type="checkbox" checked={choices[key]} onChange={(e) => setChoices({ ...choices, [key]: (e.target as HTMLInputElement).checked })} />
      <span>{t(label)}</span>
    </label>
  );
  const prompted = () => ({ ...s.settings, cloud_onboarding_prompted: true });
  return (
    <div class="vtl-dialog-backdrop" role="dialog" aria-modal="true" aria-labelledby="onboarding-title" data-testid="onboarding">
      <div class="vtl-dialog" ref={box} onKeyDown={(e) => trapKeys(e, box.current, () => void store.saveSettings(prompted()))}>
        <h2 id="onboarding-title">{t('onboarding.title')}</h2>
        <p>{t('onboarding.body')}</p>
        {toggle('cloudTts', 'onboarding.tts')}
        {toggle('cloudAsr', 'onboarding.asr')}
        {toggle('realtime', 'onboarding.realtime')}
        {toggle('fallbackLocal', 'onboarding.fallback')}
        <div class="vtl-dialog-actions">
          <button class="vtl-button" onClick={() => void store.saveSettings(prompted())}>
            {t('onboarding.stayLocal')}
          </button>
          <button
            class="vtl-button"
            onClick={() => {
              void store.saveSettings(prompted());
              store.navigate('cloud');
            }}
          >
            {t('onboarding.bindFirst')}
          </button>
          <button class="vtl-button vtl-primary" onClick={() => void store.saveSettings(onboardingEnable(s.settings, choices))}>
            {t('onboarding.enable')}
          </button>
        </div>
      </div>
    </div>
  );
}

/** Text with file paths shortened to their names, the full path on hover. */
export function PathText({ text }: { text: string }) {
  return (
    <>
      {shortenPaths(text).map((part, i) =>
        part.full ? (
          <span key={i} class="vtl-path" title={part.full}>
            {part.text}
          </span>
        ) : (
          part.text
        ),
      )}
    </>
  );
}

function Toast({ store }: PageProps) {
  const toast = store.state.toast;
  if (!toast) return null;
  return (
    <div class={`vtl-toast${toast.error ? ' is-error' : ''}`} role={toast.error ? 'alert' : 'status'} data-testid="toast" data-error={toast.error ? 'true' : 'false'} key={toast.id}>
      <div class="vtl-toast-text">
        <div data-testid="toast-sentence">
          <PathText text={toast.text} />
          {toast.joiner ? <span class="vtl-sr">{toast.joiner}</span> : null}
        </div>
        {toast.detail ? (
          <div class="vtl-toast-detail" data-testid="toast-detail">
            <PathText text={toast.detail} />
          </div>
        ) : null}
        {toast.details ? (
          <details class="vtl-toast-details" data-testid="toast-details">
            <summary>{store.t('toast.details')}</summary>
            <div class="vtl-toast-detail" data-testid="toast-details-text">
              <PathText text={toast.details} />
            </div>
          </details>
        ) : null}
      </div>
      <button type="button" class="vtl-toast-close" data-testid="toast-close" aria-label={store.t('toast.close')} onClick={() => store.dismissToast()}>
      </button>
    </div>
  );
}

/** Keeps the scroller's --vtl-top-height at the sticky top's height, which jumps to a panel keep clear of. */
function useTopHeight() {
  const main = useRef<HTMLDivElement>(null);
  const top = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const m = main.current;
    const t = top.current;
    if (!m || !t) return;
    const follow = () => m.style.setProperty('--vtl-top-height', `${Math.ceil(t.getBoundingClientRect().height)}px`);
    follow();
    if (typeof ResizeObserver === 'undefined') return;
    const watch = new ResizeObserver(follow);
    watch.observe(t);
    return () => watch.disconnect();
  }, []);
  return { main, top };
}

export function App({ store }: PageProps) {
  const s = useFrame(store);
  const Page = PAGE_VIEWS[s.page];
  const { main, top } = useTopHeight();
  return (
    <div class="vtl-app">
      <Sidebar store={store} />
      <div class="vtl-main" ref={main}>
        {/* The banner stays with the top bar wherever the page is scrolled. */}
        <div class="vtl-top" ref={top}>
          <TopBar store={store} />
          {s.connectionLost ? (
            <div class="vtl-note vtl-note-alert" role="alert" data-testid="connection-lost">
              {store.t('frame.connectionLost')}
            </div>
          ) : null}
        </div>
        {s.voiceFallback ? (
          <div class="vtl-note" data-testid="voice-fallback">
            {store.t('voiceFallback.note', { voice: s.voiceFallback })}
          </div>
        ) : null}
        <main class="vtl-page" data-testid={`page-${s.page}`}>
          {/* Nothing on the page can reach the app while it is gone. */}
          <fieldset class="vtl-page-controls" disabled={s.connectionLost} data-testid="page-controls">
            <Page store={store} />
          </fieldset>
        </main>
      </div>
      <Toast store={store} />
      <Onboarding store={store} />
    </div>
  );
}
