// Signing in to the cloud account: e-mail and password, an e-mail code, the
// browser, or the demo account (when the cloud offers it).
import { useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import { answerText, emailPasswordHint, optionalText, sendCodeHint, signInMethods, verifyCodeHint, type FormHint } from './logic';

export const HINT_KEYS: Record<FormHint, TextKey> = {
  needEmailPassword: 'cloudPage.hint.emailPassword',
  needEmail: 'cloudPage.hint.email',
  needCode: 'cloudPage.hint.code',
  needVoucher: 'cloudPage.hint.voucher',
};

type Which = 'login' | 'register' | 'send' | 'verify' | 'browser' | 'demo';

export function SignInPanel({ store }: PageProps) {
  const t = store.t;
  const methods = signInMethods(store.state.cloudAccount);
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [displayName, setDisplayName] = useState('');
  const [codeEmail, setCodeEmail] = useState('');
  const [code, setCode] = useState('');
  // One sign-in at a time; the one that runs says so on its button.
  const action = useAction();
  const [which, setWhich] = useState<Which | null>(null);
  const busy = action.busy;
  const label = (w: Which, idle: TextKey) => (busy && which === w ? t('cloudPage.busy.signingIn') : t(idle));

  const start = (w: Which, fn: () => Promise<unknown>) => {
    if (busy) return;
    setWhich(w);
    void action.run(fn);
  };
  const signIn = (w: Which, prefix: TextKey, run: () => Promise<unknown>, after?: () => void) =>
    start(w, async () => {
      try {
        store.setCloudAccount(await run());
        after?.();
        store.showToast(t('cloudPage.signedIn'));
      } catch (e) {
        store.showFailure(prefix, e);
      }
    });
  const hinted = (hint: FormHint | null) => {
    if (hint) store.showToast(t(HINT_KEYS[hint]));
    return hint !== null;
  };

  const login = () => {
    if (hinted(emailPasswordHint(email, password))) return;
    signIn('login', 'cloudPage.fail.login', () => store.invoke('cloud_login_email', { email: email.trim(), password }), () => setPassword(''));
  };
  const register = () => {
    if (hinted(emailPasswordHint(email, password))) return;
    signIn('register', 'cloudPage.fail.register', () => store.invoke('cloud_register_email', { email: email.trim(), password, displayName: optionalText(displayName) }), () => setPassword(''));
  };
  const sendCode = () => {
    if (hinted(sendCodeHint(codeEmail))) return;
    start('send', async () => {
      try {
        store.showToast(t('cloudPage.codeSent'), answerText(await store.invoke('cloud_send_email_code', { email: codeEmail.trim() })));
      } catch (e) {
        store.showFailure('cloudPage.fail.sendCode', e);
      }
    });
  };
  const verify = () => {
    if (hinted(verifyCodeHint(codeEmail, code))) return;
    signIn('verify', 'cloudPage.fail.verify', () => store.invoke('cloud_verify_email_code', { email: codeEmail.trim(), code: code.trim() }), () => setCode(''));
  };

  return (
    <Panel store={store} id="cloud-signin" title={t('cloudPage.signInTitle')} testid="cloud-signin">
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
          <label class="vtl-form-row vtl-form-stack">
            <span>{t('cloudPage.email')}</span>
            <input type="email" data-testid="signin-email" autocomplete="username" value={email} onInput={(e) => setEmail((e.target as HTMLInputElement).value)} />
          </label>
          <label class="vtl-form-row vtl-form-stack">
            <span>{t('cloudPage.password')}</span>
            <input type="password" data-testid="signin-password" autocomplete="current-password" value={password} onInput={(e) => setPassword((e.target as HTMLInputElement).value)} />
          </label>
          <label class="vtl-form-row vtl-form-stack">
            <span>{t('cloudPage.displayName')}</span>
            <input type="text" data-testid="signin-display-name" value={displayName} onInput={(e) => setDisplayName((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="submit" class="vtl-button vtl-primary" data-testid="signin-login" disabled={busy || !methods.emailPassword}>
              {label('login', 'cloudPage.login')}
            </button>
            <button type="button" class="vtl-button" data-testid="signin-register" disabled={busy || !methods.emailPassword} onClick={register}>
              {label('register', 'cloudPage.register')}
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
          <label class="vtl-form-row vtl-form-stack">
            <span>{t('cloudPage.email')}</span>
            <input type="email" data-testid="code-email" value={codeEmail} onInput={(e) => setCodeEmail((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="button" class="vtl-button" data-testid="code-send" disabled={busy || !methods.emailOtp} onClick={sendCode}>
              {busy && which === 'send' ? t('cloudPage.busy.sending') : t('cloudPage.sendCode')}
            </button>
          </div>
          <label class="vtl-form-row vtl-form-stack">
            <span>{t('cloudPage.code')}</span>
            <input type="text" inputMode="numeric" autocomplete="one-time-code" data-testid="code-input" value={code} onInput={(e) => setCode((e.target as HTMLInputElement).value)} />
          </label>
          <div class="vtl-row">
            <button type="submit" class="vtl-button vtl-primary" data-testid="code-verify" disabled={busy || !methods.emailOtp}>
              {label('verify', 'cloudPage.verify')}
            </button>
          </div>
        </form>
      </div>
      <div class="vtl-row">
        <button
          type="button"
          class="vtl-button"
          data-testid="signin-browser"
          disabled={busy || !methods.browser}
          onClick={() => signIn('browser', 'cloudPage.fail.browser', () => store.invoke('cloud_start_browser_login'))}
        >
          {label('browser', 'cloudPage.browser')}
        </button>
        {methods.demo ? (
          <button type="button" class="vtl-button" data-testid="signin-demo" disabled={busy} onClick={() => signIn('demo', 'cloudPage.fail.demo', () => store.invoke('cloud_login_demo'))}>
            {label('demo', 'cloudPage.demo')}
          </button>
        ) : null}
      </div>
    </Panel>
  );
}
