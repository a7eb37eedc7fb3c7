// The signature sound (presets, a random one, or the user's own notes) and
// the cloud sound effects, both pushed to the clock as its signature.
import { useState } from 'preact/hooks';
import { previewSignatureOnMac } from '../../../codec/preview';
import { NOTE_PICKER_HZ, SIGNATURE_PRESETS, TIMBRES, encodeSignatureSound, pickRandomSignature } from '../../../codec/signature';
import { clockOnline, useAction } from '../../../frame/action';
import type { PageProps } from '../../../frame/page_props';
import { readSection, type Config } from '../../hardware/editor';
import { SFX_PROMPT_MAX, SIGNATURE_NOTES_MAX, SIGNATURE_NOTES_MIN, clampSfxDuration, clampTempo, editSignature, padNotes, readSfxAnswer, sfxBody, signaturePushAllowed, type SfxResult, type VoiceCatalogue } from '../logic';
import { providerName } from '../names';
import { ActButton, OfflineNote, str, val, word } from '../shared';
import { signatureToast, studioRequest, useWavUrl } from './common';

const DEFAULT_NOTES = [523, 659, 784, 988];

interface SignatureProps extends PageProps {
  config: Config;
  edit(change: (c: Config, a: Config) => void): void;
  volumePct: number;
}

