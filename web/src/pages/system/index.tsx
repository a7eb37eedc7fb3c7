// System & Connection: UI language, coding agents, automatic actions, speech
// engines, Wi-Fi and time, firmware updates and slots, transport, power, the
// clock's tools and recordings, the recorder card, recording notes and local
// speech models. Everything the clock, an agent or a file sends is shown as
// text; the mind map is built from DOM nodes, never from markup.
import { useEffect, useState } from 'preact/hooks';
import type { PageProps } from '../../frame/page_props';
import { SectionIndex } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import { ClockPanel, FirmwarePanel, PowerPanel, TransportPanel } from './clock';
import { cardFiles, noteRecordings, toolsState } from './logic';
import { Diagnostics, LocalModelsPanel } from './models';
import { NotesPanel, type NoteSource } from './notes';
import { useTimers, type SaveSetting } from './parts';
import { ClockRecordingsPanel, RecorderAsrPanel, RecorderCardPanel, ToolsPanel } from './recordings';
import { ActionsPanel, AgentsPanel, EnginesPanel, LanguagePanel } from './settings';

/** The page's panels in order: the index at the top links to each. */
const SECTIONS: [string, TextKey][] = [
  ['sys-language', 'sys.language.title'],
  ['sys-agents', 'sys.agents.title'],
  ['sys-actions', 'sys.actions.title'],
  ['sys-engines', 'sys.engines.title'],
  ['sys-wifi', 'sys.wifi.title'],
  ['sys-update', 'sys.fw.title'],
  ['sys-slots', 'sys.slots.title'],
  ['sys-transport', 'sys.transport.title'],
  ['sys-power', 'sys.power.title'],
  ['sys-tools', 'sys.tools.title'],
  ['sys-clock-recordings', 'sys.rec.title'],
  ['sys-card', 'sys.card.title'],
  ['sys-recorder-asr', 'sys.asr.title'],
  ['sys-notes', 'sys.notes.title'],
  ['sys-models', 'sys.models.title'],
];

export function SystemPage({ store }: PageProps) {
  const { alive, later } = useTimers();
  const [optionalUrl, setOptionalUrl] = useState('');
  const [tools, setTools] = useState<ReturnType<typeof toolsState>>({ tools: [], calls: [], advice: null });
  const [recordings, setRecordings] = useState<ReturnType<typeof cardFiles>>([]);
  const [card, setCard] = useState<unknown>(null);
  const [noteSource, setNoteSource] = useState<NoteSource | null>(null);
  const connected = store.state.deviceState.connected === true;

  const save: SaveSetting = (key, value) => void store.saveSettings({ ...store.state.settings, [key]: value });
  // Each load answers how many it found; a failed load keeps what the panel showed.
  const loadTools = () =>
    store.invoke('get_clock_tools_state').then((a) => {
      const state = toolsState(a);
      if (alive.current) setTools(state);
      return state.tools.length;
    });
  const loadRecordings = async () => {
    if (store.state.deviceState.connected !== true) return recordings.length;
    const list = cardFiles(await store.invoke('list_clock_recordings'));
    if (alive.current) setRecordings(list);
    return list.length;
  };
  const loadCard = () =>
    store.invoke('list_recorder_sd_files').then((a) => {
      if (alive.current) setCard(a);
      return cardFiles(a).length;
    });
  // Loads nobody asked for by a button: a failure is not worth a toast.
  const quietly = (load: () => Promise<number>) => () => void load().catch(() => undefined);

  useEffect(() => {
    quietly(loadTools)();
    let stop: (() => void) | null = null;
    void store.listen('tabberly://tool-call', quietly(loadTools)).then((un) => {
      if (alive.current) stop = un;
      else un();
    });
    return () => stop?.();
  }, []);
  useEffect(() => {
    if (connected) {
      quietly(loadRecordings)();
      quietly(loadCard)();
    }
  }, [connected]);

  return (
    <div class="vtl-stack" data-testid="system-page">
      <SectionIndex store={store} sections={SECTIONS.map(([id, key]) => ({ id, title: store.t(key) }))} />
      <LanguagePanel store={store} />
      <AgentsPanel store={store} />
      <ActionsPanel store={store} save={save} />
      <EnginesPanel store={store} save={save} />
      <ClockPanel store={store} later={later} optionalUrl={optionalUrl} setOptionalUrl={setOptionalUrl} />
      <FirmwarePanel store={store} later={later} optionalUrl={optionalUrl} />
      <TransportPanel store={store} save={save} />
      <PowerPanel store={store} />
      <ToolsPanel store={store} tools={tools} load={loadTools} reload={quietly(loadTools)} reloadRecordings={quietly(loadRecordings)} later={later} />
      <ClockRecordingsPanel store={store} recordings={recordings} load={loadRecordings} reload={quietly(loadRecordings)} onTranscript={(name, transcript) => setNoteSource((old) => ({ name, transcript, seq: (old?.seq ?? 0) + 1 }))} />
      <RecorderCardPanel store={store} card={card} load={loadCard} reload={quietly(loadCard)} />
      <RecorderAsrPanel store={store} />
      <NotesPanel store={store} recordings={noteRecordings(recordings, cardFiles(card))} source={noteSource} />
      <LocalModelsPanel store={store} />
      <Diagnostics store={store} />
    </div>
  );
}
