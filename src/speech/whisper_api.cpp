/*
 * Uploads one recording as a multipart form and turns the reply into a trimmed transcript or a
 * single message text. The key is checked and the file read before a client exists, so a blank key
 * or an unreadable recording ends the call without a request. The reply then passes a chain of
 * checks in a fixed order: transport, status, completeness of the body, JSON, and text that isn't
 * empty. The first one that fails decides the message.
 */
#include "speech/whisper_api.hpp"

#include "cloud_client/cloud_http.hpp"
#include "settings/defaults.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/multipart.hpp"
#include "util/text.hpp"

namespace vantrel::speech {

namespace cc = cloud_client;

std::string openai_endpoint_url(std::string_view base, std::string_view path) {
    std::string_view b = util::trim_unicode(base);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    // A base of "host/" becomes "host/v1", while "host/v1/" loses its slash and is kept. A base
    // made only of slashes is stripped to nothing and so gets the default address as well.
    std::string url;
    if (b.empty()) url = settings::kOpenAiV1BaseUrl;
    else if (b.size() >= 3 && b.substr(b.size() - 3) == "/v1") url = b;
    else url = std::string(b) + "/v1";
    url += path;
    return url;
}

Result<std::string> transcribe_with_whisper_api(const settings::DesktopSettings& settings,
                                                const std::filesystem::path& audio_path) {
    const std::string key(util::trim_unicode(settings.whisper_api_key));
    if (key.empty()) return make_error("Whisper API key is empty");
    auto audio = util::read_file_bounded(audio_path, kMaxRecognitionUploadBytes);
    if (!audio)
        return make_error("Failed reading " + util::utf8_lossy(audio_path.native()) + ": " + audio.error().text());

    const std::string last = audio_path.filename().native();
    const std::string file_name = !last.empty() && util::is_valid_utf8(last) ? last : std::string("clip.wav");
    std::string model(util::trim_unicode(settings.whisper_model));
    if (model.empty()) model = "whisper-1";
    std::vector<std::pair<std::string, std::string>> fields{{"model", model}};
    // Without a "-", find gives npos and substr keeps the whole locale: "zh-TW" sends "zh", "en"
    // sends "en". An empty locale sends no language field.
    const std::string language = settings.asr_locale.substr(0, settings.asr_locale.find('-'));
    if (!language.empty()) fields.emplace_back("language", language);
    auto form = util::build_multipart(*audio, file_name, "audio/wav", fields);
    if (!form) return make_error("Multipart error: " + form.error().text());

    VANTREL_TRY(auto client, cc::cloud_http_client(kWhisperRequestTimeoutMs));
    util::HttpRequest request;
    request.method = "POST";
    request.url = openai_endpoint_url(settings.whisper_base_url, "/audio/transcriptions");
    cc::cloud_bearer_auth(request, key);
    // The content type has to come from this same form, because it names the boundary that
    // separates the parts of the body.
    request.headers.push_back({"Content-Type", form->content_type});
    request.body = std::move(form->body);
    auto sent = client->send(request);
    if (!sent) return make_error("Whisper API request failed: " + sent.error().text());
    const util::HttpResponse& response = *sent;
    // The status is tested before the body error, so an HTTP error is still reported as such when
    // its body can't be had as text; the message then ends after the colon.
    if (!response.is_2xx())
        return make_error("Whisper HTTP " + util::http_status_text(response.status) + ": " + cc::cloud_body_text(response).value_or(""));
    if (response.body_error != util::HttpBodyError::none)
        return make_error("Invalid Whisper JSON response: " + response.body_error_text);
    auto parsed = util::parse_json_strict(response.body);
    if (!parsed) return make_error("Invalid Whisper JSON response: " + parsed.error().text());
    std::string text;
    // A reply that is no object, or whose "text" is missing or not a string, leaves the text empty
    // and ends in the same message as a blank transcript.
    if (parsed->is_object()) {
        auto it = parsed->find("text");
        if (it != parsed->end() && it->is_string()) text = util::trim_unicode(it->get_ref<const std::string&>());
    }
    if (text.empty()) return make_error("Whisper returned empty transcription");
    return text;
}

}  // namespace vantrel::speech