export function Signature({ store, config, edit, volumePct }: SignatureProps) {
  const t = store.t;
  const pushing = useAction();
  const audio = readSection(config, 'audio');
  const sig = str(audio.signature_sound, 'crystal_chord');
  const stored = Array.isArray(audio.custom_signature_notes) ? (audio.custom_signature_notes as number[]) : DEFAULT_NOTES;
  const notes = padNotes(stored);
  const allowed = signaturePushAllowed(config);
  const online = clockOnline(store);
  const settings = { signature_sound: sig, custom_signature_notes: notes, custom_signature_timbre: str(audio.custom_signature_timbre, 'bell'), custom_signature_tempo_ms: Number(audio.custom_signature_tempo_ms ?? 95) };
  // The page's copy of the signature never switches the clock's stored choice.
  const push = async () => {
    try {
      signatureToast(store, await store.invoke('device_upload_signature_sound', { adpcmB64: encodeSignatureSound(settings).base64, activate: false }));
    } catch (e) {
      store.showFailure('ps.signatureFailed', e);
    }
  };
  const generate = () => {
    const r = pickRandomSignature();
    edit((c, a) => editSignature(c, a, { notes: r.notes, timbre: r.timbre, tempoMs: r.tempoMs }));
    previewSignatureOnMac({ signature_sound: 'custom', custom_signature_notes: r.notes, custom_signature_timbre: r.timbre, custom_signature_tempo_ms: r.tempoMs }, volumePct);
  };
  const setNotes = (next: number[]) => edit((c, a) => editSignature(c, a, { notes: next }));
  return (
    <div class="vtl-form-grid" data-testid="studio-signature">
      <h3>{t('ps.signatureTitle')}</h3>
      <div class="vtl-row">
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.signatureTitle')}</span>
          <select data-testid="signature-select" value={sig} onChange={(e) => edit((_, a) => void (a.signature_sound = val(e)))}>
            {[...new Set(['none', ...Object.keys(SIGNATURE_PRESETS), 'custom', sig])].map((s) => (
              <option key={s} value={s}>
                {word(store, 'signature', s)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="vtl-button" data-testid="signature-generate" onClick={generate}>
          {t('ps.generate')}
        </button>
        <button type="button" class="vtl-button" data-testid="signature-preview" disabled={!allowed} onClick={() => previewSignatureOnMac(settings, volumePct)}>
          {t('ps.previewMac')}
        </button>
        <ActButton action={pushing} testid="signature-push" disabled={!allowed || !online} label={t('ps.pushClock')} busyLabel={t('ps.busy.pushing')} onRun={push} />
        <OfflineNote store={store} testid="signature-offline" />
        {/* Generate and the preview play here at the studio's volume: silent while it is muted. */}
        {volumePct === 0 ? (
          <span class="vtl-muted" data-testid="signature-muted">
            {t('ps.previewMuted')}
          </span>
        ) : null}
      </div>
      {sig === 'custom' ? (
        <div class="vtl-row" data-testid="signature-custom">
          {notes.map((hz, i) => (
            <label key={i} class="vtl-field">
              <span class="vtl-sr">{t('ps.note', { n: i + 1 })}</span>
              <select data-testid={`signature-note-${i}`} value={String(hz)} onChange={(e) => setNotes(notes.map((n, j) => (j === i ? Number(val(e)) : n)))}>
                {[...new Set([...NOTE_PICKER_HZ, hz])].map((f) => (
                  <option key={f} value={f}>
                    {f ? `${f} Hz` : t('ps.rest')}
                  </option>
                ))}
              </select>
            </label>
          ))}
          <button type="button" class="vtl-button" data-testid="signature-note-add" disabled={notes.length >= SIGNATURE_NOTES_MAX} onClick={() => setNotes([...notes, 523])}>
            {t('ps.noteAdd')}
          </button>
          <button type="button" class="vtl-button" data-testid="signature-note-remove" disabled={notes.length <= SIGNATURE_NOTES_MIN} onClick={() => setNotes(notes.slice(0, -1))}>
            {t('ps.noteRemove')}
          </button>
          <label class="vtl-field">
            <span class="vtl-sr">{t('ps.timbre')}</span>
            <select data-testid="signature-timbre" value={settings.custom_signature_timbre} onChange={(e) => edit((c, a) => editSignature(c, a, { timbre: val(e) }))}>
              {TIMBRES.map((x) => (
                <option key={x} value={x}>
                  {word(store, 'timbre', x)}
                </option>
              ))}
            </select>
          </label>
          <label class="vtl-field">
            <span>{t('ps.tempo')}</span>
            <input type="range" data-testid="signature-tempo" min={40} max={500} step={5} value={clampTempo(settings.custom_signature_tempo_ms)} onInput={(e) => edit((c, a) => editSignature(c, a, { tempoMs: (e.target as HTMLInputElement).valueAsNumber }))} />
          </label>
          <span class="vtl-value">{clampTempo(settings.custom_signature_tempo_ms)} ms</span>
        </div>
      ) : null}
    </div>
  );
}

const SFX_EXAMPLES = ['Soft crystal chime, task complete', 'Retro 8-bit power-up', 'Gentle wooden knock, two taps'];

export function SoundEffects({ store, caps }: PageProps & { caps: VoiceCatalogue['capabilities'] }) {
  const t = store.t;
  const [prompt, setPrompt] = useState('');
  const [seconds, setSeconds] = useState(1.2);
  const [result, setResult] = useState<SfxResult | null>(null);
  const generating = useAction();
  const pushing = useAction();
  const wavUrl = useWavUrl(result?.wavB64 || null, false);
  const generate = async () => {
    if (!prompt.trim()) return;
    try {
      const r = await readSfxAnswer(await studioRequest(store, 'POST', '/api/v1/cloud/sfx/generate', { json_body: sfxBody(prompt, seconds, 'auto') }));
      setResult(r);
      store.showToast(t('ps.sfxReady', { bytes: r.adpcmBytes ?? 0, provider: r.provider ? providerName(r.provider) : '-' }));
    } catch (e) {
      store.showFailure('ps.sfxFailed', e, 'cloud');
    }
  };
  const push = (adpcmB64: string) =>
    store
      .invoke('device_upload_signature_sound', { adpcmB64, activate: false })
      .then((answer) => signatureToast(store, answer))
      .catch((e) => store.showFailure('ps.signatureFailed', e));
  return (
    <div class="vtl-form-grid" data-testid="studio-sfx">
      <h3>{t('ps.sfxTitle')}</h3>
      <div class="vtl-row">
        <label class="vtl-field vtl-grow">
          <span class="vtl-sr">{t('ps.sfxPrompt')}</span>
          <input class="vtl-grow" data-testid="sfx-prompt" maxLength={SFX_PROMPT_MAX} value={prompt} list="vtl-sfx-examples" placeholder={t('ps.sfxPrompt')} onInput={(e) => setPrompt(val(e).slice(0, SFX_PROMPT_MAX))} />
        </label>
        <datalist id="vtl-sfx-examples">
          {SFX_EXAMPLES.map((x) => (
            <option key={x} value={x} />
          ))}
        </datalist>
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.sfxLength')}</span>
          <input type="range" data-testid="sfx-seconds" min={Math.max(0.6, caps.sfx.minSec)} max={Math.min(2, caps.sfx.maxSec)} step={0.1} value={seconds} onInput={(e) => setSeconds(clampSfxDuration((e.target as HTMLInputElement).valueAsNumber))} />
        </label>
        <span class="vtl-value">{seconds.toFixed(1)} s</span>
        <ActButton
          action={generating}
          testid="sfx-generate"
          disabled={!prompt.trim() || !caps.sfx.enabled}
          label={`${t('ps.generate')} · ${caps.sfx.credits}`}
          busyLabel={t('ps.busy.generating')}
          onRun={generate}
        />
      </div>
      {result ? (
        <div class="vtl-row" data-testid="sfx-result">
          {wavUrl ? <audio controls src={wavUrl} aria-label={t('ps.sfxTitle')} /> : null}
          <ActButton action={pushing} testid="sfx-push" disabled={!clockOnline(store)} label={t('ps.pushClock')} busyLabel={t('ps.busy.pushing')} onRun={() => push(result.adpcmB64)} />
          <OfflineNote store={store} testid="sfx-offline" />
        </div>
      ) : null}
    </div>
  );
}
