/*
 * Auditions a voice by one of two routes chosen from the request's mode. The local route decodes a
 * built-in clip or has the system synthesiser speak a greeting, then wraps the samples as WAV for
 * play_wav_on_mac. The cloud route posts the greeting, takes raw audio or a JSON reply read by
 * read_cloud_preview_json, stages the bytes in a temporary file and hands it to afplay_thread.
 * Both fill the same result, and a failed step returns its error before a result is built.
 */
#include "speech/voice_preview.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>

#include "cloud_client/cloud_http.hpp"
#include "media/ima_adpcm.hpp"
#include "media/wav.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "speech/voice_lines.hpp"
#include "speech/voice_playback.hpp"
#include "speech/voice_system.hpp"
#include "util/base64.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point from) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

// Bytes 4 to 7 hold the RIFF chunk size, which varies, so only the two tags around it are
// compared. The size test comes first and keeps both ranges inside the buffer.
bool is_riff_wave(std::span<const std::uint8_t> b) {
    return b.size() >= 12 && std::equal(b.begin(), b.begin() + 4, "RIFF") &&
           std::equal(b.begin() + 8, b.begin() + 12, "WAVE");
}

// A string member that is not blank after trimming, trimmed.
std::optional<std::string> nonblank_text(const util::Json& obj, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = obj.find(name);
        if (it == obj.end() || !it->is_string()) continue;
        const std::string_view t = util::trim_unicode(it->get_ref<const std::string&>());
        if (!t.empty()) return std::string(t);
    }
    return std::nullopt;
}

// Unlike nonblank_text this accepts an empty string and does not trim. The view points into `obj`,
// so it must be used while that object lives.
std::optional<std::string_view> first_string(const util::Json& obj, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        auto it = obj.find(name);
        if (it != obj.end() && it->is_string()) return std::string_view(it->get_ref<const std::string&>());
    }
    return std::nullopt;
}

// Maps "auto" in any case, and blanks, to an empty view, which cloud_preview takes as a sign to
// leave the field out: " Auto " gives "", while " nova " gives "nova".
std::string_view nonauto(std::string_view setting) {
    const std::string_view t = util::trim_unicode(setting);
    return util::equals_ignore_ascii_case(t, "auto") ? std::string_view() : t;
}

// The clock language picks the built-in clip and is passed to the synthesiser, while the greeting
// is chosen from the raw locale by the interface language. A built-in voice therefore reports the
// completion line as its text, not the greeting.
Result<VoicePreviewResult> local_preview(const VoicePreviewRequest& req) {
    const auto started = Clock::now();
    const std::string lang(settings::normalize_clock_language(req.locale));
    const std::string voice(util::trim_unicode(req.system_voice_name.value_or("")));
    VoicePreviewResult out;
    out.mode = "local";
    media::Pcm16 samples;
    if (settings::is_builtin_voice_id(voice)) {
        const std::string id = settings::normalize_builtin_voice_id(voice);
        VANTREL_TRY(samples, media::decode_ima_adpcm(builtin_voice_clip(lang, id)));
        out.voice_used = id;
        out.provider_used = "vantrel-builtin-neural";
        out.text_preview = completion_line_for_language(lang).line;
    } else {
        const std::string_view greeting = preview_greeting_text(req.locale);
        VANTREL_TRY(auto said, synthesize_with_say(greeting, voice, static_cast<std::int64_t>(req.settings.tts_rate), lang));
        samples = std::move(said.samples);
        out.voice_used = std::move(said.voice_used);
        out.provider_used = "macos-say";
        out.text_preview = greeting;
    }
    if (req.play) {
        // One header rate fits both branches: the clips are 16 kHz, and synthesize_with_say
        // resamples its speech to 16 kHz.
        const auto wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
        VANTREL_TRY_STATUS(play_wav_on_mac(wav, req.volume));
    }
    // Covers synthesis, staging and the start of the player, but not the playing, because
    // play_wav_on_mac does not wait for the end.
    out.latency_ms = elapsed_ms(started);
    return out;
}

