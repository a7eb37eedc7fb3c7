// The system page's small shared pieces: timers that end with the page and the form rows.
import { useEffect, useRef, useState } from 'preact/hooks';
import type { ComponentChildren } from 'preact';
import { useAction } from '../../frame/action';
import { OfflineNote } from '../../frame/offline';
import type { PageProps } from '../../frame/page_props';
import type { DesktopSettings, Json } from '../../frame/defaults';
import type { TextKey } from '../../i18n';

export type Obj = Record<string, Json>;

export const LANGUAGE_LABELS = { en: 'English', 'zh-CN': '简体中文', 'zh-TW': '繁體中文' } as const;

/** Timers that end with the page. */
export function useTimers() {
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const alive = useRef(true);
  useEffect(
    () => () => {
      alive.current = false;
      for (const t of timers.current) clearTimeout(t);
    },
    [],
  );
  return {
    alive,
    later(ms: number, fn: () => void) {
      const t = setTimeout(() => {
        timers.current.delete(t);
        if (alive.current) fn();
      }, ms);
      timers.current.add(t);
    },
  };
}

/**
 * A switch. `busy`: its change is on its way; it shows the choice and takes
 * no other until answered (aria-busy says so).
 */
export function Check({ id, label, checked, onChange, disabled, busy }: { id: string; label: string; checked: boolean; onChange: (v: boolean) => void; disabled?: boolean; busy?: boolean }) {
  return (
    <label class="vtl-switch">
      <input
        type="checkbox"
        data-testid={id}
        checked={checked}
        disabled={disabled}
        aria-busy={busy ? 'true' : undefined}
        onClick={(e) => busy && e.preventDefault()}
        onChange={(e) => onChange((e.target as HTMLInputElement).checked)}
      />
      <span>{label}</span>
    </label>
  );
}

export function Field({ label, children, wide }: { label: string; children: ComponentChildren; wide?: boolean }) {
  return (
    <label class={`vtl-form-row${wide ? ' vtl-form-wide' : ''}`}>
      <span>{label}</span>
      {children}
    </label>
  );
}

export type SaveSetting = <K extends keyof DesktopSettings>(key: K, value: DesktopSettings[K]) => void;


// Typed text is kept until the field is left, so a state event that redraws
// the page meanwhile does not put the stored value back under the cursor.
export function TextSetting({ id, label, value, secret, onSave }: { id: string; label: string; value: string; secret?: boolean; onSave: (v: string) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  return (
    <Field label={label}>
      <input
        type={secret ? 'password' : 'text'}
        autocomplete="off"
        data-testid={id}
        value={draft ?? value}
        onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
        onChange={(e) => {
          setDraft(null);
          onSave((e.target as HTMLInputElement).value);
        }}
      />
    </Field>
  );
}


/** Beside actions that need the clock: why they are disabled while it is offline. */
export function OfflineReason({ store }: PageProps) {
  return <OfflineNote store={store} testid="offline-reason" />;
}

/**
 * A button that loads a list again: it says that it runs, cannot be pressed
 * twice, and ends with a short result (how many there are now), so a load
 * that changed nothing still shows that it ran.
 */
export function ReloadButton({ store, testid, label, disabled, load, result, failure }: PageProps & { testid: string; label: TextKey; disabled?: boolean; load: () => Promise<number>; result: TextKey; failure: TextKey }) {
  const action = useAction();
  const press = () =>
    void action.run(async () => {
      try {
        const count = await load();
        store.showToast(store.t(result, { count }));
      } catch (e) {
        store.showFailure(failure, e);
      }
    });
  return (
    <button class="vtl-button" data-testid={testid} data-busy={String(action.busy)} disabled={disabled || action.busy} onClick={press}>
      {action.busy ? store.t('sys.reloading') : store.t(label)}
    </button>
  );
}
