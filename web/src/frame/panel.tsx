// A page's panel that folds (the choice is remembered in this user's local
// storage), and the index of a long page's panels.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import type { FrameStore } from './store';

const FOLD_KEY = 'vantrel_folded_panels';

function readFolded(): Set<string> {
  try {
    const v = JSON.parse(localStorage.getItem(FOLD_KEY) ?? '[]');
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
  } catch {
    return new Set();
  }
}

function writeFolded(folded: Set<string>): void {
  try {
    localStorage.setItem(FOLD_KEY, JSON.stringify([...folded]));
  } catch {
    // a storage failure only loses the choice for the next start
  }
}

export interface PanelProps {
  store: FrameStore;
  /** Stable id: the anchor of the page index and the key of the fold choice. */
  id: string;
  title: string;
  testid?: string;
  /** Controls shown in the panel's head beside the title. */
  actions?: ComponentChildren;
  children?: ComponentChildren;
}

export function Panel({ store, id, title, testid, actions, children }: PanelProps) {
  const [folded, setFolded] = useState(() => readFolded().has(id));
  const toggle = () => {
    const all = readFolded();
    if (folded) all.delete(id);
    else all.add(id);
    writeFolded(all);
    setFolded(!folded);
  };
  const bodyId = `${id}-body`;
  return (
    <section class={`vtl-panel${folded ? ' is-folded' : ''}`} id={id} data-testid={testid} aria-labelledby={`${id}-title`}>
      <div class="vtl-panel-head">
        <h2 id={`${id}-title`} tabIndex={-1}>
          {title}
        </h2>
        <div class="vtl-panel-tools">
          {actions}
          <button
            type="button"
            class="vtl-button vtl-fold"
            aria-expanded={!folded}
            aria-controls={bodyId}
            aria-label={store.t(folded ? 'panel.unfold' : 'panel.fold', { title })}
            data-testid={`fold-${id}`}
            onClick={toggle}
          >
            <span aria-hidden="true">{folded ? '▸' : '▾'}</span>
          </button>
        </div>
      </div>
      <div id={bodyId} class="vtl-panel-body" hidden={folded}>
        {children}
      </div>
    </section>
  );
}

export interface SectionLink {
  id: string;
  title: string;
}

/**
 * Scrolls to a panel and moves the focus to its heading, so the keyboard and a
 * screen reader go on from there rather than from the link.
 */
export function goToPanel(id: string): void {
  const panel = document.getElementById(id);
  if (!panel) return;
  panel.scrollIntoView({ block: 'start' });
  const heading = document.getElementById(`${id}-title`) ?? panel;
  if (heading.tabIndex < 0 && !heading.hasAttribute('tabindex')) heading.setAttribute('tabindex', '-1');
  heading.focus({ preventScroll: true });
}

/** The list of a long page's panels at its top; a link goes to the panel. */
export function SectionIndex({ store, sections }: { store: FrameStore; sections: SectionLink[] }) {
  return (
    <nav class="vtl-section-index" aria-label={store.t('panel.index')} data-testid="section-index">
      {sections.map((s) => (
        <a key={s.id} href={`#${s.id}`} onClick={(e) => {
          e.preventDefault();
          goToPanel(s.id);
        }}>
          {s.title}
        </a>
      ))}
    </nav>
  );
}
