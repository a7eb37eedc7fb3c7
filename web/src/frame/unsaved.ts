// Whether the page holds edits the user has not saved. The window shell asks
// (window.__vantrel_has_unsaved_edits()) before it drops the web view of a
// window that has been closed to the tray for a while: everything else the
// page shows is read again from the backend when the view is built afresh,
// an unsaved form is not. A form with unsaved edits marks itself (its save
// button, as the hardware and studio editors do) with data-dirty="true"; and
// any text the user typed into a field that still shows it counts too, so a
// half-written message or address is never dropped with the view.

/** What the check needs of a document: one selector query. */
export interface QueryRoot {
  querySelector(selectors: string): unknown;
}

export const UNSAVED_MARK = '[data-dirty="true"]';

/** True while some form under `root` is marked as holding unsaved edits. */
export function hasUnsavedEdits(root: QueryRoot | null | undefined): boolean {
  if (!root) return false;
  try {
    return root.querySelector(UNSAVED_MARK) != null;
  } catch {
    return false;
  }
}

/** A field the user typed into: still on the page, and what it held when the typing began. */
export interface TypedField {
  field: { isConnected: boolean; value: string };
  before: string;
}

/** True while a field the user typed into still shows text other than what it held before. */
export function typedFieldsDiffer(fields: Iterable<TypedField>): boolean {
  for (const { field, before } of fields) if (field.isConnected && field.value !== before) return true;
  return false;
}

const TEXT_INPUTS = new Set(['text', 'password', 'email', 'url', 'search', 'tel', 'number']);

function isTextField(el: EventTarget | null): el is HTMLInputElement | HTMLTextAreaElement {
  if (typeof HTMLTextAreaElement !== 'undefined' && el instanceof HTMLTextAreaElement) return true;
  return typeof HTMLInputElement !== 'undefined' && el instanceof HTMLInputElement && TEXT_INPUTS.has(el.type);
}

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  // What each field held when it took focus, and the fields typed into since.
  const atFocus = new WeakMap<EventTarget, string>();
  const typed = new Map<HTMLInputElement | HTMLTextAreaElement, string>();
  document.addEventListener('focusin', (e) => {
    if (isTextField(e.target) && !typed.has(e.target)) atFocus.set(e.target, e.target.value);
  });
  document.addEventListener(
    'input',
    (e) => {
      if (isTextField(e.target) && !typed.has(e.target)) typed.set(e.target, atFocus.get(e.target) ?? '');
    },
    true,
  );
  (window as unknown as { __vantrel_has_unsaved_edits?: () => boolean }).__vantrel_has_unsaved_edits = () => {
    for (const el of [...typed.keys()]) if (!el.isConnected) typed.delete(el);
    return hasUnsavedEdits(document) || typedFieldsDiffer([...typed].map(([field, before]) => ({ field, before })));
  };
}