// Works on a copy of the settings, so the voice and provider named in the request apply to this
// audition alone. A missing or blank override leaves the configured value in place.
Result<VoicePreviewResult> cloud_preview(const VoicePreviewRequest& req) {
    settings::DesktopSettings copy = req.settings;
    if (req.cloud_voice_id && !util::trim_unicode(*req.cloud_voice_id).empty()) copy.cloud_tts_voice = *req.cloud_voice_id;
    if (req.cloud_provider_id && !util::trim_unicode(*req.cloud_provider_id).empty())
        copy.cloud_tts_provider = *req.cloud_provider_id;
    const std::string ui(settings::normalize_ui_language(req.locale));
    const std::string greeting(preview_greeting_text(ui));
    const auto started = Clock::now();

    const std::string url = cloud_client::normalize_cloud_base_url(copy.cloud_base_url) + "/api/v1/cloud/tts/preview";
    auto client = cloud_client::cloud_http_client(kCloudPreviewTimeoutMs, kCloudPreviewMaxBodyBytes);
    if (!client) return make_error(client.error().text());
    util::Json body = util::Json::object();
    body["language"] = settings::speech_locale_for_language(ui);
    body["locale"] = ui;
    if (auto p = nonauto(copy.cloud_tts_provider); !p.empty()) body["provider_id"] = p;
    body["text"] = greeting;
    if (auto v = nonauto(copy.cloud_tts_voice); !v.empty()) body["voice"] = v;
    auto request = cloud_client::cloud_json_request("POST", url, body);
    if (auto token = util::trim_unicode(copy.cloud_api_token); !token.empty()) cloud_client::cloud_bearer_auth(request, token);

    auto response = (*client)->send(request);
    if (!response) return make_error("Cloud preview request failed: " + response.error().text());
    if (!response->is_2xx())
        return make_error("Cloud TTS preview failed (" +
                          cloud_client::parse_cloud_error_body(response->status, cloud_client::cloud_body_text(*response).value_or("")) +
                          ")");
    // A reply without a readable content type is treated as JSON. Lower-casing lets the substring
    // tests below match any spelling, with parameters such as a charset after the type.
    const std::string content_type = util::ascii_lower(
        cloud_client::readable_header_value(*response, "content-type").value_or("application/json"));
    // Checked after the status, so a refused request is reported with its status and message even
    // when its body was cut short. A 2xx reply with an incomplete body stops here, before part of
    // a sample is played.
    if (response->body_error != util::HttpBodyError::none)
        return make_error("Failed reading cloud preview audio: " + response->body_error_text);

    CloudPreviewAudio audio;
    if (content_type.find("audio/") != std::string::npos || content_type.find("octet-stream") != std::string::npos) {
        audio.audio.assign(response->body.begin(), response->body.end());
        audio.extension = is_riff_wave(audio.audio) ? "wav" : "mp3";
        // Nothing in the raw-audio branch reads a voice or provider from the reply, so the
        // configured ones are reported, with the default provider name when that setting is blank.
        audio.voice_used = util::trim_unicode(copy.cloud_tts_voice);
        const std::string_view provider = util::trim_unicode(copy.cloud_tts_provider);
        audio.provider_used = provider.empty() ? std::string(cloud_client::kDefaultCloudProviderName) : std::string(provider);
        audio.text_preview = greeting;
    } else {
        VANTREL_TRY(audio, read_cloud_preview_json(response->body, greeting));
    }

    if (req.play) {
        // The extension is one of the fixed words set in this document's code, not text copied
        // from the reply, so the server cannot shape the file name.
        auto file = util::TempFile::create("pelk_audition_cloud_", "." + audio.extension);
        if (!file) return make_error("Failed writing cloud audition file: " + file.error().text());
        std::ofstream f(file->path(), std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(audio.audio.data()), static_cast<std::streamsize>(audio.audio.size()));
        f.close();
        if (!f) return make_error("Failed writing cloud audition file: " + util::errno_text(errno != 0 ? errno : EIO));
        // From release() on, afplay_thread owns the file and deletes it, also for volume 0 or a
        // player that fails to start.
        VANTREL_TRY_STATUS(afplay_thread(file->release(), req.volume));
    }
    VoicePreviewResult out;
    out.mode = "cloud";
    out.voice_used = std::move(audio.voice_used);
    out.provider_used = std::move(audio.provider_used);
    out.text_preview = std::move(audio.text_preview);
    out.latency_ms = elapsed_ms(started);
    return out;
}

}  // namespace

util::OrderedJson voice_preview_reply(const VoicePreviewResult& r) {
    util::OrderedJson j;
    j["ok"] = r.ok;
    j["mode"] = r.mode;
    j["voice_used"] = r.voice_used;
    j["provider_used"] = r.provider_used;
    j["text_preview"] = r.text_preview;
    j["latency_ms"] = r.latency_ms;
    return j;
}

// Any language that normalises to neither Chinese variant gets the English text. The views refer
// to string literals and stay valid for the whole run.
std::string_view preview_greeting_text(std::string_view language) {
    const std::string_view ui = settings::normalize_ui_language(language);
    if (ui == "zh-TW") return "你好呀！我是你的桌面 AI 小夥伴小諾，很高興為你服務。";
    if (ui == "zh-CN") return "你好呀！我是你的桌面 AI 小伙伴小诺，很高兴为你服务。";
    return "Hi there! I'm Nova, your AI desk clock companion. Great to build together!";
}

