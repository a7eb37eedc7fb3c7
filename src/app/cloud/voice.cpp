/*
 * Cloud voice calls built from local state: each function copies the settings it needs, makes its
 * cloud request from those copies and stores the balance that comes back. Starting an RTC channel
 * also puts a notice on a connected clock. A remote agent run does the most: it checks the
 * request, waits for the reply, queues the clips on this computer, then tells the clock and the
 * page. Failures after the cloud has answered, such as a notice that does not arrive, never turn
 * the answer into an error.
 */
#include "app/cloud/voice.hpp"

#include <algorithm>

#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "app/cloud/account.hpp"
#include "app/cloud/clock.hpp"
#include "cloud_client/agent_playback.hpp"
#include "cloud_client/cloud_http.hpp"
#include "cloud_client/realtime.hpp"
#include "cloud_client/remote_agent.hpp"
#include "media/cloud_audio.hpp"
#include "platform/audio_player.hpp"
#include "platform/events.hpp"
#include "platform/local_playback.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "util/text.hpp"

namespace vantrel::app::cloud {
namespace {

namespace cc = cloud_client;
using settings::DesktopSettings;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }
bool blank(std::string_view s) { return util::trim_unicode(s).empty(); }

// A provider setting that is sent: not blank and not "auto" in any case.
std::optional<std::string> provider_setting(std::string_view value) {
    // Returns the trimmed text, so " Auto " gives nothing and " abc " gives "abc".
    std::string t = trimmed(value);
    if (t.empty() || util::equals_ignore_ascii_case(t, "auto")) return std::nullopt;
    return t;
}

}  // namespace

Result<cc::RealtimeTicket> create_realtime_session(state::AppState& state, const platform::EventSink& app) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    const settings::CharacterStore store = settings::character_store_snapshot(state.characters);
    const std::string clock_avatar = state.device_state.snapshot().avatar_id;
    const std::string base = cc::normalize_cloud_base_url(s.cloud_base_url);

    // A whitespace-only companion id counts as not chosen and falls back to the clock's. The blank
    // test trims, but the id itself is used as stored.
    const std::string avatar = blank(store.active_avatar_id) ? clock_avatar : store.active_avatar_id;
    const std::string role = settings::persona_key_for_avatar(avatar);
    // Refused before any request goes out, so the balance is untouched.
    if (role == "local") return make_error("The local companion uses USB or your local network");

    util::Json body = util::Json::object();
    body["locale"] = settings::normalize_asr_locale(s.asr_locale);
    body["ui_locale"] = std::string(settings::normalize_ui_language(s.language));
    body["tts_voice"] = s.cloud_tts_voice;
    body["avatar_id"] = avatar;
    body["role_preset"] = role;
    // With no explicit provider the key is left out of the body altogether, rather than sent empty
    // or as "auto".
    if (auto p = provider_setting(s.cloud_tts_provider)) body["tts_provider"] = *p;
    if (auto p = provider_setting(s.cloud_asr_provider)) body["asr_provider"] = *p;

    VANTREL_TRY(cc::RealtimeTicket ticket,
                cc::request_realtime_session(base, s.cloud_api_token, body, s.cloud_credits_balance));
    // Compared with the balance in the snapshot taken before the request, so an unchanged balance
    // causes no store and no announcement.
    if (ticket.credits_balance != s.cloud_credits_balance)
        state::store_cloud_credits_balance(state, app, ticket.credits_balance);
    return ticket;
}

Result<cc::RtcChannelTicket> start_rtc_agent(state::AppState& state, const platform::EventSink& app,
                                             const std::string& mode, const std::optional<std::string>& device_id) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    // Taken before the request; a clock that connects while the channel is starting gets no
    // notice.
    const bool clock_connected = state.device_state.snapshot().connected;
    const std::string_view ui = settings::normalize_ui_language(s.language);
    // Checked first so that a signed-out user gets a readable message without a request. Any
    // interface language other than the two Chinese ones gets the English text.
    if (blank(s.cloud_api_token)) {
        if (ui == "zh-TW") return make_error("請先登入 Vantrel 雲端帳號再啟用 Agora / TEN 即時語音通道");
        if (ui == "zh-CN") return make_error("请先登录 Vantrel 云端账号再启用 Agora / TEN 实时语音通道");
        return make_error("Please sign in to Vantrel Cloud before starting the Agora / TEN RTC channel.");
    }
    util::Json body = util::Json::object();
    // Both values are trimmed before the test, so a mode of "  " is treated like an empty one, and
    // a device id of "  " like an absent one.
    const std::string m = trimmed(mode);
    body["mode"] = m.empty() ? std::string("cloud_sandbox_agent") : m;
    const std::string d = device_id ? trimmed(*device_id) : std::string();
    body["device_id"] = d.empty() ? std::string("desktop-companion") : d;
    body["locale"] = settings::normalize_asr_locale(s.asr_locale);
    body["ui_locale"] = std::string(ui);
    body["tts_voice"] = s.cloud_tts_voice;

    VANTREL_TRY(cc::RtcChannelTicket ticket,
                cc::start_rtc_channel(s.cloud_base_url, s.cloud_api_token, body, s.cloud_credits_balance));
    state::store_cloud_credits_balance(state, app, ticket.credits_remaining);
    if (clock_connected) {
        // The ticket says whether the channel fell back, and the notice names the provider either
        // way. Its delivery is not checked, since the channel is already running.
        const std::string notice = ticket.degraded_to_edge_do ? "RTC Edge DO Ready (" + ticket.provider + ")"
                                                              : "Agora RTC Active (" + ticket.provider + ")";
        (void)notify_clock(state, s, cc::compact_preview_text(notice, 96));
    }
    return ticket;
}

