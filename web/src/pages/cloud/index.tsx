// Cloud & Credits: sign-in, credits and vouchers, binding the USB clock,
// the cloud profile of each bound clock, and the cloud base address.
// Everything the cloud sends is shown as text.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import { companionTexts } from '../../frame/companions';
import type { Json } from '../../frame/defaults';
import { isSignedIn } from '../../frame/logic';
import type { TextKey } from '../../i18n';
import {
  BIND_COMPANIONS,
  PRODUCTION_BASE_URL,
  PROFILE_LANGUAGES,
  TEST_BASE_URL,
  accountView,
  answerText,
  baseAddressSelection,
  bindDefaults,
  canBind,
  detectedMac,
  emailPasswordHint,
  macDetectionKey,
  optionalText,
  profileArgs,
  profileDraft,
  redeemResult,
  sendCodeHint,
  signInMethods,
  verifyCodeHint,
  voiceChoices,
  voucherHint,
  type DetectedMac,
  type FormHint,
  type ProfileDraft,
} from './logic';

type Obj = Record<string, Json>;

const HINT_KEYS: Record<FormHint, TextKey> = {
  needEmailPassword: 'cloudPage.hint.emailPassword',
  needEmail: 'cloudPage.hint.email',
  needCode: 'cloudPage.hint.code',
  needVoucher: 'cloudPage.hint.voucher',
};

