/*
 * Turns a recording into text through one of three engines and gives each failure a message fit
 * for the user. transcribe_audio_file checks that the recording exists, then follows the
 * recognition mode. The cloud route uploads the audio as base64 inside JSON and may hand over to
 * the in-process recogniser, which in turn may hand over to the Whisper API. One recording can
 * therefore pass through three engines in a single call. The steps share no state; settings and
 * path are passed along, and the engine label in the result tells which one succeeded.
 */
#include "speech/transcribe.hpp"

#include <sys/stat.h>

#include <cmath>
#include <exception>
#include <limits>

#include "cloud_client/cloud_http.hpp"
#include "settings/language.hpp"
#include "speech/helper_response.hpp"
#include "speech/whisper_api.hpp"
#include "util/base64.hpp"
#include "util/exception_text.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::speech {

namespace cc = cloud_client;

namespace {

// One row per failure code. The texts are literals, so the view that cloud_credit_error_text
// returns stays valid for the whole run.
struct CloudErrorTexts {
    std::string_view code;
    std::string_view en;
    std::string_view zh_cn;
    std::string_view zh_tw;
};

constexpr CloudErrorTexts kCloudErrorTexts[] = {
    {"not_logged_in_asr",
     "Vantrel Cloud account is not signed in. Please sign in under Cloud & Credits before using Cloud ASR.",
     "Vantrel 云端账号未登录，请先前往「☁️ 云端与积分」登录后再使用云端识别",
     "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端識別"},
    {"not_logged_in_tts",
     "Vantrel Cloud account is not signed in. Please sign in under Cloud & Credits before using Cloud TTS.",
     "Vantrel 云端账号未登录，请先前往「☁️ 云端与积分」登录后再使用云端播报",
     "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端播報"},
    {"credits_402_asr",
     "Insufficient Vantrel Cloud credits (402) for ASR transcription. Please redeem credits in Cloud & Credits.",
     "Vantrel 云端积分不足 (402)，无法识别语音，请前往「☁️ 云端与积分」兑换或获取积分",
     "Vantrel 雲端積分不足 (402)，無法識別語音，請前往「☁️ 雲端與積分」兌換或取得積分"},
    {"credits_402_tts",
     "Insufficient Vantrel Cloud credits (402) for TTS synthesis. Please redeem credits in Cloud & Credits.",
     "Vantrel 云端积分不足 (402)，无法合成语音，请前往「☁️ 云端与积分」兑换或获取积分",
     "Vantrel 雲端積分不足 (402)，無法合成語音，請前往「☁️ 雲端與積分」兌換或取得積分"},
    {"auth_401", "Vantrel Cloud session expired (401). Please sign in again.",
     "Vantrel 云端登录凭证已失效 (401)，请重新登录", "Vantrel 雲端登入憑證已失效 (401)，請重新登入"},
    {"empty_asr", "Vantrel Cloud ASR returned an empty transcript.", "Vantrel Cloud ASR 未识别到语音内容",
     "Vantrel Cloud ASR 未識別到語音內容"},
};

// Cloud replies are small JSON objects.
constexpr std::size_t kCloudAsrMaxReplyBytes = 4u << 20;

std::string path_text(const std::filesystem::path& p) { return util::utf8_lossy(p.native()); }

// The cloud route: a transcript or the message of the failed step.
Result<AsrTranscript> transcribe_with_cloud(const settings::DesktopSettings& settings,
                                            const std::filesystem::path& audio_path) {
    // Checked before the recording is read, so a user who is not signed in gets the sign-in
    // message without file or network work.
    const std::string token(util::trim_unicode(settings.cloud_api_token));
    if (token.empty()) return make_error(std::string(cloud_credit_error_text(settings.language, "not_logged_in_asr")));
    // The whole recording is held in memory and base64 makes it a third larger, 3 MB becoming 4
    // MB, so the read has an upper bound.
    auto audio = util::read_file_bounded(audio_path, kMaxRecognitionUploadBytes);
    if (!audio) return make_error("Failed reading " + path_text(audio_path) + ": " + audio.error().text());
    const std::string locale = settings::normalize_asr_locale(settings.asr_locale);

    VANTREL_TRY(auto client, cc::cloud_http_client(kCloudAsrTimeoutMs, kCloudAsrMaxReplyBytes));
    util::OrderedJson body;
    body["audio_b64"] = util::base64_encode(std::string_view(*audio));
    body["format"] = "wav";
    body["language"] = locale;
    const std::string provider(util::trim_unicode(settings.cloud_asr_provider));
    // A blank setting and "auto" in any letter case leave the member out, so the request names no
    // provider.
    if (!provider.empty() && !util::equals_ignore_ascii_case(provider, "auto")) body["provider_id"] = provider;

    util::HttpRequest request;
    request.method = "POST";
    request.url = cc::normalize_cloud_base_url(settings.cloud_base_url) + "/api/v1/cloud/asr";
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = util::dump_json(body);
    cc::cloud_bearer_auth(request, token);
    auto sent = client->send(request);
    if (!sent) return make_error("Vantrel Cloud ASR request failed: " + sent.error().text());
    const util::HttpResponse& response = *sent;
    // An unreadable body is not reported yet: the 401 and 402 messages depend on the status alone
    // and must not be hidden by it. The error is returned only after those two checks.
    auto reply_text = cc::cloud_body_text(response);
    if (response.status == 401) return make_error(std::string(cloud_credit_error_text(settings.language, "auth_401")));
    if (response.status == 402)
        return make_error(std::string(cloud_credit_error_text(settings.language, "credits_402_asr")));
    VANTREL_TRY(const std::string text, std::move(reply_text));
    if (!response.is_2xx())
        return make_error("Vantrel Cloud ASR failed (" + cc::parse_cloud_error_body(response.status, text) + ")");

    auto parsed = util::parse_json_strict(text);
    if (!parsed) return make_error("Invalid Vantrel Cloud ASR JSON: " + parsed.error().text());
    const util::Json& reply = *parsed;
    // Gives null for an absent member and also when the reply is no object, so the reads below
    // need no check of their own for an array or a bare value.
    auto member = [&reply](std::string_view name) -> const util::Json* {
        if (!reply.is_object()) return nullptr;
        auto it = reply.find(name);
        return it == reply.end() ? nullptr : &*it;
    };
    // A 2xx reply can still announce a failure in its body. Only a boolean false counts; when "ok"
    // is absent or of another type, the text decides.
    if (const util::Json* ok = member("ok"); ok && ok->is_boolean() && !ok->get<bool>())
        return make_error("Vantrel Cloud ASR failed (" + cc::parse_cloud_error_body(response.status, text) + ")");
    std::string transcript;
    // A missing text, one of another type and one of mere whitespace all leave the transcript
    // empty and end in the "empty_asr" message. This keeps the promise that AsrTranscript::text is
    // never empty.
    if (const util::Json* t = member("text"); t && t->is_string())
        transcript = util::trim_unicode(t->get_ref<const std::string&>());
    if (transcript.empty()) return make_error(std::string(cloud_credit_error_text(settings.language, "empty_asr")));
    std::string provider_label = "cloud";
    if (const util::Json* p = member("provider");
        p && p->is_string() && !util::trim_unicode(p->get_ref<const std::string&>()).empty())
        provider_label = p->get<std::string>();
    return AsrTranscript{std::move(transcript), "vantrel-cloud (" + provider_label + ")",
                         json_rounded_integer(member("credits_remaining"))};
}

}  // namespace