// For "data:audio/wav;base64,UklG" the marker is found at index 15 and the result starts at 22,
// giving "UklG". Plain Base64 contains no comma, so it cannot match by accident and callers fall
// back to the whole text. The match is case-sensitive.
std::optional<std::string_view> split_data_url_payload(std::string_view text) {
    const std::size_t at = text.find("base64,");
    if (at == std::string_view::npos) return std::nullopt;
    return text.substr(at + 7);
}

Result<std::vector<std::uint8_t>> decode_preview_audio(std::string_view base64) {
    auto bytes = util::base64_decode(base64);
    if (!bytes) return make_error("Failed decoding preview audio base64: Invalid Base64 text");
    return std::move(*bytes);
}

// Finds the audio text, strips a data URL prefix, decodes it, and then settles the extension and
// the labels. `greeting` serves only as the text to report when the reply names none.
Result<CloudPreviewAudio> read_cloud_preview_json(std::string_view body, std::string_view greeting) {
    auto parsed = util::parse_json_strict(body);
    if (!parsed) return make_error("Invalid cloud preview JSON: " + parsed.error().text());
    const util::Json& j = *parsed;
    const util::Json empty = util::Json::object();
    // Valid JSON that is not an object, such as a list, is read as an empty object. The lookups
    // below then need no type check and the reply ends in the missing audio_b64 error.
    const util::Json& obj = j.is_object() ? j : empty;
    // Only a boolean false counts as refusal; a missing `ok`, or one of another type, lets the
    // reading go on.
    if (auto ok = obj.find("ok"); ok != obj.end() && ok->is_boolean() && !ok->get<bool>()) {
        auto why = first_string(obj, {"message", "error"});
        return make_error("Cloud TTS preview failed: " + std::string(why.value_or("preview_failed")));
    }
    // Presence decides, not type: the first name found ends the search, and a value that is not a
    // string then gives the missing audio_b64 error. The nested "data" object is searched only
    // when the top level has none of the names.
    const util::Json* found = nullptr;
    for (const char* name : {"audio_b64", "audio", "audioBase64"}) {
        if (auto it = obj.find(name); it != obj.end()) {
            found = &*it;
            break;
        }
    }
    if (!found) {
        if (auto data = obj.find("data"); data != obj.end() && data->is_object()) {
            for (const char* name : {"audio_b64", "audio"}) {
                if (auto it = data->find(name); it != data->end()) {
                    found = &*it;
                    break;
                }
            }
        }
    }
    if (!found || !found->is_string()) return make_error("Cloud TTS preview response missing audio_b64");
    // `text` and `payload` are views into `parsed`, which must stay alive until the decoding is
    // done.
    const std::string_view text = util::trim_unicode(found->get_ref<const std::string&>());
    const std::string_view payload = split_data_url_payload(text).value_or(text);
    CloudPreviewAudio out;
    VANTREL_TRY(out.audio, decode_preview_audio(payload));
    if (out.audio.empty()) return make_error("Cloud TTS preview audio was empty");
    const std::string hint = util::ascii_lower(first_string(obj, {"format", "audio_format", "mime_type"}).value_or(""));
    const bool ogg = out.audio.size() >= 4 && std::equal(out.audio.begin(), out.audio.begin() + 4, "OggS");
    // WAV is tested first, by bytes or hint, then Ogg, and whatever is left is called mp3. RIFF
    // bytes with the hint "audio/ogg" give "wav"; unmarked bytes with that hint give "ogg".
    if (is_riff_wave(out.audio) || hint.find("wav") != std::string::npos)
        out.extension = "wav";
    else if (ogg || hint.find("ogg") != std::string::npos)
        out.extension = "ogg";
    else
        out.extension = "mp3";
    out.voice_used = nonblank_text(obj, {"voice_used", "voice"}).value_or("cloud-neural");
    out.provider_used = nonblank_text(obj, {"provider_used", "provider"}).value_or("vantrel-cloud");
    out.text_preview = nonblank_text(obj, {"text_preview", "text"}).value_or(std::string(greeting));
    return out;
}

// Any mode other than the two cloud words, including a blank or unknown one, takes the local
// route.
Result<VoicePreviewResult> synthesize_voice_preview(const VoicePreviewRequest& request) {
    const std::string mode = util::ascii_lower(util::trim_unicode(request.mode));
    if (mode == "cloud" || mode == "cloned") return cloud_preview(request);
    return local_preview(request);
}

}  // namespace vantrel::speech
