// The note card studio: a card drawn here and pushed to the clock.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import type { TextKey } from '../../i18n';
import { pushNoteCard } from '../../frame/rich_card';
import { CARD_HEIGHT, CARD_WIDTH, renderNoteCard, type NoteCardInput } from '../../codec/note_card';
import { cardFigures } from './logic';

export const RISKS = ['LOW', 'MEDIUM', 'HIGH', 'CRITICAL'];

export function CardStudio({ store }: PageProps) {
  const t = store.t;
  const ref = useRef<HTMLCanvasElement>(null);
  // The last card the backend asked for (the frame pushed it already), else the defaults.
  const trigger = store.state.richCard;
  const [card, setCard] = useState<NoteCardInput>(() => trigger?.card ?? { agent: 'Claude Code', repo: 'vantrel/orb-4', riskLevel: 'LOW', summary: t('home.card.defaultSummary') });
  const shown = useRef(trigger?.seq ?? 0);
  useEffect(() => {
    if (!trigger || trigger.seq === shown.current) return;
    shown.current = trigger.seq;
    setCard(trigger.card);
  }, [trigger?.seq]);
  const [figures, setFigures] = useState('');
  useEffect(() => {
    if (!ref.current) return;
    try {
      const enc = renderNoteCard(ref.current, card);
      setFigures(cardFigures(enc.rawBytes, enc.rle.length, enc.crc));
    } catch (e) {
      setFigures(String(e instanceof Error ? e.message : e));
    }
  }, [card]);

  const pushing = useAction();
  const online = clockOnline(store);
  const push = (input: NoteCardInput) => pushing.run(() => pushNoteCard(store, input));
  const field = (key: 'agent' | 'repo' | 'summary') => (e: Event) => setCard({ ...card, [key]: (e.target as HTMLInputElement).value });
  return (
    <section class="vtl-panel" data-testid="home-card">
      <div class="vtl-panel-head">
        <h2>{t('home.card.title')}</h2>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-cards" checked={store.state.settings.auto_rich_card_on_reply} onChange={() => void store.saveSettings({ ...store.state.settings, auto_rich_card_on_reply: !store.state.settings.auto_rich_card_on_reply })} />
          {t('home.card.auto')}
        </label>
      </div>
      <div class="vtl-columns vtl-card-columns">
        <div class="vtl-form-grid">
          <label class="vtl-form-row">
            <span>{t('home.card.agent')}</span>
            <input data-testid="home-card-agent" value={card.agent} onInput={field('agent')} />
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.repo')}</span>
            <input data-testid="home-card-repo" value={card.repo} onInput={field('repo')} />
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.risk')}</span>
            <select data-testid="home-card-risk" value={card.riskLevel} onChange={(e) => setCard({ ...card, riskLevel: (e.target as HTMLSelectElement).value })}>
              {RISKS.map((r) => (
                <option key={r} value={r}>
                  {t(`home.card.riskLevel.${r}` as TextKey)}
                </option>
              ))}
            </select>
          </label>
          <label class="vtl-form-row">
            <span>{t('home.card.summary')}</span>
            <textarea data-testid="home-card-summary" rows={3} value={card.summary} onInput={field('summary')} />
          </label>
          <div class="vtl-row">
            <button class="vtl-button vtl-primary" data-testid="home-card-send" disabled={!online || pushing.busy} onClick={() => void push(card)}>
              {pushing.busy ? t('home.card.sending') : t('home.card.send')}
            </button>
            <button
              class="vtl-button"
              disabled={!online || pushing.busy}
              data-testid="home-card-sample"
              onClick={() => void push({ agent: 'Antigravity · Claude', repo: 'orb-4-clock-esp32', riskLevel: 'LOW', summary: t('home.card.sampleSummary') })}
            >
              {t('home.card.sample')}
            </button>
            {online ? null : <span class="vtl-muted">{t('home.offlineReason')}</span>}
          </div>
        </div>
        <div>
          <canvas ref={ref} class="vtl-card-preview" width={CARD_WIDTH} height={CARD_HEIGHT} data-testid="home-card-preview" />
          <p class="vtl-muted" data-testid="home-card-figures">
            {figures}
          </p>
        </div>
      </div>
    </section>
  );
}