std::string in_process_failure_message(const HelperResponse& reply) {
    std::string code = reply.error.value_or("speech_recognition_failed");
    // Presence decides, not content: with the error "denied", no hint and an empty detail, the
    // message is just "denied", even if status holds a word.
    const std::optional<std::string>& detail = reply.hint ? reply.hint : reply.detail ? reply.detail : reply.status;
    if (detail && !detail->empty()) return code + ": " + *detail;
    return code;
}

// The setting is normalised first, so the comparisons see only normalised tags. Any language
// besides the two Chinese ones gets the English text.
std::string_view cloud_credit_error_text(std::string_view language, std::string_view code) {
    const std::string_view ui = settings::normalize_ui_language(language);
    for (const auto& row : kCloudErrorTexts) {
        if (row.code != code) continue;
        if (ui == "zh-TW") return row.zh_tw;
        if (ui == "zh-CN") return row.zh_cn;
        return row.en;
    }
    return "Vantrel Cloud request failed";
}

std::optional<std::int64_t> json_rounded_integer(const util::Json* value) {
    if (!value) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // Must come before the signed test, because is_number_integer is true for unsigned values as
    // well and a value above the signed limit would then turn negative.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_float()) {
        const double r = std::round(value->get<double>());  // halves away from zero
        if (std::isnan(r)) return std::nullopt;
        // The signed maximum has no exact double; the nearest is 2^63, one above it. Comparing
        // with >= against that value keeps the cast below in range, since casting a double outside
        // the range is undefined behaviour. Infinities are caught here too, while 2.5 passes and
        // gives 3.
        if (r >= 9223372036854775808.0) return kMax;
        if (r <= -9223372036854775808.0) return kMin;
        return static_cast<std::int64_t>(r);
    }
    return std::nullopt;
}

