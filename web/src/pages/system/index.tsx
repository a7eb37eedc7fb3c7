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
  // Failed loads of these panels keep what they showed.
  const loadTools = () =>
    void store.invoke('get_clock_tools_state').then(
      (a) => alive.current && setTools(toolsState(a)),
      () => undefined,
    );
  const loadRecordings = () => {
    if (store.state.deviceState.connected !== true) return;
    store.invoke('list_clock_recordings').then(
      (a) => alive.current && setRecordings(cardFiles(a)),
      () => undefined,
    );
  };
  const loadCard = () =>
    void store.invoke('list_recorder_sd_files').then(
      (a) => alive.current && setCard(a),
      () => undefined,
    );

  useEffect(() => {
    loadTools();
    let stop: (() => void) | null = null;
    void store.listen('tabberly://tool-call', () => loadTools()).then((un) => {
      if (alive.current) stop = un;
      else un();
    });
    return () => stop?.();
  }, []);
  useEffect(() => {
    if (connected) {
      loadRecordings();
      loadCard();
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
      <ToolsPanel store={store} tools={tools} reload={loadTools} reloadRecordings={loadRecordings} later={later} />
      <ClockRecordingsPanel store={store} recordings={recordings} reload={loadRecordings} onTranscript={(name, transcript) => setNoteSource((old) => ({ name, transcript, seq: (old?.seq ?? 0) + 1 }))} />
      <RecorderCardPanel store={store} card={card} reload={loadCard} />
      <RecorderAsrPanel store={store} />
      <NotesPanel store={store} recordings={noteRecordings(recordings, cardFiles(card))} source={noteSource} />
      <LocalModelsPanel store={store} />
      <Diagnostics store={store} />
    </div>
  );
}
