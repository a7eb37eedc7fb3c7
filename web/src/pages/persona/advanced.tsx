// The advanced drawer: the local realtime link and the voice developer panel
// with the speech recognition status and the voice history.
import { useEffect, useState } from 'preact/hooks';
import { useAction } from '../../frame/action';
import type { PageProps } from '../../frame/page_props';
import { readSection } from '../hardware/editor';
import { languageName } from '../../frame/companions';
import { realtimeWsUrl } from './logic';
import { LOCAL_BRAINS } from './names';
import { SpeakRow } from './chimes';
import { ActButton, auditionToast, checked, errorText, str, val, word, type Obj } from './shared';

const SPEECH_LOCALES = ['en-US', 'zh-CN', 'zh-TW', 'ja-JP', 'ko-KR', 'es-ES', 'fr-FR', 'de-DE'];

export function DeveloperPanel({ store }: PageProps) {
  const t = store.t;
  const [status, setStatus] = useState<Obj | null>(null);
  const [text, setText] = useState('');
  const asking = useAction();
  const auditioning = useAction();
  const locale = store.state.settings.asr_locale;
  useEffect(() => {
    let gone = false;
    let un: (() => void) | null = null;
    store.invoke<Obj>('get_speech_status_cmd').then((v) => !gone && setStatus(v), () => undefined);
    void store.listen<Obj>('tabberly://speech-status', (p) => !gone && setStatus(p)).then((u) => (gone ? u() : (un = u)));
    return () => {
      gone = true;
      un?.();
    };
  }, [locale]);
  const permission = async () => {
    try {
      const r = await store.invoke<Obj>('request_speech_permission_cmd');
      setStatus(r);
      store.showToast(r?.authorized === true ? t('ps.speechAuthorized') : t('ps.speechStatus', { status: str(r?.auth_status, '-') }));
    } catch (e) {
      store.showFailure('ps.speechFailed', e, 'computer');
    }
  };
  const audition = () => {
    const a = readSection(store.state.deviceConfig, 'audio');
    const local = str(a.voice_engine, 'system') === 'system' && str(a.sound_mode) !== 'cloned';
    return store
      .invoke<Obj>('audition_voice_sample', {
        mode: local ? 'local' : 'cloud',
        locale: store.state.ui,
        systemVoiceName: local ? str(a.system_voice_name) || null : null,
        ttsVoiceId: local ? null : str(a.tts_voice_id) || 'auto',
        ttsProviderId: local ? null : str(a.tts_provider_id) || 'auto',
        volumePct: a.muted === true ? 0 : Number(a.volume_pct ?? 75),
      })
      .then(
        (r) => auditionToast(store, r),
        (e) => store.showFailure('ps.auditionFailed', e, local ? 'computer' : 'cloud'),
      );
  };
  return (
    <div class="vtl-form-grid" data-testid="developer-panel">
      <h3>{t('ps.devTitle')}</h3>
      <div class="vtl-row">
        <span data-testid="speech-status" data-authorized={status?.authorized === true ? 'true' : 'false'}>
          {status ? t('ps.speechStatus', { status: str(status.auth_status, '-') }) : '…'}
        </span>
        <ActButton action={asking} testid="speech-permission" label={t('ps.speechPermission')} busyLabel={t('ps.busy.working')} onRun={permission} />
        <label class="vtl-field">
          <span>{t('ps.speechLocale')}</span>
          <select data-testid="speech-locale" value={locale} onChange={(e) => void store.saveSettings({ ...store.state.settings, asr_locale: val(e) })}>
            {[...new Set([locale, ...SPEECH_LOCALES])].map((l) => (
              <option key={l} value={l}>
                {languageName(l, store.state.ui)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <SpeakRow store={store} text={text} setText={setText} id="dev-speak" />
      <ActButton action={auditioning} testid="dev-audition" label={t('ps.previewVoice')} busyLabel={t('ps.busy.playing')} onRun={audition} />
      <VoiceHistoryList store={store} />
    </div>
  );
}

/** The recorded clips: play, recognise again, or send the text (or a corrected one) by hand. */
function VoiceHistoryList({ store }: PageProps) {
  const t = store.t;
  const [texts, setTexts] = useState<Record<string, string>>({});
  const retranscribe = async (seq: number) => {
    try {
      const r = await store.invoke<Obj>('retranscribe_voice_clip', { seq });
      store.showToast(t('ps.retranscribed', { text: str(r?.transcript) }));
    } catch (e) {
      store.showFailure('ps.retranscribeFailed', e, 'server');
    }
  };
  const resend = async (seq: number) => {
    const typed = texts[String(seq)] ?? '';
    try {
      const message = await store.invoke<unknown>('resend_voice_to_terminal', { seq, textOverride: typed.trim() ? typed : null });
      setTexts(({ [String(seq)]: _sent, ...rest }) => rest);
      store.showToast(t('ps.resent'), str(message));
    } catch (e) {
      store.showFailure('ps.resendFailed', e, 'computer');
    }
  };
  return (
    <ul class="vtl-stack" data-testid="voice-history">
      {store.state.voiceHistory.slice(0, 20).map((h, i) => {
        const o = (h ?? {}) as Obj;
        const seq = typeof o.seq === 'number' ? o.seq : null;
        const clip = `#${String(o.seq ?? '')}`;
        return (
          <li key={String(o.seq ?? i)} class="vtl-row" data-testid="voice-history-item" data-seq={String(o.seq ?? '')}>
            <span class="vtl-muted">{`${clip} ${str(o.timestamp_iso)}`}</span>
            <span class="vtl-grow" data-testid="voice-history-transcript">
              {str(o.transcript)}
            </span>
            <button
              type="button"
              class="vtl-button"
              aria-label={t('ps.playClip', { clip })}
              title={t('ps.playClip', { clip })}
              onClick={() => store.invoke('play_voice_clip', { wavPath: str(o.wav_path) }).catch((e) => store.showFailure('ps.playFailed', e, 'computer'))}
            >
              <span aria-hidden="true">▶</span>
            </button>
            {seq === null ? null : (
              <ClipActions
                store={store}
                text={texts[String(seq)] ?? ''}
                transcript={str(o.transcript)}
                setText={(v) => setTexts({ ...texts, [String(seq)]: v })}
                retranscribe={() => retranscribe(seq)}
                resend={() => resend(seq)}
              />
            )}
          </li>
        );
      })}
    </ul>
  );
}

interface ClipActionsProps extends PageProps {
  text: string;
  transcript: string;
  setText(v: string): void;
  retranscribe(): Promise<void>;
  resend(): Promise<void>;
}

/** One clip's actions, each showing that it runs. */
function ClipActions({ store, text, transcript, setText, retranscribe, resend }: ClipActionsProps) {
  const t = store.t;
  const transcribing = useAction();
  const sending = useAction();
  return (
    <>
      <ActButton action={transcribing} testid="voice-retranscribe" label={t('ps.retranscribe')} busyLabel={t('ps.busy.working')} onRun={retranscribe} />
      <input data-testid="voice-resend-text" aria-label={t('ps.resendText')} placeholder={transcript} value={text} onInput={(e) => setText(val(e))} />
      <ActButton action={sending} testid="voice-resend" label={t('ps.resend')} busyLabel={t('ps.busy.sending')} onRun={resend} />
    </>
  );
}

export function RealtimePanel({ store }: PageProps) {
  const t = store.t;
  const s = store.state.settings;
  const [status, setStatus] = useState<Obj | null>(null);
  const [result, setResult] = useState('');
  const testing = useAction();
  const copying = useAction();
  useEffect(() => {
    if (s.ai_service !== 'local') return;
    let gone = false;
    store
      .invoke<Obj>('probe_local_brains_cmd')
      .catch(() => store.invoke<Obj>('get_lan_realtime_status_cmd'))
      .then((v) => !gone && setStatus(v), () => undefined);
    return () => void (gone = true);
  }, [s.ai_service]);
  const url = realtimeWsUrl(status, s.lan_realtime_port);
  const test = async () => {
    setResult('…');
    try {
      const r = await store.invoke<Obj>('test_local_brain_chat_cmd', { brain: s.local_brain_target, prompt: t('ps.brainPrompt') });
      setResult(r?.ok === false ? str(r?.error, 'error') : t('ps.brainResult', { brain: str(r?.brain_used, '-'), ms: Number(r?.latency_ms ?? 0) }));
    } catch (e) {
      setResult(errorText(e));
    }
  };
  const copy = () => store.invoke('copy_text_to_clipboard_cmd', { text: url }).then(() => store.showToast(t('ps.copied')), (e) => store.showFailure('ps.copyFailed', e, 'computer'));
  return (
    <div class="vtl-form-grid" data-testid="realtime-panel">
      <h3>{t('ps.realtimeTitle')}</h3>
      <label class="vtl-switch">
        <input type="checkbox" data-testid="realtime-enabled" checked={s.realtime_voice_enabled} onChange={(e) => void store.saveSettings({ ...s, realtime_voice_enabled: checked(e), realtime_transport_mode: 'lan' })} />
        <span>{t('ps.realtimeOn')}</span>
      </label>
      <div class="vtl-row">
        <label class="vtl-field">
          <span>{t('ps.brain')}</span>
          <select data-testid="realtime-brain" value={s.local_brain_target} onChange={(e) => void store.saveSettings({ ...s, realtime_transport_mode: 'lan', local_brain_target: val(e) })}>
            {[...new Set([...LOCAL_BRAINS, s.local_brain_target].filter(Boolean))].map((b) => (
              <option key={b} value={b}>
                {word(store, 'brain', b)}
              </option>
            ))}
          </select>
        </label>
        <ActButton action={testing} testid="realtime-test" label={t('ps.test')} busyLabel={t('ps.busy.checking')} onRun={test} />
        <span data-testid="realtime-result" role="status">
          {result}
        </span>
      </div>
      <div class="vtl-row">
        <span>{t('ps.realtimeUrl')}</span>
        <code data-testid="realtime-url">{url}</code>
        <ActButton action={copying} testid="realtime-copy" label={t('ps.copy')} busyLabel={t('ps.busy.working')} onRun={copy} />
      </div>
    </div>
  );
}
