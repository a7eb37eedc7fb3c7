#include "speech/synthesis.hpp"

#include "cloud_client/cloud_http.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "speech/transcribe.hpp"
#include "speech/whisper_api.hpp"
#include "speech/tts_cloud.hpp"
#include "speech/tts_helper.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "util/http_client.hpp"
#include "util/text.hpp"

namespace vantrel::speech {

Result<SynthesizedSpeech> synthesize_with_openai_tts(std::string_view text, const settings::DesktopSettings& settings) {
    const std::string url = openai_endpoint_url(settings.openai_tts_base_url, "/audio/speech");
    util::HttpClientOptions options;
    options.request_timeout_ms = kOpenAiTtsTimeoutMs;
    options.max_body_bytes = kOpenAiTtsMaxBodyBytes;
    auto client = util::HttpClient::create(options);
    if (!client) return make_error("HTTP client error: " + client.error().text());

    // Both views point into the settings, so these must outlive the building of the body. A blank
    // setting counts as unset and gets the default name.
    const std::string_view model = util::trim_unicode(settings.openai_tts_model);
    const std::string_view voice = util::trim_unicode(settings.openai_tts_voice);
    util::Json body = util::Json::object();
    body["input"] = text;
    body["model"] = model.empty() ? std::string_view("tts-1") : model;
    body["response_format"] = "wav";
    body["voice"] = voice.empty() ? std::string_view("alloy") : voice;
    auto request = cloud_client::cloud_json_request("POST", url, body);
    cloud_client::cloud_bearer_auth(request, util::trim_unicode(settings.openai_tts_api_key));

    auto response = (*client)->send(request);
    if (!response) return make_error("OpenAI TTS request failed: " + response.error().text());
    if (!response->is_2xx())
        return make_error("OpenAI TTS HTTP " + util::http_status_text(response->status) + ": " +
                          cloud_client::cloud_body_text(*response).value_or(""));
    // A 2xx status says nothing about the body, which can still break off while being read.
    // Checking here keeps a partial WAV away from the parser.
    if (response->body_error != util::HttpBodyError::none)
        return make_error("Failed reading TTS body: " + response->body_error_text);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(response->body.data()),
                                        response->body.size());
    VANTREL_TRY(auto wav, media::parse_wav(bytes));
    // The endpoint decides the sample rate, so the rate found in the WAV drives the conversion:
    // one second at 24 kHz goes from 24,000 samples to 16,000. The header written next must name
    // the new rate, or playback would run at the wrong speed.
    VANTREL_TRY(auto samples, media::resample_pcm16_to_16k(wav.sample_rate, wav.samples));
    SynthesizedSpeech speech;
    speech.wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
    speech.engine = "openai:" + settings.openai_tts_voice;
    return speech;
}

Result<SynthesizedSpeech> synthesize_speech_wav(std::string_view text, const settings::DesktopSettings& settings) {
    const std::string_view spoken = util::trim_unicode(text);
    if (spoken.empty()) return make_error("TTS text is empty");
    if (settings.tts_mode == settings::TtsMode::vantrel_cloud) {
        auto cloud = synthesize_with_cloud_tts(spoken, settings, std::nullopt);
        if (cloud) return SynthesizedSpeech{cloud->credits_remaining, std::move(cloud->wav), std::move(cloud->engine)};
        if (!settings.cloud_fallback_to_local) return cloud.error();
        transport::voice_timing_trace("local_fallback", "");
        // From here the helper's result stands alone: if it fails too, the caller sees its error
        // and not the cloud's.
        return synthesize_with_speech_helper(spoken, settings, "macos-fallback", true);
    }
    // Without a key this mode gives no error but drops through to the helper below.
    if (settings.tts_mode == settings::TtsMode::openai && !util::trim_unicode(settings.openai_tts_api_key).empty())
        return synthesize_with_openai_tts(spoken, settings);
    return synthesize_with_speech_helper(spoken, settings, "macos", false);
}

}  // namespace vantrel::speech
