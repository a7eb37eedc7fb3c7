// Companion: the clock on the desk. Its live screen with working buttons,
// volume, petting and greetings, cloud binding and Wi-Fi over USB, the agent
// slots, the assistant conversation and the note card studio. Everything the
// clock, the cloud or an agent sends is shown as text.
import type { PageProps } from '../../frame/page_props';
import { isSignedIn } from '../../frame/logic';
import { deviceModel } from '../../frame/models';
import { Assistant } from './assistant';
import { BindAndWifi, Slots } from './binding';
import { CardStudio } from './card';
import { ClockPanel } from './clock';
import { OtherModel, VoiceNudge } from './device';
import { useViewTimers } from './shared';

export function HomePage({ store }: PageProps) {
  const timers = useViewTimers();
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const nudge = model.id !== 'orb-4' && !isSignedIn(st.cloudAccount, st.settings) && !st.settings.dismissed_cloud_voice_nudge;
  return (
    <div class="vtl-stack" data-testid="home-page">
      {model.hasScreenMirror ? <ClockPanel store={store} timers={timers} /> : <OtherModel store={store} timers={timers} />}
      {nudge ? <VoiceNudge store={store} /> : null}
      {model.id === 'orb-4' ? <BindAndWifi store={store} timers={timers} /> : null}
      {model.hasAiSlots ? <Slots store={store} timers={timers} /> : null}
      <Assistant store={store} timers={timers} />
      {model.hasRichCards ? <CardStudio store={store} /> : null}
    </div>
  );
}
