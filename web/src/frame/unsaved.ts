// Whether the page holds edits the user has not saved. The window shell asks
// (window.__vantrel_has_unsaved_edits()) before it drops the web view of a
// window that has been closed to the tray for a while: everything else the
// page shows is read again from the backend when the view is built afresh,
// an unsaved form is not. A form with unsaved edits marks itself (its save
// button, as the hardware and studio editors do) with data-dirty="true".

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

if (typeof window !== 'undefined' && typeof document !== 'undefined') {
  (window as unknown as { __vantrel_has_unsaved_edits?: () => boolean }).__vantrel_has_unsaved_edits = () =>
    hasUnsavedEdits(document);
}