Result<cc::RtcChannelStopReply> stop_rtc_agent(state::AppState& state, const platform::EventSink& app,
                                               const std::string& session_id) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    VANTREL_TRY(cc::RtcChannelStopReply reply, cc::stop_rtc_channel(s.cloud_base_url, s.cloud_api_token, session_id));
    state::store_cloud_credits_balance(state, app, reply.credits_remaining);
    return reply;
}

cc::RemoteAgentModesReply fetch_remote_agent_modes(const state::AppState& state) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    return cc::fetch_remote_agent_modes(s.cloud_base_url, s.cloud_api_token);
}

// Order matters here: the request is validated before the cloud is called, and the cloud must
// answer before local playback is stopped or the clock is told anything. An early error therefore
// leaves current playback running.
Result<cc::RemoteAgentRunResult> run_remote_agent(state::AppState& state, const platform::EventSink& app,
                                                  const cc::RemoteAgentRunArgs& a) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    const transport::DeviceState clock = state.device_state.snapshot();
    const cc::RemoteAgentTexts texts = cc::remote_agent_texts(settings::normalize_ui_language(s.language));

    VANTREL_TRY(cc::RemoteAgentRunRequest request, cc::normalize_remote_agent_run(a, s.cloud_api_token, texts));
    VANTREL_TRY(cc::RemoteAgentReply reply,
                cc::request_remote_agent_run(s.cloud_base_url, s.cloud_api_token, request, texts));
    cc::RemoteAgentRunResult& result = reply.result;
    state::store_cloud_credits_balance(state, app, result.credits_remaining);

    // Read after the agent has answered, so a volume change made during the run applies. The
    // clock's state above is older: it was taken before the run.
    const settings::DeviceConfigV1 config = state.device_config.snapshot();
    // Mute wins over the level, and the level is capped at 100: 130 gives 100, while 130 with mute
    // on gives 0.
    const unsigned volume = config.audio.muted ? 0u : std::min<unsigned>(config.audio.volume_pct, 100u);
    const std::optional<cc::AgentAudioClip> first_clip =
        reply.clips.empty() ? std::nullopt : std::optional<cc::AgentAudioClip>(reply.clips.front());
    const cc::AgentAudioOutput output = cc::parse_agent_audio_output(request.audio_output_mode);

    // Any mode but silent plays here, the clock speaker mode included. When this block is skipped
    // the result keeps the audio fields it arrived with.
    if (output != cc::AgentAudioOutput::silent && !reply.clips.empty()) {
        // Earlier playback stops even when the volume is 0 and nothing new is queued. The
        // generation is read after the stop, so the new clips are queued against playback as the
        // stop left it.
        platform::stop_local_playback();
        const std::uint64_t generation = platform::playback_generation();
        result.audio_segments_queued =
            volume == 0 ? 0 : cc::queue_agent_audio(reply.clips, platform::volume_factor_text(volume), generation);
        result.has_audio = result.audio_segments_queued != 0;
    }

    if (clock.connected) {
        // The summary is preferred and the full report is the fallback. If both are blank, the
        // notice names only the mode and no rich card is sent.
        const std::string card = blank(result.summary) ? result.report_text : result.summary;
        const std::string notice = blank(card) ? "[Remote Agent] " + result.mode
                                               : cc::compact_preview_text("[" + result.mode + "] " + card, 108);
        // The push fields are filled in only when the notice call gives an answer; otherwise they
        // stay as they were and the run still succeeds.
        if (auto pushed = notify_clock(state, s, notice)) {
            result.pushed_to_clock = pushed->ok;
            result.clock_push_detail = pushed->via;
        }
        const bool to_clock =
            output == cc::AgentAudioOutput::clock_speaker || output == cc::AgentAudioOutput::both;
        // The clock's own mute and dark quiet mode decide here, not the configured mute that set
        // the volume above, so one side can be silent while the other plays.
        if (to_clock && !clock.muted && !clock.dark_quiet_mode && first_clip) {
            // Any clip type other than wav or ogg is passed on as MPEG audio.
            const char* content_type = first_clip->type == "wav"   ? "audio/wav"
                                       : first_clip->type == "ogg" ? "audio/ogg"
                                                                   : "audio/mpeg";
            auto wav = media::transcode_cloud_audio_to_wav(first_clip->bytes, content_type);
            // A clip that fails to convert or exceeds the limit is skipped whole, not shortened;
            // the text notice has already been attempted by then.
            if (wav && wav->size() <= kMaxClockAgentWavBytes) (void)play_wav_on_clock(state, s, *wav);
        }
        // This sits inside the connected branch, so without a clock the page gets no card even
        // when the setting is on.
        if (s.auto_rich_card_on_reply && !blank(card)) {
            util::OrderedJson payload = util::OrderedJson::object();
            payload["agent"] = "Remote · " + result.mode;
            payload["repo"] = "vantrel-cloud";
            payload["risk_level"] = "LOW";
            payload["summary"] = cc::compact_preview_text(card, 140);
            (void)app.emit(platform::kEventRichCardTrigger, util::dump_json(payload));
        }
    }
    // The name is a reference into the reply, so a plain return would copy the result; the move
    // avoids that, and the reply is not used afterwards.
    return std::move(result);
}

}  // namespace vantrel::app::cloud
