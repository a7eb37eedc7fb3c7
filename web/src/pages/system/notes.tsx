// Notes from recordings: the pipeline, a generated note and its mind map.
import { useEffect, useRef, useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { Panel } from '../../frame/panel';
import type { TextKey } from '../../i18n';
import {
  NOTE_DEFAULT_FILENAME,
  NOTE_TEMPLATES,
  PIPELINE_DEFAULTS,
  bookmarkLabel,
  drawMindmap,
  mindmapExportName,
  mindmapLayout,
  mindmapTree,
  noteFilename,
  noteOutline,
  pipelineConfig,
  recordingNote,
  recordingStem,
  text,
  webhookOutcome,
  type NoteRecording,
  type NoteTemplate,
  type PipelineConfig,
  type RecordingNote,
  type SvgDocument,
} from './logic';
import { Field } from './parts';

export type NoteSource = { name: string; transcript: string; seq: number };

export function PipelineForm({ store }: PageProps) {
  const t = store.t;
  const [config, setConfig] = useState<PipelineConfig>(PIPELINE_DEFAULTS);
  const { busy, run: act } = useAction();
  useEffect(
    () =>
      void store.invoke('get_recorder_pipeline_config').then(
        (a) => setConfig(pipelineConfig(a)),
        () => undefined,
      ),
    [],
  );
  const save = () =>
    act(async () => {
      try {
        const saved = pipelineConfig(await store.invoke('save_recorder_pipeline_config', { config: { ...config } }));
        setConfig(saved);
        store.showToast(t('sys.notes.pipelineSaved', { dir: saved.export_dir }));
      } catch (e) {
        store.showFailure('sys.notes.pipelineFailed', e, 'computer');
      }
    });
  const input = (id: string, label: string, k: keyof PipelineConfig, secret = false) => (
    <Field label={label}>
      <input type={secret ? 'password' : 'text'} autocomplete="off" data-testid={id} value={config[k]} onInput={(e) => setConfig({ ...config, [k]: (e.target as HTMLInputElement).value })} />
    </Field>
  );
  return (
    <>
      <h3>{t('sys.notes.pipeline')}</h3>
      <div class="vtl-form-grid">
        {input('notes-export-dir', t('sys.notes.exportDir'), 'export_dir')}
        {input('notes-webhook-url', t('sys.notes.webhookUrl'), 'webhook_url')}
        {input('notes-webhook-token', t('sys.notes.webhookToken'), 'webhook_token', true)}
      </div>
      <div class="vtl-row">
        <button class="vtl-button" data-testid="notes-pipeline-save" disabled={busy} onClick={() => void save()}>
          {t('sys.notes.savePipeline')}
        </button>
      </div>
    </>
  );
}

// The preview is the drawn SVG element itself; the export serialises that
// same element, so what is saved is what was shown.
export function MindmapPreview({ store, note, recording }: PageProps & { note: RecordingNote; recording: string }) {
  const t = store.t;
  const box = useRef<HTMLDivElement>(null);
  const svg = useRef<Element | null>(null);
  useEffect(() => {
    const tree = mindmapTree(noteOutline(note), recordingStem(note.filename) || 'mindmap');
    const drawn = drawMindmap(document as unknown as SvgDocument, mindmapLayout(tree)) as unknown as Element;
    svg.current = drawn;
    box.current?.replaceChildren(drawn);
  }, [note]);
  const copy = async () => {
    try {
      await store.invoke('copy_text_to_clipboard_cmd', { text: note.mermaid });
      store.showToast(t('sys.notes.mermaidCopied'));
    } catch (e) {
      store.showFailure('sys.notes.copyFailed', e, 'computer');
    }
  };
  const exportSvg = async () => {
    if (!svg.current) return;
    try {
      const path = text(await store.invoke('export_mindmap_svg_file', { filename: mindmapExportName(note.filename, recording), svgContent: new XMLSerializer().serializeToString(svg.current) }));
      store.showToast(t('sys.notes.exported', { path }));
    } catch (e) {
      store.showFailure('sys.notes.exportFailed', e, 'computer');
    }
  };
  return (
    <>
      <div class="vtl-panel-head">
        <h3>{t('sys.notes.mindmap')}</h3>
        <div class="vtl-row">
          <button class="vtl-button" data-testid="notes-copy-mermaid" onClick={() => void copy()}>
            {t('sys.notes.copyMermaid')}
          </button>
          <button class="vtl-button" data-testid="notes-export-svg" onClick={() => void exportSvg()}>
            {t('sys.notes.exportSvg')}
          </button>
        </div>
      </div>
      <div class="vtl-mindmap" data-testid="notes-mindmap" ref={box} />
      <details>
        <summary>{t('sys.notes.mermaid')}</summary>
        <pre class="vtl-ws-text" data-testid="notes-mermaid">
          {note.mermaid}
        </pre>
      </details>
    </>
  );
}

export function NotesPanel({ store, recordings, source }: PageProps & { recordings: NoteRecording[]; source: NoteSource | null }) {
  const t = store.t;
  const [recording, setRecording] = useState('');
  const [template, setTemplate] = useState<NoteTemplate>('mindmap');
  const [transcript, setTranscript] = useState('');
  const { busy, run: act } = useAction();
  const [note, setNote] = useState<RecordingNote | null>(null);
  // A freshly transcribed clock recording becomes the note's subject.
  useEffect(() => {
    if (!source) return;
    setRecording(source.name);
    setTranscript(source.transcript);
  }, [source?.seq]);
  const names = recordings.some((r) => r.name === recording) || !recording ? recordings : [...recordings, { name: recording, bookmarksSec: [] }];
  const bookmarks = names.find((r) => r.name === recording)?.bookmarksSec ?? [];
  const generate = () =>
    act(async () => {
      try {
        const made = recordingNote(await store.invoke('generate_recording_note', { filename: noteFilename(recording), transcript, bookmarksSec: bookmarks, template }));
        if (!made) return;
        setNote(made);
        // The engine, the file and the webhook's own answer only under Details.
        const details = t('sys.notes.generated', { provider: made.provider, path: made.savedMdPath, webhook: made.webhookStatus ?? t('sys.notes.noWebhook') });
        const webhook = webhookOutcome(made.webhookStatus);
        if (webhook === 'failed') store.showFailureText(t('sys.notes.savedWebhookFailed'), '', details);
        else store.showToast(t(webhook === 'sent' ? 'sys.notes.savedSent' : 'sys.notes.saved'), details);
      } catch (e) {
        store.showFailure('sys.notes.generateFailed', e, 'computer');
      }
    });
  return (
    <Panel store={store} id="sys-notes" testid="sys-notes" title={t('sys.notes.title')}>
      <PipelineForm store={store} />
      <h3>{t('sys.notes.generateTitle')}</h3>
      <div class="vtl-form-grid">
        <Field label={t('sys.notes.recording')}>
          <select data-testid="notes-recording" value={recording} onChange={(e) => setRecording((e.target as HTMLSelectElement).value)}>
            <option value="">{t('sys.notes.noRecording', { name: recordingStem(NOTE_DEFAULT_FILENAME) })}</option>
            {names.map((r) => (
              <option key={r.name} value={r.name}>
                {r.name}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('sys.notes.template')}>
          <select data-testid="notes-template" value={template} onChange={(e) => setTemplate((e.target as HTMLSelectElement).value as NoteTemplate)}>
            {NOTE_TEMPLATES.map((id) => (
              <option key={id} value={id}>
                {t(`sys.notes.template.${id}` as TextKey)}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t('sys.notes.transcript')}>
          <textarea data-testid="notes-transcript" rows={4} value={transcript} placeholder={t('sys.notes.transcriptHint')} onInput={(e) => setTranscript((e.target as HTMLTextAreaElement).value)} />
        </Field>
      </div>
      {bookmarks.length ? (
        <p class="vtl-muted" data-testid="notes-bookmarks">
          {t('sys.notes.bookmarks', { list: bookmarks.map(bookmarkLabel).join(', ') })}
        </p>
      ) : null}
      <div class="vtl-row">
        <button class="vtl-button vtl-primary" data-testid="notes-generate" disabled={busy} onClick={() => void generate()}>
          {t(busy ? 'sys.notes.generating' : 'sys.notes.generate')}
        </button>
      </div>
      {note ? (
        <div data-testid="notes-note" data-provider={note.provider}>
          <h3>{t('sys.notes.noteOf', { name: note.filename, template: note.template })}</h3>
          <p class="vtl-muted" data-testid="notes-path">
            {note.savedMdPath}
          </p>
          <pre class="vtl-ws-text" data-testid="notes-markdown">
            {note.markdown}
          </pre>
          <MindmapPreview store={store} note={note} recording={recording} />
        </div>
      ) : null}
    </Panel>
  );
}

