import { useEffect, useState } from 'preact/hooks';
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
  deviceSwitcherOptions,
  environmentText,
  showOnboarding,
  switcherValue,
  onboardingEnable,
  type OnboardingChoices,
} from './logic';
import { deviceModel } from './models';
import type { PageProps } from './page_props';
import type { FrameStore, PageId } from './store';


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
  useEffect(() => store.subscribe(() => setTick((n) => n + 1)), [store]);
  return store.state;
}

function DeviceCard({ store }: PageProps) {
  const s = store.state;
  const t = store.t;
  const model = deviceModel(s.settings.active_device_sku);
  const id = normalizeCompanionId(s.characters.active_avatar_id);
  const profile = s.characters.profiles.find((p) => p.id === s.characters.active_avatar_id);
  const badge = connectionBadge(s.deviceState);
  const env = environmentText(s.deviceState);
  const mood = avatarMood(s.deviceState);
  const badgeText: Record<typeof badge, TextKey> = { usbWifi: 'card.usbWifi', wifi: 'card.wifi', usb: 'card.usb', waiting: 'card.waiting' };
  return (
    <div class="vtl-device-card" data-testid="device-card">
      <CompanionAvatar id={id} mood={mood} size={56} customPngB64={typeof profile?.custom_png_b64 === 'string' ? profile.custom_png_b64 : null} />
      <div class="vtl-device-card-body">
        <div class="vtl-device-name" data-testid="companion-name">
          {companionDisplayName(s.characters, s.deviceState, s.ui)}
        </div>
        <div class="vtl-device-env" data-testid="device-env">
          {env ?? model.shortCode}
        </div>
        <div class="vtl-device-meta">
          <span class={`vtl-badge vtl-badge-${badge === 'waiting' ? 'muted' : 'green'}`} data-testid="connection-badge" data-badge={badge}>
            {t(badgeText[badge])}
          </span>
          {s.deviceState.clock_hhmm ? (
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
  const options = deviceSwitcherOptions(s.cloudAccount, s.deviceState, s.ui);
  const cloud = cloudBadge(s.cloudAccount, s.settings);
  const cloudOptions = options.filter((o) => o.kind === 'cloud');
  const localOptions = options.filter((o) => o.kind === 'local');
  return (
    <header class="vtl-topbar">
      <h1 class="vtl-page-title" data-testid="page-title">
        {t(`nav.${s.page}` as TextKey)}
      </h1>
      <div class="vtl-topbar-actions">
        <label class="vtl-field">
          <span class="vtl-sr">{t('top.device')}</span>
          <select data-testid="device-switcher" value={switcherValue(s.settings, s.cloudAccount)} onChange={(e) => void store.selectDevice((e.target as HTMLSelectElement).value)}>
            {cloudOptions.length ? (
              <optgroup label={t('top.deviceCloudGroup')}>
                {cloudOptions.map((o) => (
                  <option key={o.value} value={o.value}>
                    {`${o.online ? '●' : '○'} ${o.label}`}
                  </option>
                ))}
              </optgroup>
            ) : null}
            <optgroup label={t('top.deviceLocalGroup')}>
              {localOptions.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.connected ? `${o.label} · ${t('top.deviceConnected')}` : o.label}
                </option>
              ))}
            </optgroup>
          </select>
        </label>
        <button class="vtl-button" data-testid="refresh" disabled={s.refreshing} onClick={() => void store.refresh()}>
          {s.refreshing ? t('top.refreshing') : t('top.refresh')}
        </button>
        <label class="vtl-field">
          <span class="vtl-sr">{t('top.language')}</span>
          <select data-testid="language" value={s.ui} onChange={(e) => void store.changeLanguage((e.target as HTMLSelectElement).value)}>
            {UI_LANGUAGES.map((l) => (
              <option key={l} value={l}>
                {LANGUAGE_LABELS[l]}
              </option>
            ))}
          </select>
        </label>
        <button class="vtl-button vtl-icon-button" data-testid="theme" title={s.theme === 'dark' ? t('top.themeLight') : t('top.themeDark')} onClick={() => store.toggleTheme()}>
          {s.theme === 'dark' ? '☀' : '☾'}
        </button>
        <button class={`vtl-cloud-badge${cloud ? ' is-signed-in' : ''}`} data-testid="cloud-badge" onClick={() => store.navigate('cloud')}>
          {cloud ? `${cloud.name ? cloud.name + ' · ' : ''}${t('cloud.credits', { credits: cloud.credits })}` : t('cloud.signIn')}
        </button>
      </div>
    </header>
  );
}

function Onboarding({ store }: PageProps) {
  const s = store.state;
  const t = store.t;
  const [choices, setChoices] = useState<OnboardingChoices>({ cloudTts: true, cloudAsr: true, realtime: true, fallbackLocal: true });
  if (!showOnboarding(s.settingsLoaded, s.cloudAccount, s.settings)) return null;
  const toggle = (key: keyof OnboardingChoices, label: TextKey) => (
    <label class="vtl-switch">
      <input type="checkbox" checked={choices[key]} onChange={(e) => setChoices({ ...choices, [key]: (e.target as HTMLInputElement).checked })} />
      <span>{t(label)}</span>
    </label>
  );
  const prompted = () => ({ ...s.settings, cloud_onboarding_prompted: true });
  return (
    <div class="vtl-dialog-backdrop" role="dialog" aria-modal="true" data-testid="onboarding">
      <div class="vtl-dialog">
        <h2>{t('onboarding.title')}</h2>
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

function Toast({ store }: PageProps) {
  const toast = store.state.toast;
  if (!toast) return null;
  return (
    <div class="vtl-toast" role="status" data-testid="toast" key={toast.id}>
      {toast.text}
    </div>
  );
}

export function App({ store }: PageProps) {
  const s = useFrame(store);
  const Page = PAGE_VIEWS[s.page];
  return (
    <div class="vtl-app">
      <Sidebar store={store} />
      <div class="vtl-main">
        <TopBar store={store} />
        {s.voiceFallback ? (
          <div class="vtl-note" data-testid="voice-fallback">
            {store.t('voiceFallback.note', { voice: s.voiceFallback })}
          </div>
        ) : null}
        <main class="vtl-page" data-testid={`page-${s.page}`}>
          <Page store={store} />
        </main>
      </div>
      <Toast store={store} />
      <Onboarding store={store} />
    </div>
  );
}
