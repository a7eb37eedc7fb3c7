// The music clip: up to two seconds of any audio file, kept in the clock's
// configuration and played in place of the signature sound.
import { useState } from 'preact/hooks';
import { MUSIC_OPEN_FAILED, decodeAudioFile, encodeMusicClip, musicClipLimits, openMusicFile, type DecodedAudio } from '../../../codec/audio_file';
import { clockOnline, useAction } from '../../../frame/action';
import type { PageProps } from '../../../frame/page_props';
import type { TextKey } from '../../../i18n';
import { readSection, type ConfigEditor } from '../../hardware/editor';
import { SAMPLE_CLIPS, applyMusicClip, musicClipBytes, musicClipSeconds, musicClipText, removeMusicClip } from '../music_clip';
import { ActButton, OfflineNote, errorText } from '../shared';
import { useWavUrl } from './common';

interface LoadedMusic {
  name: string;
  audio: DecodedAudio;
  start: number;
  length: number;
}

export function MusicClip({ store, editor, rerender }: PageProps & { editor: ConfigEditor; rerender(): void }) {
  const t = store.t;
  const [loaded, setLoaded] = useState<LoadedMusic | null>(null);
  const [busy, setBusy] = useState(false);
  const previewing = useAction();
  const clip = musicClipText(editor.copy);
  const clipBytes = musicClipBytes(editor.copy);
  const wavUrl = useWavUrl(clip, true);

  const encode = (music: LoadedMusic) => {
    const encoded = encodeMusicClip(music.audio, music.start, music.length);
    editor.edit((c) => applyMusicClip(c, encoded.base64));
    setLoaded(music);
    rerender();
  };
  const open = async (name: string, bytes: () => Promise<Uint8Array>) => {
    setBusy(true);
    try {
      const audio = await openMusicFile(await bytes(), decodeAudioFile);
      const limits = musicClipLimits(audio.length / audio.sampleRate);
      encode({ name, audio, start: limits.initialStart, length: limits.initialLength });
    } catch (e) {
      if (errorText(e) === MUSIC_OPEN_FAILED) store.showFailure('music.openFailed', '', 'computer');
      else store.showFailure('hw.clipFailed', e, 'computer');
    } finally {
      setBusy(false);
    }
  };
  const limits = loaded ? musicClipLimits(loaded.audio.length / loaded.audio.sampleRate) : null;
  const range = (id: string, label: TextKey, min: number, max: number, value: number, on: (v: number) => void) => (
    <label class="vtl-form-row">
      <span>{t(label)}</span>
      <input type="range" data-testid={id} min={min} max={max} step={0.01} value={value} onInput={(e) => on(Math.min(max, Math.max(min, (e.target as HTMLInputElement).valueAsNumber)))} />
      <span class="vtl-value">{value.toFixed(2)} s</span>
    </label>
  );
  const preview = () => store.invoke('preview_music_clip', { clip: clip ?? '' }).then(() => store.showToast(t('hw.clipPreviewed')), (e) => store.showFailure('hw.clipPreviewFailed', e));

  return (
    <div class="vtl-form-grid" data-testid="music-clip">
      <h3>{t('hw.clipTitle')}</h3>
      <p class="vtl-muted">{t('hw.clipHint')}</p>
      <div class="vtl-row">
        {SAMPLE_CLIPS.map((s) => (
          <button key={s.id} type="button" class="vtl-button" data-testid={`clip-sample-${s.id}`} disabled={busy} onClick={() =>
              void open(t(s.label), async () => {
                const response = await fetch(s.path);
                if (!response.ok) throw new Error(`HTTP ${response.status}`);
                return new Uint8Array(await response.arrayBuffer());
              })
            }>
            {t(s.label)}
          </button>
        ))}
        <label class="vtl-field">
          <span class="vtl-sr">{t('ps.clipFile')}</span>
          <input type="file" accept="audio/*" data-testid="clip-file" disabled={busy} onChange={(e) => {
              const input = e.target as HTMLInputElement;
              const file = input.files?.[0];
              input.value = '';
              if (file) void open(file.name, async () => new Uint8Array(await file.arrayBuffer()));
            }} />
        </label>
      </div>
      {loaded && limits ? (
        <div data-testid="clip-trim">
          <div class="vtl-muted" data-testid="clip-source">
            {t('hw.clipSource', { name: loaded.name, seconds: (loaded.audio.length / loaded.audio.sampleRate).toFixed(2) })}
          </div>
          {range('clip-start', 'hw.clipStart', 0, limits.maxStart(loaded.length), loaded.start, (start) => encode({ ...loaded, start }))}
          {range('clip-length', 'hw.clipLength', limits.minLength, limits.maxLength, loaded.length, (length) => encode({ ...loaded, length, start: Math.min(loaded.start, limits.maxStart(length)) }))}
        </div>
      ) : null}
      {clip ? (
        <div class="vtl-row" data-testid="clip-current" data-bytes={clipBytes ?? 0}>
          <span>{t('hw.clipCurrent', { bytes: clipBytes ?? 0, seconds: musicClipSeconds(clipBytes ?? 0).toFixed(2) })}</span>
          {wavUrl ? <audio controls src={wavUrl} data-testid="clip-audio" aria-label={t('hw.clipTitle')} /> : null}
          <ActButton action={previewing} testid="clip-preview" disabled={!clockOnline(store)} label={t('hw.clipPreview')} busyLabel={t('ps.busy.playing')} onRun={preview} />
          <OfflineNote store={store} testid="clip-offline" />
          <button type="button" class="vtl-button" data-testid="clip-remove" onClick={() => {
              editor.edit((c) => removeMusicClip(c));
              setLoaded(null);
              rerender();
            }}>
            {t('hw.clipRemove')}
          </button>
        </div>
      ) : (
        <p class="vtl-muted" data-testid="clip-none">
          {readSection(editor.copy, 'audio').signature_sound === 'custom' ? t('hw.clipNoneCustom') : t('hw.clipNone')}
        </p>
      )}
    </div>
  );
}