Result<AsrTranscript> transcribe_with_macos_speech(const settings::DesktopSettings& settings,
                                                   const std::filesystem::path& audio_path, LocalAsrRoute route) {
    const std::string locale = settings::normalize_asr_locale(settings.asr_locale);
    const std::string path = path_text(audio_path);
    // Only a placeholder so that the variable outlives the try block: it is either overwritten or
    // left behind by the return in the handler.
    Result<std::string> answer = make_error("");
    try {
        answer = ffi_transcribe_blocking(path, locale);
    } catch (...) {
        // An exception leaves the function at once, so the Whisper fallback below is tried only
        // after failures that came back as a result.
        return make_error("In-process Speech FFI task failed: " + util::exception_text(std::current_exception()));
    }

    std::string failure;
    if (!answer) {
        failure = answer.error().text();
    } else {
        const std::string_view json(util::trim_unicode(*answer));
        auto reply = read_helper_response(json);
        if (!reply) {
            failure = "Speech recognition failed: " + std::string(json);
        } else {
            const std::string text(reply->text ? util::trim_unicode(*reply->text) : std::string_view());
            // Both conditions are needed: a reply marked ok with blank text is treated as a
            // failure and can still go to the Whisper fallback.
            if (reply->ok && !text.empty()) {
                std::string engine = route == LocalAsrRoute::cloud_fallback
                                         ? "macos-fallback (" + locale + ")"
                                         : "macos-speech (" + locale +
                                               (reply->on_device.value_or(false) ? ", on-device" : "") + ")";
                return AsrTranscript{text, std::move(engine), std::nullopt,
                                     route == LocalAsrRoute::cloud_fallback};
            }
            failure = in_process_failure_message(*reply);
        }
    }

    // Every failure collected above leads here, whatever its cause, provided the setting is on and
    // a key is present. Once Whisper is tried, its own error replaces the collected message.
    if (settings.whisper_fallback_on_unauth && !util::trim_unicode(settings.whisper_api_key).empty()) {
        VANTREL_TRY(std::string text, transcribe_with_whisper_api(settings, audio_path));
        return AsrTranscript{std::move(text), "whisper-fallback", std::nullopt};
    }
    return make_error(std::move(failure));
}

Result<AsrTranscript> transcribe_audio_file(const settings::DesktopSettings& settings,
                                            const std::filesystem::path& audio_path) {
    // Done before the mode is looked at, so a missing recording gives the same message for each
    // engine. Any other reason for stat to fail, such as a folder that may not be searched, is
    // reported in the same words.
    struct stat st{};
    if (::stat(audio_path.c_str(), &st) != 0)
        return make_error("Audio file does not exist: " + path_text(audio_path));

    if (settings.asr_mode == settings::AsrMode::vantrel_cloud) {
        auto cloud = transcribe_with_cloud(settings, audio_path);
        // A success, and a failure without permission to fall back, both leave here unchanged.
        if (cloud || !settings.cloud_fallback_to_local) return cloud;
        auto local = transcribe_with_macos_speech(settings, audio_path, LocalAsrRoute::cloud_fallback);
        if (local) return local;
        // Both causes are kept, the cloud's first: "A; local fallback failed: B".
        return make_error(cloud.error().text() + "; local fallback failed: " + local.error().text());
    }
    if (settings.asr_mode == settings::AsrMode::whisper) {
        VANTREL_TRY(std::string text, transcribe_with_whisper_api(settings, audio_path));
        return AsrTranscript{std::move(text), "whisper-api", std::nullopt};
    }
    return transcribe_with_macos_speech(settings, audio_path, LocalAsrRoute::own);
}

}  // namespace vantrel::speech
