// The system page's notes pipeline in Chromium against the real backend,
// the simulated clock, the fake chat model server and a note webhook this
// test serves on 127.0.0.1: a note generated, saved and exported, and the
// defaults and failures of a note made from nothing.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { startChatSim } from './backend.mjs';
import { HOSTILE, receiveHooks, systemPageBrowser } from './system_page.mjs';

const { openSystem } = systemPageBrowser();

test('the notes pipeline saved; a note generated and its mind map exported as an SVG file in the export folder', async () => {
  // The model's outline carries markup in a leaf; it must stay text everywhere.
  const outline = `# Launch plan\n## Risks\n- ${HOSTILE}\n- late parts\n## Owners\n- Ana`;
  const chat = await startChatSim(['--reply', outline]);
  const hooks = await receiveHooks();
  let f;
  try {
    f = await openSystem({ fakeTools: true, settings: { ollama_base_url: chat.base, ollama_model: 'notes-model' } });
    const home = f.backend.home;
    await f.backend.clock.ask('recording REC_0001.pelk pelk 16000 2 440 hello');
    await f.backend.clock.ask('bookmarks REC_0001.pelk 3.5 65');
    await f.backend.clock.ask('wifi on');
    await f.waitText('connection-badge', 'USB + Wi-Fi');
    await f.page.click('[data-testid=card-reload]');

    // The pipeline: the default folder first; saved as typed, shown as the backend normalised it.
    const value = (id, v) => f.page.waitForFunction(([id, v]) => document.querySelector(`[data-testid=${id}]`)?.value === v, [id, v], { timeout: 30000 });
    await value('notes-export-dir', join(home, 'Documents', 'Vantrel-Notes'));
    assert.equal(await f.page.getAttribute('[data-testid=notes-webhook-token]', 'type'), 'password');
    await f.page.fill('[data-testid=notes-export-dir]', ' ~/Notes Out/ ');
    await f.page.fill('[data-testid=notes-webhook-url]', `${hooks.base}/hook`);
    await f.page.fill('[data-testid=notes-webhook-token]', 'tok-1');
    await f.page.click('[data-testid=notes-pipeline-save]');
    const saved = await f.calls.waitFor('save_recorder_pipeline_config');
    assert.deepEqual(saved.args, { config: { export_dir: ' ~/Notes Out/ ', webhook_url: `${hooks.base}/hook`, webhook_token: 'tok-1' } });
    const exportDir = join(home, 'Notes Out/');
    await f.waitTextPaths('toast', `Notes pipeline saved: ${exportDir}`, [exportDir]);
    await value('notes-export-dir', exportDir);
    assert.equal(JSON.parse(readFileSync(join(home, '.vantrel', 'recorder_pipeline.json'), 'utf8')).export_dir, exportDir);

    // A note for the clock's recording: its bookmarks in whole seconds, the model at the local address.
    await f.page.waitForSelector('[data-testid=notes-recording] option[value="REC_0001.pelk"]', { state: 'attached', timeout: 30000 });
    await f.page.selectOption('[data-testid=notes-recording]', 'REC_0001.pelk');
    await f.waitText('notes-bookmarks', 'Bookmarks: 00:03, 01:05');
    await f.page.fill('[data-testid=notes-transcript]', 'We plan the launch.\nAna owns it.');
    await f.page.click('[data-testid=notes-generate]');
    const gen = await f.calls.waitFor('generate_recording_note');
    assert.deepEqual(gen.args, { filename: 'REC_0001.pelk', transcript: 'We plan the launch.\nAna owns it.', bookmarksSec: [3, 65], template: 'mindmap' });
    const made = await gen.answer;
    assert.equal(made.ok, true, JSON.stringify(made));
    const note = made.value;
    assert.equal(note.provider_used, 'local_ollama');
    assert.equal(note.saved_md_path, join(exportDir, 'REC_0001_mindmap.md'));
    assert.equal(note.webhook_status, 'HTTP 200');
    await f.waitText('toast-sentence', 'Note saved and sent to the webhook');
    await f.waitTextPaths('toast-details-text', `Note written by local_ollama: ${note.saved_md_path} · webhook: HTTP 200`, [note.saved_md_path]);
    const asked = (await chat.requests()).filter((r) => r.path === '/v1/chat/completions');
    assert.equal(asked.length, 1);
    assert.equal(JSON.parse(asked[0].body).model, 'notes-model');
    assert.equal(hooks.got.length, 1);
    assert.equal(hooks.got[0].url, '/hook');
    assert.equal(hooks.got[0].authorization, 'Bearer tok-1');
    assert.equal(JSON.parse(hooks.got[0].body).event, 'recording.note_ready');
    assert.match(readFileSync(note.saved_md_path, 'utf8'), /## Bookmarks\n\n- 🚩 00:03\n- 🚩 01:05\n/);

    // The note as text; the mind map as SVG nodes whose labels are text.
    await f.waitText('notes-markdown', outline);
    await f.page.waitForSelector('[data-testid=notes-mindmap] svg text');
    const labels = await f.page.$$eval('[data-testid=notes-mindmap] svg text', (els) => els.map((e) => e.textContent));
    assert.deepEqual(labels, ['Launch plan', 'Risks', `${[...HOSTILE].slice(0, 26).join('')}…`, 'late parts', 'Owners', 'Ana']);
    assert.equal(await f.page.locator('[data-testid=system-page] img').count(), 0);
    assert.equal(await f.page.evaluate(() => window.__pwned), undefined);

    // The Mermaid text to the clipboard (which keeps it trimmed).
    await f.page.click('[data-testid=notes-copy-mermaid]');
    await f.calls.waitFor('copy_text_to_clipboard_cmd');
    await f.waitText('toast', 'Mermaid text copied');
    assert.equal(f.backend.tools.clipboard(), note.mindmap_mermaid.trim());

    // The drawn map exported: named after the note's recording, written into the export folder as drawn.
    await f.page.click('[data-testid=notes-export-svg]');
    const exp = await f.calls.waitFor('export_mindmap_svg_file');
    assert.equal(exp.args.filename, 'REC_0001.pelk');
    const svgPath = join(exportDir, 'REC_0001_mindmap.svg');
    await f.waitTextPaths('toast', `Mind map saved: ${svgPath}`, [svgPath]);
    assert.deepEqual(readdirSync(exportDir).sort(), ['REC_0001_mindmap.md', 'REC_0001_mindmap.svg']);
    const svg = readFileSync(svgPath, 'utf8');
    assert.equal(svg, exp.args.svgContent);
    assert.equal(svg, await f.page.$eval('[data-testid=notes-mindmap] svg', (e) => new XMLSerializer().serializeToString(e)));
    assert.ok(svg.startsWith('<svg'), svg.slice(0, 80));
    assert.ok(svg.includes('&lt;img src=x'), 'the markup in the leaf is escaped');
    assert.equal(svg.includes('<img'), false);
    // A well-formed SVG document that draws the same labels.
    const parsed = await f.page.evaluate((text) => {
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      return { error: doc.querySelector('parsererror') !== null, root: doc.documentElement.namespaceURI, labels: [...doc.querySelectorAll('text')].map((e) => e.textContent), images: doc.querySelectorAll('img').length };
    }, svg);
    assert.deepEqual(parsed, { error: false, root: 'http://www.w3.org/2000/svg', labels, images: 0 });
    assert.deepEqual(f.problems, []);
  } finally {
    await f?.close();
    await hooks.close();
    await chat.stop();
  }
});

test('a note with no recording chosen and no transcript: the default name, the rule-based text, and a failure as a toast', async () => {
  const f = await openSystem({ settings: { ollama_base_url: 'http://127.0.0.1:9' } });
  try {
    await f.page.waitForSelector('[data-testid=notes-generate]');
    await f.page.selectOption('[data-testid=notes-template]', 'todos');
    await f.page.click('[data-testid=notes-generate]');
    const gen = await f.calls.waitFor('generate_recording_note');
    assert.deepEqual(gen.args, { filename: 'REC_NOTE.pelk', transcript: '', bookmarksSec: [], template: 'todos' });
    const note = (await gen.answer).value;
    assert.equal(note.provider_used, 'offline_fallback');
    assert.equal(note.webhook_status, null);
    assert.equal(note.saved_md_path, join(f.backend.home, 'Documents', 'Vantrel-Notes', 'REC_NOTE_todos.md'));
    await f.waitText('toast-sentence', 'Note saved');
    await f.waitTextPaths('toast-details-text', `Note written by offline_fallback: ${note.saved_md_path} · webhook: not sent`, [note.saved_md_path]);
    await f.waitText('notes-markdown', note.note_markdown);
    // The rule-based outline: the recording's stem as the root.
    await f.page.waitForSelector('[data-testid=notes-mindmap] svg text');
    assert.equal(await f.page.textContent('[data-testid=notes-mindmap] svg text'), 'REC_NOTE');

    // An export folder that cannot be made: the backend's text in the toast, nothing written.
    const blocker = join(f.backend.home, 'blocker');
    writeFileSync(blocker, 'a file, not a folder');
    await f.page.fill('[data-testid=notes-export-dir]', join(blocker, 'notes'));
    await f.page.click('[data-testid=notes-pipeline-save]');
    await f.waitTextPaths('toast', `Notes pipeline saved: ${join(blocker, 'notes')}`, [join(blocker, 'notes')]);
    await f.page.click('[data-testid=notes-export-svg]');
    await f.calls.waitFor('export_mindmap_svg_file');
    await f.waitText('toast-sentence', 'Could not export the mind map');
    assert.match(await f.text('toast-details-text'), /^Failed creating export dir: /);
    assert.deepEqual(f.problems, []);
  } finally {
    await f.close();
  }
});

