// The frame's state: loaded once at start, kept current by events, handed to
// every page. Commands and events go through the bridge given to it.
import type { EventName, Invoke, InvokeCall, Listen } from '../commands';
import { translate, type TextKey } from '../i18n';
import {
  defaultCharacterStore,
  defaultDeviceConfig,
  defaultDeviceState,
  defaultSettings,
  mergeSettings,
  type CharacterStore,
  type DesktopSettings,
  type DeviceState,
  type Json,
} from './defaults';
import { environmentLanguage, nextAsrLocale, normalizeUiLanguage, type UiLanguage } from './language';
import type { NoteCardInput } from '../codec/note_card';
import { ClockRefusal, failureView, type Asked } from './failure';
import { answerDetail, withRoute } from './outcome';
import { isSignedIn, richCardFromTrigger, switcherChoice, usesCloudVoice, voiceFallbackNote } from './logic';
import { deviceModel } from './models';

export type PageId = 'home' | 'persona' | 'hardware' | 'workshop' | 'cloud' | 'system';
export const PAGES: readonly PageId[] = ['home', 'persona', 'hardware', 'workshop', 'cloud', 'system'];
export type Theme = 'light' | 'dark';

export const TOAST_MS = 3600;
/** A failure stays longer, until it is dismissed or this passes. */
export const ERROR_TOAST_MS = 10000;
export const THEME_KEY = 'vantrel_theme_mode';

export interface Bridge {
  invoke: Invoke;
  listen: Listen;
}

export interface FrameState {
  settings: DesktopSettings;
  settingsLoaded: boolean;
  characters: CharacterStore;
  deviceConfig: Record<string, Json>;
  deviceState: DeviceState;
  mirror: Json | null;
  /** When the last picture of the clock's screen came (ms since the epoch). */
  mirrorAt: number | null;
  voiceHistory: Json[];
  cloudAccount: Json | null;
  /**
   * The cloud address changed and its server has not answered yet: the
   * account (name, credits) is not known, and the old server's is not shown.
   */
  accountUnknown: boolean;
  providers: Json | null;
  voiceFallback: string | null;
  systemLocale: Json | null;
  ui: UiLanguage;
  theme: Theme;
  /**
   * `detail` only on failures: the second line in the page's words.
   * `details`: what the backend said, shown under "Details", never as the
   * headline or a line of its own.
   */
  toast: { id: number; text: string; error?: boolean; joiner?: string; detail?: string; details?: string } | null;
  /** The backend refuses the page's calls (no or a wrong token) or is gone. */
  connectionLost: boolean;
  page: PageId;
  refreshing: boolean;
  /** The last card the backend asked for, numbered so a view sees each one once. */
  richCard: { seq: number; card: NoteCardInput } | null;
}

interface Environment {
  language: UiLanguage;
  theme: Theme;
  setTheme(theme: Theme): void;
  setLanguage(lang: UiLanguage): void;
}

function isObject(v: unknown): v is Record<string, Json> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** The browser side of the frame's environment: html attributes and local storage. */
export function documentEnvironment(): Environment {
  const root = document.documentElement;
  return {
    language: environmentLanguage(),
    theme: root.getAttribute('data-vtl-mode') === 'dark' ? 'dark' : 'light',
    setTheme(theme) {
      root.setAttribute('data-vtl-mode', theme);
      try {
        localStorage.setItem(THEME_KEY, theme);
      } catch {
        // a storage failure only loses the choice for the next start
      }
    },
    setLanguage(lang) {
      root.lang = lang;
    },
  };
}

export class FrameStore {
  state: FrameState;
  private subscribers = new Set<() => void>();
  private toastTimer: ReturnType<typeof setTimeout> | null = null;
  private toastSeq = 0;
  private unlisteners: (() => void)[] = [];
  /**
   * What the page's own saves changed and the backend has not answered yet.
   * Settings that come meanwhile may have left the backend before the save
   * reached it, so these stay over them until the saves are answered.
   */
  private unsaved: Partial<DesktopSettings> = {};
  private savesRunning = 0;
  /** Counts the accounts taken; a refresh answers for the account as it was when asked. */
  private accountChanges = 0;
  /**
   * Draws and sends a card the backend asked for. Set once by the app (it
   * needs a canvas); every trigger reaches the clock whichever page is shown.
   */
  richCardPusher: ((card: NoteCardInput) => void) | null = null;

