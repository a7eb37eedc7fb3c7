/*
 * Sends one text to the cloud speech endpoint and turns the reply into a WAV. The token, language
 * and voice are settled before the single POST, and the reply must then pass the status, body and
 * emptiness checks before its audio is transcoded. A failure at any of these steps returns an
 * error, so a caller gets either a full result or a message. Timings of the request, body and
 * transcode stages go to the voice trace along the way.
 */
#include "speech/tts_cloud.hpp"

#include <chrono>

#include "cloud_client/cloud_http.hpp"
#include "media/cloud_audio.hpp"
#include "speech/transcribe.hpp"
#include "speech/whisper_api.hpp"
#include "speech/tts_helper.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock keeps these spans right when the wall clock is changed during a request.
long long ms_since(Clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

void trace(std::string_view stage, const std::string& detail) { transport::voice_timing_trace(stage, detail); }

}  // namespace

Result<CloudTtsSpeech> synthesize_with_cloud_tts(std::string_view text, const settings::DesktopSettings& settings,
                                                 std::optional<std::string_view> language) {
    const std::string_view token = util::trim_unicode(settings.cloud_api_token);
    // Without a token the call ends here, before a client is built or anything is sent.
    if (token.empty()) return make_error(std::string(cloud_credit_error_text(settings.language, "not_logged_in_tts")));
    const std::string url = cloud_client::normalize_cloud_base_url(settings.cloud_base_url) + "/api/v1/cloud/tts";
    // A given language is sent as it stands. Otherwise the text decides, and the voice id only
    // supplies the hint for a tie: a voice beginning "zh-HK" makes evenly split Han text "zh-TW".
    const std::string lang = language ? std::string(*language)
                                      : detect_tts_language(text, ui_tts_language(settings.cloud_tts_voice,
                                                                                  settings.language));
    std::string voice(util::trim_unicode(settings.cloud_tts_voice));
    if (voice.empty()) voice = "auto";

    auto client = cloud_client::cloud_http_client(kCloudTtsTimeoutMs, kCloudTtsMaxBodyBytes);
    if (!client) return make_error(client.error().text());

    util::Json body = util::Json::object();
    body["format"] = "mp3";
    body["language"] = lang;
    const std::string_view provider = util::trim_unicode(settings.cloud_tts_provider);
    // A blank provider or "auto" in any letter case is left out, so the request names no provider.
    if (!provider.empty() && !util::equals_ignore_ascii_case(provider, "auto")) body["provider_id"] = provider;
    body["text"] = text;
    body["voice"] = voice;
    auto request = cloud_client::cloud_json_request("POST", url, body);
    cloud_client::cloud_bearer_auth(request, token);

    const auto started = Clock::now();
    auto response = (*client)->send(request);
    // No reply came at all, so there is no status to report, only the transport error and the time
    // spent.
    if (!response) {
        trace("cloud_request_failed", "ms=" + std::to_string(ms_since(started)));
        return make_error("Vantrel Cloud TTS request failed: " + response.error().text());
    }
    // The client hands over the reply whole; the headers count as arrived now.
    const auto headers_at = Clock::now();
    trace("cloud_headers", "ms=" + std::to_string(ms_since(started)) + " status=" + std::to_string(response->status));

    CloudTtsSpeech out;
    out.provider = cloud_client::readable_header_value(*response, cloud_client::kProviderHeader).value_or("");
    out.credits_remaining = cloud_client::read_credit_header(*response, cloud_client::kCreditsRemainingHeader);
    // The fallback type matches the mp3 format asked for above.
    const std::string content_type =
        cloud_client::readable_header_value(*response, "content-type").value_or("audio/mpeg");

    // 401 and 402 must be tested before the general check below, which would also catch them and
    // lose their localised texts.
    if (response->status == 401) return make_error(std::string(cloud_credit_error_text(settings.language, "auth_401")));
    if (response->status == 402)
        return make_error(std::string(cloud_credit_error_text(settings.language, "credits_402_tts")));
    if (!response->is_2xx())
        return make_error("Vantrel Cloud TTS failed (" +
                          cloud_client::parse_cloud_error_body(response->status, cloud_client::cloud_body_text(*response).value_or("")) +
                          ")");
    // A good status can still come with a body that broke off; without this check partial audio
    // would reach the transcoder.
    if (response->body_error != util::HttpBodyError::none)
        return make_error("Failed reading cloud TTS audio: " + response->body_error_text);
    trace("cloud_body_complete", "body_ms=" + std::to_string(ms_since(headers_at)) +
                                     " request_ms=" + std::to_string(ms_since(started)) +
                                     " bytes=" + std::to_string(response->body.size()));
    if (response->body.empty()) return make_error("Vantrel Cloud TTS returned empty audio");

    const auto transcode_at = Clock::now();
    // This span borrows the response body, so the response must stay alive and unchanged until the
    // transcoder returns.
    std::span<const std::uint8_t> audio(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                        response->body.size());
    VANTREL_TRY(auto wav, media::transcode_cloud_audio_to_wav(audio, content_type));
    trace("cloud_transcoded", "ms=" + std::to_string(ms_since(transcode_at)) + " bytes=" + std::to_string(wav.size()));
    out.wav = std::move(wav);
    out.engine = "vantrel_cloud:" + voice + " (" + lang + ")";
    return out;
}

}  // namespace vantrel::speech
