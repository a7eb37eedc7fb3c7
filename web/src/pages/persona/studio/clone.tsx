// Cloned voices: the user's own voices in the cloud, and a new one made from
// a recorded or imported sample.
import { useState } from 'preact/hooks';
import { importVoiceSample, micSampleName } from '../../../codec/audio_file';
import { bytesToBase64 } from '../../../codec/base64';
import { captureMicrophone, type MicrophoneCapture } from '../../../codec/microphone';
import { useAction } from '../../../frame/action';
import type { PageProps } from '../../../frame/page_props';
import { CLONE_NAME_MAX, cloneFormFields, cloneJsonBody, cloneRetryWanted, readCloneAnswer, type CloudVoice, type VoiceCatalogue } from '../logic';
import { CLONE_PROVIDERS, providerName } from '../names';
import { ActButton, errorText, val } from '../shared';
import { studioRequest } from './common';

interface ClonedVoicesProps extends PageProps {
  catalogue: VoiceCatalogue;
  onCloned(v: CloudVoice): void;
  onDeleted(id: string): void;
  locale: string;
}

export function ClonedVoices({ store, catalogue, onCloned, onDeleted, locale }: ClonedVoicesProps) {
  const t = store.t;
  const [name, setName] = useState('');
  const [provider, setProvider] = useState('auto');
  const [sample, setSample] = useState<{ b64: string; fileName: string; mime: string; sec: number } | null>(null);
  const [recording, setRecording] = useState<MicrophoneCapture | null>(null);
  const [selected, setSelected] = useState('');
  const cloning = useAction();
  const deleting = useAction();

  const takeWav = (wav: Uint8Array, sec: number, fileName: string, mime = 'audio/wav') => setSample({ b64: bytesToBase64(wav), fileName, mime, sec });
  const record = async () => {
    if (recording) {
      const r = await recording.stop();
      setRecording(null);
      takeWav(r.wavBytes, r.durationSec, micSampleName(r.durationSec));
      return;
    }
    try {
      setRecording(
        await captureMicrophone(
          () => undefined,
          (r) => {
            setRecording(null);
            takeWav(r.wavBytes, r.durationSec, micSampleName(r.durationSec));
          },
        ),
      );
    } catch (e) {
      store.showFailure('ps.micFailed', e, 'computer');
    }
  };

  const submit = async () => {
    if (!sample || !name.trim()) return store.showToast(t('ps.cloneNeeds'));
    const input = { name, audioB64: sample.b64, mime: sample.mime, fileName: sample.fileName, language: locale, providerId: provider };
    try {
      let answer: unknown;
      try {
        answer = await studioRequest(store, 'POST', '/api/v1/cloud/voices/clone', { json_body: cloneJsonBody(input) });
      } catch (e) {
        if (!cloneRetryWanted(errorText(e))) throw e;
        answer = await studioRequest(store, 'POST', '/api/v1/cloud/voices/clone', {
          multipart_file_b64: sample.b64,
          multipart_file_name: sample.fileName || 'sample.wav',
          multipart_mime: sample.mime || 'audio/wav',
          multipart_fields: cloneFormFields(input),
        });
      }
      const voice = readCloneAnswer(answer);
      onCloned(voice);
      // The new voice is the one the list shows, ready to delete or keep.
      setSelected(voice.id);
      store.showToast(t('ps.cloned', { name: voice.label }));
    } catch (e) {
      store.showFailure('ps.cloneFailed', e, 'cloud');
    }
  };

  const remove = async () => {
    if (!selected) return;
    try {
      await studioRequest(store, 'DELETE', `/api/v1/cloud/voices/cloned/${encodeURIComponent(selected)}`);
      onDeleted(selected);
      setSelected('');
    } catch (e) {
      store.showFailure('ps.deleteFailed', e, 'cloud');
    }
  };

  return (
    <div class="vtl-form-grid" data-testid="studio-clone">
      <h3>{t('ps.clonedTitle')}</h3>
      <div class="vtl-row">
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.clonedTitle')}</span>
          <select data-testid="clone-select" value={selected} onChange={(e) => setSelected(val(e))}>
            <option value="">—</option>
            {catalogue.cloned.map((v) => (
              <option key={v.id} value={v.id}>
                {v.label}
              </option>
            ))}
          </select>
        </label>
        <ActButton action={deleting} testid="clone-delete" disabled={!selected} label={t('ps.delete')} busyLabel={t('ps.busy.deleting')} onRun={remove} />
      </div>
      <div class="vtl-row">
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.cloneName')}</span>
          <input data-testid="clone-name" maxLength={CLONE_NAME_MAX} placeholder={t('ps.cloneName')} value={name} onInput={(e) => setName(val(e).slice(0, CLONE_NAME_MAX))} />
        </label>
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.cloneProvider')}</span>
          <select data-testid="clone-provider" value={provider} onChange={(e) => setProvider(val(e))}>
            {CLONE_PROVIDERS.map((p) => (
              <option key={p} value={p}>
                {p === 'auto' ? t('cloudPage.voiceAuto') : providerName(p)}
              </option>
            ))}
          </select>
        </label>
        <button type="button" class="vtl-button" data-testid="clone-record" aria-pressed={recording !== null} onClick={() => void record()}>
          {recording ? t('ps.stop') : t('ps.record')}
        </button>
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.cloneFile')}</span>
          <input
            type="file"
            accept="audio/*"
            data-testid="clone-file"
            onChange={(e) => {
              const input = e.target as HTMLInputElement;
              const file = input.files?.[0];
              input.value = '';
              if (file) void importVoiceSample(file).then((s) => takeWav(s.wavBytes, s.durationSec, s.fileName, s.contentType || 'audio/wav'));
            }}
          />
        </label>
        <span class="vtl-muted" data-testid="clone-sample">
          {sample ? `${sample.fileName} · ${sample.sec.toFixed(1)} s` : ''}
        </span>
        <ActButton
          action={cloning}
          primary
          testid="clone-submit"
          disabled={!catalogue.capabilities.clone.enabled}
          label={`${t('ps.cloneSubmit')} · ${catalogue.capabilities.clone.credits}`}
          busyLabel={t('ps.busy.cloning')}
          onRun={submit}
        />
      </div>
    </div>
  );
}