  constructor(
    private bridge: Bridge,
    private env: Environment,
  ) {
    const language = env.language;
    this.state = {
      settings: defaultSettings(language),
      settingsLoaded: false,
      characters: defaultCharacterStore(),
      deviceConfig: defaultDeviceConfig(),
      deviceState: defaultDeviceState(),
      mirror: null,
      mirrorAt: null,
      voiceHistory: [],
      cloudAccount: null,
      accountUnknown: false,
      providers: null,
      voiceFallback: null,
      systemLocale: null,
      ui: language,
      theme: env.theme,
      toast: null,
      connectionLost: false,
      page: 'home',
      refreshing: false,
      richCard: null,
    };
    env.setLanguage(language);
  }

  subscribe(fn: () => void): () => void {
    this.subscribers.add(fn);
    return () => this.subscribers.delete(fn);
  }

  t = (key: TextKey, values?: Record<string, string | number>) => translate(this.state.ui, key, values);

  private set(patch: Partial<FrameState>): void {
    const next = { ...this.state, ...patch };
    if (patch.settings) next.ui = normalizeUiLanguage(next.settings.language);
    // The workshop exists only for models that have one.
    if (next.page === 'workshop' && !deviceModel(next.settings.active_device_sku).hasWorkshop) next.page = 'home';
    if (next.ui !== this.state.ui) this.env.setLanguage(next.ui);
    this.state = next;
    for (const fn of [...this.subscribers]) fn();
  }

  private applySettings(settings: DesktopSettings): void {
    const previousBase = this.state.settings.cloud_base_url;
    // The backend dropped the token (the server refused it, e.g. after the
    // address changed): the account it belonged to is no longer shown.
    const tokenDropped = this.state.settings.cloud_api_token.trim() !== '' && settings.cloud_api_token.trim() === '';
    if (tokenDropped) this.accountChanges++;
    this.set(tokenDropped ? { settings, cloudAccount: null, accountUnknown: false } : { settings });
    if (settings.cloud_base_url !== previousBase) this.loadProviders();
  }

  private loadProviders(): void {
    this.bridge.invoke('fetch_cloud_providers').then(
      (v) => this.set({ providers: v as Json }),
      () => undefined,
    );
  }

  /** The start-up loads, then the frame's listeners. Failed loads keep the defaults. */
  async start(): Promise<void> {
    const loads = this.load();
    await this.listenAll();
    await Promise.allSettled(loads);
  }

  /** Loads everything again, e.g. after the event stream was cut. */
  reload(): Promise<unknown> {
    return Promise.allSettled(this.load());
  }

  private load(): Promise<unknown>[] {
    const b = this.bridge;
    const quiet = () => undefined;
    const loads: Promise<unknown>[] = [
      b.invoke('get_detected_system_locale').then((v) => this.set({ systemLocale: v as Json }), quiet),
      b.invoke('get_settings').then(
        (v) => {
          this.set({ settings: { ...mergeSettings(defaultSettings(this.env.language), v), ...this.unsaved }, settingsLoaded: true });
          return this.refreshCloudAccount();
        },
        () => this.set({ settingsLoaded: true }),
      ),
      b.invoke('fetch_cloud_providers').then((v) => this.set({ providers: v as Json }), quiet),
      b.invoke('get_character_store').then((v) => isObject(v) && this.set({ characters: v as unknown as CharacterStore }), quiet),
      b.invoke('device_config_get').then((v) => isObject(v) && this.set({ deviceConfig: v }), quiet),
      b.invoke('get_device_state').then((v) => isObject(v) && this.set({ deviceState: v as DeviceState }), quiet),
      b.invoke('get_voice_history').then((v) => Array.isArray(v) && this.set({ voiceHistory: v as Json[] }), quiet),
    ];
    return loads;
  }

  private async listenAll(): Promise<void> {
    const on = async (event: EventName, handler: (payload: unknown) => void) => {
      try {
        this.unlisteners.push(await this.bridge.listen(event, handler));
      } catch {
        // a listener that cannot be registered is left out
      }
    };
    await Promise.all([
      on('tabberly://state', (p) => isObject(p) && this.set({ deviceState: p as DeviceState })),
      on('tabberly://mirror', (p) => this.set({ mirror: p as Json, mirrorAt: Date.now() })),
      on('tabberly://voice-history', (p) => Array.isArray(p) && this.set({ voiceHistory: p as Json[] })),
      on('tabberly://characters', (p) => isObject(p) && this.set({ characters: p as unknown as CharacterStore })),
      on('tabberly://settings', (p) => this.applySettings({ ...mergeSettings(this.state.settings, p), ...this.unsaved })),
      on('tabberly://cloud-account', (p) => this.setCloudAccount(p)),
      on('tabberly://voice-fallback', (p) => this.set({ voiceFallback: voiceFallbackNote(p) })),
      on('tabberly://device-config', (p) => isObject(p) && this.set({ deviceConfig: p })),
      on('tabberly://rich-card-trigger', (p) => {
        const card = richCardFromTrigger(p, this.t('home.card.completed'));
        this.set({ richCard: { seq: (this.state.richCard?.seq ?? 0) + 1, card } });
        this.richCardPusher?.(card);
      }),
    ]);
  }

