// Persona & Voice: who the clock is (companion, avatar, agent bindings, local
// roles, AI service), how it sounds (the sound studio, chimes and speech) and
// the voice developer and local realtime panels. Each panel group lives in a
// file of its own; the rules are in logic.ts.
import type { PageProps } from '../../frame/page_props';
import { SectionIndex } from '../../frame/panel';
import { DeveloperPanel, RealtimePanel } from './advanced';
import { AiPanel } from './ai';
import { ChimesPanel, VoiceNudge } from './chimes';
import { CompanionPanel } from './companion';
import { SoundStudio } from './studio';

export function PersonaPage({ store }: PageProps) {
  const t = store.t;
  const sections = [
    { id: 'ps-companion', title: t('ps.companionTitle') },
    { id: 'ps-ai', title: t('ps.aiTitle') },
    { id: 'ps-studio', title: t('ps.studioTitle') },
    { id: 'ps-chimes', title: t('ps.chimesTitle') },
    { id: 'ps-advanced', title: t('ps.advanced') },
  ];
  return (
    <div class="vtl-stack" data-testid="persona-page">
      <SectionIndex store={store} sections={sections} />
      <VoiceNudge store={store} />
      <CompanionPanel store={store} />
      <AiPanel store={store} />
      <SoundStudio store={store} />
      <ChimesPanel store={store} />
      {/* A drawer: closed at every start, as its contents are for tinkering. */}
      <details class="vtl-panel" id="ps-advanced" data-testid="advanced">
        <summary>{t('ps.advanced')}</summary>
        <RealtimePanel store={store} />
        <DeveloperPanel store={store} />
      </details>
    </div>
  );
}
