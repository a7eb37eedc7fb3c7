// The assistant conversation: the feed with its confirmations, the composer,
// push-to-talk and the duplex mode.
import { useEffect, useRef, useState } from 'preact/hooks';
import { clockOnline, useAction } from '../../frame/action';
import { acceptedByClock } from '../../frame/failure';
import { OfflineNote } from '../../frame/offline';
import type { PageProps } from '../../frame/page_props';
import type { Json } from '../../frame/defaults';
import { isSignedIn } from '../../frame/logic';
import { deviceModel } from '../../frame/models';
import type { TextKey } from '../../i18n';
import { captureMicrophone, type MicrophoneCapture, type Recording } from '../../codec/microphone';
import { stopPreview } from '../../codec/preview';
import { duplexNeeds, enterSends, feedView, type Feed } from './logic';
import { obj, str, type Timers } from './shared';

let replyAudio: HTMLAudioElement | null = null;

export function playReply(b64: string) {
  stopPreview();
  replyAudio?.pause();
  replyAudio = new Audio(`data:audio/wav;base64,${b64}`);
  void replyAudio.play().catch(() => undefined);
}

export function Assistant({ store, timers }: PageProps & { timers: Timers }) {
  const t = store.t;
  const st = store.state;
  const model = deviceModel(st.settings.active_device_sku);
  const [feed, setFeed] = useState<Feed>({ items: [], pending: 0 });
  const [followUps, setFollowUps] = useState<Record<string, string>>({});
  const [draft, setDraft] = useState('');
  const [mode, setMode] = useState<'chat' | 'screen'>('chat');
  const [speak, setSpeak] = useState(true);
  const [dispatch, setDispatch] = useState(false);
  const turn = useAction();
  const busy = turn.busy;
  const [rec, setRec] = useState<number | null>(null);
  const mic = useRef<{ capture: MicrophoneCapture | null; wanted: boolean } | null>(null);
  const [session, setSession] = useState<string | null>(null);

  const loadFeed = () =>
    store.invoke('get_assistant_feed_cmd').then(
      (v) => timers.alive() && setFeed((f) => feedView(v) ?? f),
      () => undefined,
    );
  useEffect(() => {
    void loadFeed();
    const offs = [
      store.listen<{ snapshot?: Json }>('tabberly://assistant-digest', (p) => {
        const view = feedView(obj(p).snapshot);
        if (view && timers.alive()) setFeed(view);
      }),
      store.listen('tabberly://partner-conversation-error', (p) => {
        store.showFailure('home.partnerError', str(obj(p).error) || str(obj(p).message) || str(p));
      }),
    ];
    return () => offs.forEach((o) => void o.then((un) => un(), () => undefined));
  }, []);

  // A full-duplex session ends when the AI service is no longer the cloud's.
  useEffect(() => {
    if (session && duplexNeeds(st.settings.ai_service, true) === 'service') void stopDuplex();
  }, [st.settings.ai_service, session]);

  const handleReply = (prefix: TextKey, answer: unknown) => {
    if (!timers.alive()) return;
    const a = obj(answer);
    const view = feedView(a.snapshot);
    if (view) setFeed(view);
    else void loadFeed();
    if (a.ok === false && a.error) store.showFailure(prefix, str(a.error) || JSON.stringify(a.error), 'server');
    if (typeof a.tts_audio_b64 === 'string' && a.tts_audio_b64 && speak) playReply(a.tts_audio_b64);
  };

  // One turn at a time: a second Enter or click while one runs sends nothing.
  const run = (prefix: TextKey, call: () => Promise<unknown>, after?: () => void) =>
    turn.run(async () => {
      try {
        handleReply(prefix, await call());
        after?.();
      } catch (e) {
        if (timers.alive()) store.showFailure(prefix, e, 'server');
      }
    });

  const send = async () => {
    const text = draft.trim();
    // The screen mode writes on the clock: nothing to send to while it is gone.
    if (!text || turn.busy || (mode === 'screen' && !clockOnline(store))) return;
    if (mode === 'screen') {
      await turn.run(async () => {
        try {
          const ack = await store.invoke('send_mcp_command', { payload: { action: 'notify', message: text } });
          if (!timers.alive()) return;
          store.showClockDone(t('home.chat.notified'), acceptedByClock(ack));
          setDraft('');
          timers.after(180, () => void store.refresh());
        } catch (e) {
          if (timers.alive()) store.showFailure('home.chat.notifyFailed', e);
        }
      });
      return;
    }
    await run('home.chat.sendFailed', () => store.invoke('assistant_send_message_cmd', { message: text, speakReply: speak, dispatchTerminal: dispatch }), () => setDraft(''));
  };

  const resolve = (id: string, decision: 'approve' | 'reject') =>
    run(
      'home.chat.resolveFailed',
      () => store.invoke('assistant_resolve_confirm_cmd', { itemId: id, decision, followUp: followUps[id]?.trim() || null, speakReply: speak }),
      () => setFollowUps(({ [id]: _, ...rest }) => rest),
    );

  const sendRecording = (r: Recording) => {
    setRec(null);
    void run('home.chat.pttFailed', () => store.invoke('assistant_voice_ptt_turn_cmd', { wavBytes: Array.from(r.wavBytes), speakReply: speak, dispatchTerminal: dispatch }));
  };
  const pttStart = async () => {
    if (mic.current || busy) return;
    const m: { capture: MicrophoneCapture | null; wanted: boolean } = { capture: null, wanted: true };
    mic.current = m;
    setRec(0);
    try {
      const capture = await captureMicrophone(
        (sec) => mic.current === m && setRec(sec),
        (r) => {
          if (mic.current !== m) return;
          mic.current = null;
          sendRecording(r);
        },
      );
      if (mic.current !== m) return capture.cancel();
      m.capture = capture;
      // Released before the microphone opened: sent now.
      if (!m.wanted) {
        mic.current = null;
        sendRecording(await capture.stop());
      }
    } catch (e) {
      if (mic.current !== m) return;
      mic.current = null;
      setRec(null);
      store.showFailure('home.chat.micHint', e, 'computer');
    }
  };
  const pttStop = async () => {
    const m = mic.current;
    if (!m) return;
    if (!m.capture) {
      m.wanted = false;
      return;
    }
    mic.current = null;
    sendRecording(await m.capture.stop());
  };
  // A recording does not outlive the view.
  useEffect(
    () => () => {
      mic.current?.capture?.cancel();
      mic.current = null;
    },
    [],
  );

  const needs = duplexNeeds(st.settings.ai_service, isSignedIn(st.cloudAccount, st.settings));
  const startDuplex = async () => {
    if (needs) {
      store.navigate(needs === 'service' ? 'persona' : 'cloud');
      return;
    }
    try {
      const a = obj(await store.invoke('start_agora_rtc_agent_cmd', { mode: 'persona_copilot', deviceId: st.settings.active_cloud_device_id.trim() || null }));
      if (!timers.alive()) return;
      setSession(str(a.session_id) || null);
      await store.saveSettings({ ...store.state.settings, voice_duplex_mode: 'full_duplex' });
      store.showToast(t(a.degraded_to_edge_do === true ? 'home.duplex.degraded' : 'home.duplex.started'));
    } catch (e) {
      if (timers.alive()) store.showFailure('home.duplex.failed', e, 'cloud');
    }
  };
  async function stopDuplex() {
    try {
      if (session) await store.invoke('stop_agora_rtc_agent_cmd', { sessionId: session });
      setSession(null);
      await store.saveSettings({ ...store.state.settings, voice_duplex_mode: 'half_duplex' });
      store.showToast(t('home.duplex.stopped'));
    } catch (e) {
      store.showFailure('home.duplex.failed', e, 'cloud');
    }
  }

  const toggle = (key: 'auto_summarize_preliminary' | 'auto_speak_confirm_summary' | 'auto_rich_card_on_reply') =>
    void store.saveSettings({ ...store.state.settings, [key]: !store.state.settings[key] });
  const full = st.settings.voice_duplex_mode === 'full_duplex';

  return (
    <section class="vtl-panel" data-testid="home-assistant">
      <div class="vtl-panel-head">
        <h2>{t('home.chat.title')}</h2>
        <span class="vtl-badge vtl-badge-muted" data-testid="home-pending">
          {t('home.chat.pending', { count: feed.pending })}
        </span>
      </div>
      <ol class="vtl-feed" data-testid="home-feed">
        {feed.items.length === 0 ? <li class="vtl-muted">{t('home.chat.empty')}</li> : null}
        {feed.items.map((item) => (
          <li key={item.id} data-testid="home-feed-item" data-role={item.role} data-open={item.open ? 'true' : 'false'}>
            <span class="vtl-feed-head" data-testid="home-feed-head">
              {item.role === 'user' ? t('home.chat.you') : item.title || t('home.chat.reply')}
            </span>
            <p>{item.text}</p>
            {item.open ? (
              <div class="vtl-row">
                <span>{item.prompt}</span>
                <input
                  data-testid="home-follow-up"
                  aria-label={t('home.chat.followUp')}
                  placeholder={t('home.chat.followUp')}
                  value={followUps[item.id] ?? ''}
                  onInput={(e) => setFollowUps((f) => ({ ...f, [item.id]: (e.target as HTMLInputElement).value }))}
                />
                <button class="vtl-button vtl-primary" data-testid="home-approve" disabled={busy} onClick={() => void resolve(item.id, 'approve')}>
                  {t('home.chat.approve')}
                </button>
                <button class="vtl-button" data-testid="home-reject" disabled={busy} onClick={() => void resolve(item.id, 'reject')}>
                  {t('home.chat.reject')}
                </button>
              </div>
            ) : null}
          </li>
        ))}
      </ol>
      <div class="vtl-row">
        <select data-testid="home-mode" aria-label={t('home.chat.mode')} value={mode} onChange={(e) => setMode((e.target as HTMLSelectElement).value as 'chat' | 'screen')}>
          <option value="chat">{t('home.chat.modeChat')}</option>
          {model.hasRichCards ? <option value="screen">{t('home.chat.modeScreen')}</option> : null}
        </select>
        <input
          class="vtl-grow"
          data-testid="home-composer"
          aria-label={t('home.chat.placeholder')}
          placeholder={t('home.chat.placeholder')}
          value={draft}
          onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (!enterSends(e)) return;
            e.preventDefault();
            void send();
          }}
        />
        <button class="vtl-button vtl-primary" data-testid="home-send" disabled={busy || !draft.trim() || (mode === 'screen' && !clockOnline(store))} onClick={() => void send()}>
          {busy ? t('home.chat.sending') : t('home.chat.send')}
        </button>
        <button
          class={`vtl-button${rec !== null ? ' is-active' : ''}`}
          data-testid="home-ptt"
          data-recording={rec !== null ? 'true' : 'false'}
          onMouseDown={() => void pttStart()}
          onTouchStart={() => void pttStart()}
          onMouseUp={() => void pttStop()}
          onMouseLeave={() => void pttStop()}
          onTouchEnd={() => void pttStop()}
        >
          {rec !== null ? t('home.chat.recording', { sec: Math.floor(rec) }) : t('home.chat.ptt')}
        </button>
        {mode === 'screen' ? <OfflineNote store={store} testid="home-screen-offline" /> : null}
      </div>
      <div class="vtl-row">
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-speak" checked={speak} onChange={() => setSpeak(!speak)} />
          {t('home.chat.speakReply')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-dispatch" checked={dispatch} onChange={() => setDispatch(!dispatch)} />
          {t('home.chat.dispatch')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-summarize" checked={st.settings.auto_summarize_preliminary} onChange={() => toggle('auto_summarize_preliminary')} />
          {t('home.chat.autoSummarize')}
        </label>
        <label class="vtl-switch">
          <input type="checkbox" data-testid="home-auto-speak" checked={st.settings.auto_speak_confirm_summary} onChange={() => toggle('auto_speak_confirm_summary')} />
          {t('home.chat.autoSpeakConfirm')}
        </label>
      </div>
      <div class="vtl-row" data-testid="home-duplex" data-mode={full ? 'full_duplex' : 'half_duplex'}>
        <button class={`vtl-button${full ? '' : ' vtl-primary'}`} data-testid="home-half" onClick={() => (session ? void stopDuplex() : void store.saveSettings({ ...st.settings, voice_duplex_mode: 'half_duplex' }))}>
          {t('home.duplex.half')}
        </button>
        <button class={`vtl-button${full ? ' vtl-primary' : ''}`} data-testid="home-full" disabled={!!session} onClick={() => void startDuplex()}>
          {t('home.duplex.full')}
        </button>
        {needs ? (
          <span class="vtl-muted" data-testid="home-duplex-needs">
            {t(needs === 'service' ? 'home.duplex.needsService' : 'home.duplex.needsCloud')}
          </span>
        ) : null}
      </div>
    </section>
  );
}