  stop(): void {
    for (const un of this.unlisteners.splice(0)) un();
    if (this.toastTimer) clearTimeout(this.toastTimer);
  }

  /**
   * A page's own command call; failures come back as rejections with the
   * failure text. Pages write the command name out at the call, where the
   * name check reads it; this only passes it on.
   */
  invoke<T = unknown>(...call: InvokeCall): Promise<T> {
    return this.bridge.invoke<T>(...call);
  }

  /** A page's own listener of a backend event; resolves to the function that stops it. */
  listen<T = unknown>(event: EventName, handler: (payload: T) => void): Promise<() => void> {
    return this.bridge.listen<T>(event, handler);
  }

  /** A configuration a page got back from the backend (a save, a pull from the clock). */
  setDeviceConfig(config: unknown): void {
    if (isObject(config)) this.set({ deviceConfig: config });
  }

  /**
   * Reads the clock's configuration again, after the clock turned a change
   * down: every page then shows what the clock holds. A failed read keeps
   * what the backend announced.
   */
  async rereadDeviceConfig(): Promise<Record<string, Json> | null> {
    try {
      const config = await this.bridge.invoke('device_config_get');
      if (!isObject(config)) return null;
      this.set({ deviceConfig: config });
      return config;
    } catch {
      return null;
    }
  }

  /** A screen picture a page fetched itself. */
  setMirror(frame: unknown): void {
    if (isObject(frame)) this.set({ mirror: frame, mirrorAt: Date.now() });
  }

  /** An account a page got back from a sign-in, a logout or a refresh. */
  setCloudAccount(account: unknown): void {
    this.accountChanges++;
    this.set({ cloudAccount: account as Json, accountUnknown: false });
  }

  /** The cloud address changed: the account is not known until its server answers (`askCloudServer`). */
  forgetCloudAccount(): void {
    this.accountChanges++;
    if (!this.state.accountUnknown || this.state.cloudAccount !== null) this.set({ cloudAccount: null, accountUnknown: true });
  }

  /**
   * Asks the server the address names for the account; resolves to null once
   * it answered, else to the failure. Signed out, the account needs no
   * server, so its sign-in methods (the providers) tell whether it answers.
   */
  async askCloudServer(): Promise<unknown> {
    const asked = this.accountChanges;
    try {
      const account = await this.bridge.invoke('cloud_refresh_account');
      if (this.accountChanges === asked) this.setCloudAccount(account);
      if (isSignedIn(account, this.state.settings)) return null;
      const providers = await this.bridge.invoke('fetch_cloud_providers');
      this.set({ providers: providers as Json });
      const p = isObject(providers) ? providers : {};
      return p.from_cloud === false && typeof p.error === 'string' && p.error ? new Error(p.error) : null;
    } catch (e) {
      return e;
    }
  }

  /** A refresh overtaken by a newer account (a sign-in, a logout, the event) is dropped. */
  refreshCloudAccount(): Promise<void> {
    const asked = this.accountChanges;
    return this.bridge.invoke('cloud_refresh_account').then(
      (v) => {
        if (this.accountChanges === asked) this.setCloudAccount(v);
      },
      () => undefined,
    );
  }

  /**
   * Shows a toast; the next one replaces it, and it goes 3.6 s after the
   * last. `text` is the page's own sentence; `details`, what the backend
   * said, goes under its "Details".
   */
  showToast(text: string, details = ''): void {
    this.putToast(details ? { id: ++this.toastSeq, text, details } : { id: ++this.toastSeq, text }, TOAST_MS);
  }

  /** A clock action the clock took: "<sentence> (USB)", the clock's own words under "Details". */
  showClockDone(sentence: string, answer: unknown): void {
    this.showToast(withRoute(this.t, sentence, answer), answerDetail(answer));
  }