function SignInPanel({ store }: PageProps) {
  const t = store.t;
  const methods = signInMethods(store.state.cloudAccount);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [codeEmail, setCodeEmail] = useState('');
  const [code, setCode] = useState('');
  const [busy, setBusy] = useState(false);

  const signIn = async (prefix: TextKey, run: () => Promise<unknown>, after?: () => void) => {
    setBusy(true);
    try {
      store.setCloudAccount(await run());
      after?.();
      store.showToast(t('cloudPage.signedIn'));
    } catch (e) {
      store.showFailure(prefix, e);
    } finally {
      setBusy(false);
    }
  };
  const hinted = (hint: FormHint | null) => {
    if (hint) store.showToast(t(HINT_KEYS[hint]));
    return hint !== null;
  };

  const login = () => {
    if (hinted(emailPasswordHint(email, password))) return;
    void signIn('cloudPage.fail.login', () => store.invoke('cloud_login_email', { email: email.trim(), password }), () => setPassword(''));
  };
  const register = () => {
    if (hinted(emailPasswordHint(email, password))) return;
    void signIn('cloudPage.fail.register', () => store.invoke('cloud_register_email', { email: email.trim(), password, displayName: optionalText(displayName) }), () => setPassword(''));
  };
  const sendCode = async () => {
    if (hinted(sendCodeHint(codeEmail))) return;
    setBusy(true);
    try {
      store.showToast(answerText(await store.invoke('cloud_send_email_code', { email: codeEmail.trim() })) || t('cloudPage.codeSent'));
    } catch (e) {
      store.showFailure('cloudPage.fail.sendCode', e);
    } finally {
      setBusy(false);
    }
  };
  const verify = () => {
    if (hinted(verifyCodeHint(codeEmail, code))) return;
    void signIn('cloudPage.fail.verify', () => store.invoke('cloud_verify_email_code', { email: codeEmail.trim(), code: code.trim() }), () => setCode(''));
  };

  return (
    <section class="vtl-panel" data-testid="cloud-signin">
      <h2>{t('cloudPage.signInTitle')}</h2>
      <p class="vtl-muted">{t('cloudPage.signInBody')}</p>
      <div class="vtl-columns">
        <form
          class="vtl-form-grid"
          data-testid="signin-password-form"
          onSubmit={(e) => {
            e.preventDefault();
            login();
          }}
        >
          <h3>{t('cloudPage.passwordTitle')}</h3>
          <label class="vtl-form-row">
            <span>{t('cloudPage.email')}</span>
            <input type="email" data-testid="signin-email" autocomplete="username" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
          </label>
          <label class="vtl-form-row">
            <span>{t('cloudPage.password')}</span>
            <input type="password" data-testid="signin-password" autocomplete="current-password" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
          </label>
          <label class="vtl-form-row">
            <span>{t('cloudPage.displayName')}</span>
            <input type="text" data-testid="signin-display-name" value={displayName} onInput={(e) => setDisplayName((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="submit" class="vtl-button vtl-primary" data-testid="signin-login" disabled={busy || !methods.emailPassword}>
              {t('cloudPage.login')}
            </button>
            <button type="button" class="vtl-button" data-testid="signin-register" disabled={busy || !methods.emailPassword} onClick={register}>
              {t('cloudPage.register')}
            </button>
          </div>
        </form>
        <form
          class="vtl-form-grid"
          data-testid="signin-code-form"
          onSubmit={(e) => {
            e.preventDefault();
            verify();
          }}
        >
          <h3>{t('cloudPage.codeTitle')}</h3>
          <label class="vtl-form-row">
            <span>{t('cloudPage.email')}</span>
            <input type="email" data-testid="code-email" value={codeEmail} onInput={(e) => setCodeEmail((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="button" class="vtl-button" data-testid="code-send" disabled={busy || !methods.emailOtp} onClick={() => void sendCode()}>
              {t('cloudPage.sendCode')}
            </button>
          </div>
          <label class="vtl-form-row">
            <span>{t('cloudPage.code')}</span>
            <input type="text" inputMode="numeric" autocomplete="one-time-code" data-testid="code-input" value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="submit" class="vtl-button vtl-primary" data-testid="code-verify" disabled={busy || !methods.emailOtp}>
              {t('cloudPage.verify')}
            </button>
          </div>
        </form>
      </div>
      <div class="vtl-row">
        <button
          class="vtl-button"
          data-testid="signin-browser"
          disabled={busy || !methods.browser}
          onClick={() => void signIn('cloudPage.fail.browser', () => store.invoke('cloud_start_browser_login'))}
        >
          {t('cloudPage.browser')}
        </button>
        {methods.demo ? (
          <button class="vtl-button" data-testid="signin-demo" disabled={busy} onClick={() => void signIn('cloudPage.fail.demo', () => store.invoke('cloud_login_demo'))}>
            {t('cloudPage.demo')}
          </button>
        ) : null}
      </div>
    </section>
  );
}

function AccountPanel({ store, onLogout }: PageProps & { onLogout: () => void }) {
  const t = store.t;
  const view = accountView(store.state.cloudAccount, store.state.settings);
  const [voucher, setVoucher] = useState('');
  const [busy, setBusy] = useState(false);
  const redeem = async () => {
    const hint = voucherHint(voucher);
    if (hint) {
      store.showToast(t(HINT_KEYS[hint]));
      return;
    }
    setBusy(true);
    try {
      const result = redeemResult(await store.invoke('cloud_redeem_code', { code: voucher.trim() }));
      store.showToast(result.message || t('cloudPage.redeemed'));
      setVoucher('');
      await store.refreshCloudAccount();
    } catch (e) {
      store.showFailure('cloudPage.fail.redeem', e);
    } finally {
      setBusy(false);
    }
  };
  const logout = async () => {
    setBusy(true);
    try {
      store.setCloudAccount(await store.invoke('cloud_logout'));
      onLogout();
      store.showToast(t('cloudPage.loggedOut'));
    } catch (e) {
      store.showFailure('cloudPage.fail.logout', e);
    } finally {
      setBusy(false);
    }
  };
  const refresh = async () => {
    setBusy(true);
    try {
      await store.refreshCloudAccount();
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="vtl-panel" data-testid="cloud-account">
      <div class="vtl-panel-head">
        <div>
          <h2 data-testid="account-name">{view.name || view.email}</h2>
          {view.name && view.email ? (
            <div class="vtl-muted" data-testid="account-email">
              {view.email}
            </div>
          ) : null}
        </div>
        <div class="vtl-row">
          <button class="vtl-button" data-testid="account-refresh" disabled={busy} onClick={() => void refresh()}>
            {t('top.refresh')}
          </button>
          <button class="vtl-button" data-testid="account-logout" disabled={busy} onClick={() => void logout()}>
            {t('cloudPage.logout')}
          </button>
        </div>
      </div>
      <div class="vtl-credits" data-testid="account-credits" data-credits={view.credits}>
        {t('cloud.credits', { credits: view.credits })}
      </div>
      <form
        class="vtl-row"
        data-testid="voucher-form"
        onSubmit={(e) => {
          e.preventDefault();
          void redeem();
        }}
      >
        <label class="vtl-field">
          <span class="vtl-sr">{t('cloudPage.voucher')}</span>
          <input type="text" data-testid="voucher-input" placeholder={t('cloudPage.voucher')} value={voucher} onInput={(e) => setVoucher((e.target as HTMLInputElement).value)} />
        </label>
        <button type="submit" class="vtl-button vtl-primary" data-testid="voucher-redeem" disabled={busy}>
          {t('cloudPage.redeem')}
        </button>
      </form>
    </section>
  );
}

function BindPanel({ store, signedIn, mac, detecting, onDetect }: PageProps & { signedIn: boolean; mac: DetectedMac | null; detecting: boolean; onDetect: () => void }) {
  const t = store.t;
  const s = store.state;
  const defaults = bindDefaults(s.deviceState, s.characters, s.ui);
  const [nickname, setNickname] = useState<string | null>(null);
  const [avatarId, setAvatarId] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const enabled = canBind(signedIn, s.deviceState, mac);
  const bind = async () => {
    setBusy(true);
    try {
      const answer = await store.invoke('cloud_bind_connected_clock', {
        nickname: optionalText(nickname ?? defaults.nickname),
        avatarId: optionalText(avatarId ?? defaults.avatarId),
        // Bind the clock whose address the user saw, not one swapped in since.
        expectedDeviceMac: mac?.mac ?? null,
      });
      store.showToast(answerText(answer) || t('cloudPage.bound'));
      await store.refreshCloudAccount();
    } catch (e) {
      store.showFailure('cloudPage.fail.bind', e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <section class="vtl-panel" id="cloud-binding" data-testid="cloud-binding">
      <h2>{t('cloudPage.bindTitle')}</h2>
      <p class="vtl-muted">{t('cloudPage.bindBody')}</p>
      <div class="vtl-row">
        <span data-testid="mac-value">{mac ? t('cloudPage.macFound', { mac: mac.mac, source: mac.source || '-' }) : t('cloudPage.macNone')}</span>
        <button class="vtl-button" data-testid="mac-detect" disabled={detecting} onClick={onDetect}>
          {t('cloudPage.detectMac')}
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
                {companionTexts(id, s.ui).nickname}
              </option>
            ))}
          </select>
        </label>
      </div>
      <button class="vtl-button vtl-primary" data-testid="bind-clock" disabled={busy || !enabled} onClick={() => void bind()}>
        {t('cloudPage.bind')}
      </button>
      {!enabled ? <p class="vtl-muted" data-testid="bind-needs">{t(!signedIn ? 'cloudPage.bindNeedsSignIn' : mac ? 'cloudPage.bindNeedsUsb' : 'cloudPage.bindNeedsMac')}</p> : null}
    </section>
  );
}

function DeviceCard({ store, device, draft, onDraft }: PageProps & { device: Obj; draft: ProfileDraft; onDraft: (d: ProfileDraft) => void }) {
  const t = store.t;
  const [busy, setBusy] = useState(false);
  const id = String(device.id);
  const voices = voiceChoices(store.state.providers, draft.tts_voice);
  const languages = (PROFILE_LANGUAGES as readonly string[]).includes(draft.language) ? PROFILE_LANGUAGES : [...PROFILE_LANGUAGES, draft.language];
  const set = (key: keyof ProfileDraft, value: string) => onDraft({ ...draft, [key]: value });
  const save = async () => {
    setBusy(true);
    try {
      await store.invoke('cloud_update_device_profile', profileArgs(device, draft));
      store.showToast(t('cloudPage.profileSaved'));
    } catch (e) {
      store.showFailure('cloudPage.fail.profile', e);
    } finally {
      setBusy(false);
    }
  };
  const online = device.online === true;
  return (
    <article class="vtl-device-tile" data-testid={`device-${id}`} data-device-id={id}>
      <header class="vtl-panel-head">
        <div>
          <h3>{typeof device.nickname === 'string' && device.nickname.trim() ? device.nickname : t('cloudPage.deskClock')}</h3>
          <div class="vtl-muted">
            {`${typeof device.device_mac === 'string' ? device.device_mac : ''} · ${typeof device.sku === 'string' ? device.sku.toUpperCase() : ''}`}
          </div>
        </div>
        <span class={`vtl-badge ${online ? 'vtl-badge-green' : 'vtl-badge-muted'}`}>{online ? t('top.deviceOnline') : t('top.deviceOffline')}</span>
      </header>
      <div class="vtl-form-grid">
        <label class="vtl-form-row">
          <span>{t('cloudPage.nickname')}</span>
          <input type="text" data-testid="profile-nickname" value={draft.nickname} onInput={(e) => set('nickname', (e.target as HTMLInputElement).value)} />
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.companion')}</span>
          <select data-testid="profile-avatar" value={draft.avatar_id} onChange={(e) => set('avatar_id', (e.target as HTMLSelectElement).value)}>
            {[...BIND_COMPANIONS, ...(BIND_COMPANIONS as readonly string[]).includes(draft.avatar_id) ? [] : [draft.avatar_id]].map((a) => (
              <option key={a} value={a}>
                {(BIND_COMPANIONS as readonly string[]).includes(a) ? companionTexts(a as (typeof BIND_COMPANIONS)[number], store.state.ui).nickname : a}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.voice')}</span>
          <select data-testid="profile-voice" value={draft.tts_voice} onChange={(e) => set('tts_voice', (e.target as HTMLSelectElement).value)}>
            {voices.map((v) => (
              <option key={v.id} value={v.id}>
                {v.id === 'auto' ? t('cloudPage.voiceAuto') : `${v.label} · ${v.provider}`}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row">
          <span>{t('cloudPage.language')}</span>
          <select data-testid="profile-language" value={draft.language} onChange={(e) => set('language', (e.target as HTMLSelectElement).value)}>
            {languages.map((l) => (
              <option key={l} value={l}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label class="vtl-form-row vtl-form-wide">
          <span>{t('cloudPage.systemPrompt')}</span>
          <textarea data-testid="profile-prompt" rows={3} value={draft.system_prompt} onInput={(e) => set('system_prompt', (e.target as HTMLTextAreaElement).value)} />
        </label>
      </div>
      <div class="vtl-row">
        <button class="vtl-button vtl-primary" data-testid="profile-save" disabled={busy} onClick={() => void save()}>
          {t('cloudPage.profileSave')}
        </button>
        <button class="vtl-button" data-testid="goto-persona" onClick={() => store.navigate('persona')}>
          {t('nav.persona')}
        </button>
        <button class="vtl-button" data-testid="goto-hardware" onClick={() => store.navigate('hardware')}>
          {t('nav.hardware')}
        </button>
      </div>
    </article>
  );
}

function BaseAddressPanel({ store }: PageProps) {
  const t = store.t;
  const url = store.state.settings.cloud_base_url;
  const selected = baseAddressSelection(url);
  // Saved as typed on every change, so the providers follow the address.
  const save = (value: string) => void store.saveSettings({ ...store.state.settings, cloud_base_url: value });
  return (
    <section class="vtl-panel" data-testid="cloud-base">
      <h2>{t('cloudPage.baseTitle')}</h2>
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('cloudPage.baseTitle')}</span>
          <input type="url" data-testid="base-url" value={url} onInput={(e) => save((e.target as HTMLInputElement).value)} />
        </label>
        <button class={`vtl-button${selected.test ? ' is-selected' : ''}`} data-testid="base-test" aria-pressed={selected.test} onClick={() => save(TEST_BASE_URL)}>
          {t('cloudPage.baseTest')}
        </button>
        <button class={`vtl-button${selected.production ? ' is-selected' : ''}`} data-testid="base-production" aria-pressed={selected.production} onClick={() => save(PRODUCTION_BASE_URL)}>
          {t('cloudPage.baseProduction')}
        </button>
      </div>
    </section>
  );
}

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
      {signedIn && view.devices.length === 0 ? (
        <p class="vtl-note" data-testid="bind-pointer">
          <a
            href="#cloud-binding"
            onClick={(e) => {
              e.preventDefault();
              document.getElementById('cloud-binding')?.scrollIntoView({ behavior: 'smooth' });
            }}
          >
            {t('cloudPage.noDevices')}
          </a>
        </p>
      ) : null}
      {view.devices.length ? (
        <section class="vtl-panel" data-testid="cloud-devices">
          <h2>{t('cloudPage.devicesTitle')}</h2>
          <div class="vtl-device-grid">
            {view.devices.map((device) => {
              const id = String(device.id);
              const draft = drafts[id] ?? profileDraft(device, s.ui, t('cloudPage.deskClock'));
              return <DeviceCard key={id} store={store} device={device} draft={draft} onDraft={(d) => setDrafts({ ...drafts, [id]: d })} />;
            })}
          </div>
        </section>
      ) : null}
      <BindPanel store={store} signedIn={signedIn} mac={mac} detecting={detecting} onDetect={() => void detect(false)} />
      <BaseAddressPanel store={store} />
    </div>
  );
}