  /**
   * A failure: a readable sentence first, what failed as the second line,
   * the backend's text only under "Details"; stays 10 s or until dismissed.
   * `asked` is what the action asked: a failure names the clock only when
   * the clock was asked (the cloud pages' actions ask the cloud).
   */
  showFailure(prefix: TextKey, error: unknown, asked?: Asked): void {
    const cloud = prefix.startsWith('cloud.') || prefix.startsWith('cloudPage.');
    const view = failureView(this.t(prefix), errorText(error), this.t, asked ?? (cloud ? 'cloud' : 'clock'), this.state.deviceState.connected === true, error instanceof ClockRefusal);
    this.putFailure(view.sentence, view.joiner, view.detail, view.details);
  }

  /** A failure the page words itself: `sentence`, an optional second line in page words, the backend's text under "Details". */
  showFailureText(sentence: string, line = '', details = ''): void {
    this.putFailure(sentence, line ? '. ' : '', line, details);
  }

  private putFailure(text: string, joiner: string, detail: string, details: string): void {
    const toast: NonNullable<FrameState['toast']> = { id: ++this.toastSeq, text, error: true };
    if (detail) Object.assign(toast, { joiner, detail });
    if (details) toast.details = details;
    this.putToast(toast, ERROR_TOAST_MS);
  }

  dismissToast(): void {
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.toastTimer = null;
    this.set({ toast: null });
  }

  private putToast(toast: NonNullable<FrameState['toast']>, ms: number): void {
    if (this.toastTimer) clearTimeout(this.toastTimer);
    this.set({ toast });
    this.toastTimer = setTimeout(() => {
      this.toastTimer = null;
      this.set({ toast: null });
    }, ms);
  }

  /** Called by the bridge when the backend refuses the page or cannot be reached. */
  setConnectionLost(lost: boolean): void {
    if (lost !== this.state.connectionLost) this.set({ connectionLost: lost });
  }

  /** Every page saves settings through here. Resolves false when the save failed. */
  async saveSettings(next: DesktopSettings): Promise<boolean> {
    const settings = { ...next };
    const before: Record<string, unknown> = this.state.settings;
    for (const [key, value] of Object.entries(settings))
      if (JSON.stringify(value) !== JSON.stringify(before[key])) (this.unsaved as Record<string, unknown>)[key] = value;
    this.savesRunning++;
    if (!usesCloudVoice(settings)) this.set({ voiceFallback: null });
    this.applySettings(settings);
    try {
      await this.bridge.invoke('save_desktop_settings', { settings });
      return true;
    } catch (e) {
      this.showFailure('toast.saveFailed', e, 'computer');
      return false;
    } finally {
      if (--this.savesRunning === 0) this.unsaved = {};
    }
  }

  async changeLanguage(language: string): Promise<void> {
    const lang = normalizeUiLanguage(language);
    const current = this.state.settings;
    const asr = nextAsrLocale(current.asr_locale, normalizeUiLanguage(current.language), lang);
    await this.saveSettings({ ...current, language: lang, asr_locale: asr });
    try {
      await this.bridge.invoke('sync_clock_language', { lang });
    } catch {
      // the clock follows at its next sync
    }
  }

  async selectDevice(value: string): Promise<void> {
    const patch = switcherChoice(value);
    if (!patch) return;
    await this.saveSettings({ ...this.state.settings, ...patch });
  }

  async refresh(): Promise<void> {
    this.set({ refreshing: true });
    try {
      const state = await this.bridge.invoke('refresh_now');
      if (isObject(state)) this.set({ deviceState: state as DeviceState });
      if (isObject(state) && state.connected === true) this.set({ mirror: (await this.bridge.invoke('fetch_screen_mirror')) as Json, mirrorAt: Date.now() });
      // Nothing on the page changes for a clock that is still away: say so.
      else this.showToast(this.t('top.refreshedOffline'));
    } catch (e) {
      this.showFailure('toast.refreshFailed', e);
    } finally {
      this.set({ refreshing: false });
    }
  }

  toggleTheme(): void {
    const theme: Theme = this.state.theme === 'dark' ? 'light' : 'dark';
    this.env.setTheme(theme);
    this.set({ theme });
  }

  navigate(page: PageId): void {
    this.set({ page });
  }

  visiblePages(): PageId[] {
    const model = deviceModel(this.state.settings.active_device_sku);
    return PAGES.filter((p) => p !== 'workshop' || model.hasWorkshop);
  }
}
