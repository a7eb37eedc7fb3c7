/*
 * Lists, deletes and fetches the clock's recordings over its HTTP API. Listing uses the shared
 * JSON helper, while deleting resolves the endpoint and sends its own request. Fetching tries the
 * raw route and converts the result to WAV, falls back to the older download route when the raw
 * fetch fails, and then passes the saved file to speech recognition. Errors coded
 * kRecordingDiskError are kept apart from the rest: they end the fetch at once and are reported
 * with the target path.
 */
#include "recorder_notes/clock_recordings.hpp"

#include "recorder_notes/device_address.hpp"
#include "recorder_notes/recording_files.hpp"
#include "recorder_notes/recording_names.hpp"
#include "recorder_notes/recording_wav.hpp"
#include "settings/paths.hpp"
#include "speech/transcribe.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_replies.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {

Result<util::Json> list_clock_recordings(const state::AppState& state) {
    return transport::lan::get_clock_json(state.clock_link, default_clock_url(state), "/api/v1/recordings",
                                          kRecordingListTimeoutMs);
}

Result<util::Json> delete_clock_recording(const state::AppState& state, std::string_view name) {
    const std::string trimmed(util::trim_unicode(name));
    const std::string path = "/api/v1/recordings?name=" + percent_encode_file_name(trimmed);
    VANTREL_TRY(const transport::lan::ResolvedEndpoint ep,
                transport::lan::resolve_clock_endpoint(state.clock_link, default_clock_url(state), path));
    auto client = util::HttpClient::create(transport::lan::lan_client_options(
        kRecordingDeleteTimeoutMs, kRecordingDeleteTimeoutMs, transport::lan::kClockJsonReplyMaxBytes));
    if (!client) return make_error("HTTP client error: " + client.error().text());
    util::HttpRequest req;
    req.method = "DELETE";
    req.url = ep.url;
    // The host header and the resolve entry are optional parts of the resolved endpoint and go
    // into the request only when present.
    if (ep.host_header) req.headers.push_back({"Host", *ep.host_header});
    if (ep.curl_resolve) req.resolve.push_back(*ep.curl_resolve);
    auto sent = (*client)->send(req);
    if (!sent) return make_error("Delete recording failed: " + sent.error().text());
    // The status is tested before the body, so an error status is what gets reported even if its
    // body is also unreadable or not JSON.
    if (!sent->is_2xx()) return make_error("Delete recording HTTP " + std::to_string(sent->status));
    if (sent->body_error != util::HttpBodyError::none)
        return make_error("Invalid JSON reply: " + sent->body_error_text);
    auto parsed = transport::parse_clock_reply_json(util::utf8_lossy(sent->body));
    if (!parsed) return make_error("Invalid JSON reply: " + parsed.error().text());
    return std::move(parsed).value();
}

Result<util::OrderedJson> download_and_transcribe_clock_recording(const state::AppState& state,
                                                                  std::string_view name) {
    // The checked name n, not the caller's text, goes into the URL, the file name and the reply.
    // The check comes before the folder is made or a request is sent.
    VANTREL_TRY(const std::string n, check_clock_recording_name(name));
    const transport::lan::ClockBaseUrl base(default_clock_url(state));
    const std::string encoded = percent_encode_file_name(n);

    // The body streams to disk, so the folder comes first.
    const fs::path dir = settings::recordings_dir();
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("Failed creating recordings dir: " + made.error().text());
    // Only a ".pelk" ending (5 characters) is cut: "memo.pelk" is saved as "memo.wav". Other names
    // keep their full text in front of ".wav".
    const std::string_view stem = std::string_view(n).ends_with(".pelk") ? std::string_view(n).substr(0, n.size() - 5)
                                                                         : std::string_view(n);
    const fs::path target = dir / (std::string(stem) + ".wav");
    auto save_error = [&](const Error& e) { return make_error("Failed saving WAV " + path_text(target) + ": " + e.text()); };

    auto raw = fetch_recording(state.clock_link, base, "/api/v1/recordings/raw?name=" + encoded,
                               kRecordingFetchTimeoutMs, dir, target.filename().string());
    // The second route would write to the same folder, so a disk failure ends here instead of
    // costing another fetch.
    if (!raw && raw.error().code() == kRecordingDiskError) return save_error(raw.error());
    if (raw) {
        // Once the raw fetch has succeeded the older route is no longer an option: a failed
        // conversion is returned as the error.
        auto converted = convert_recording_to_wav(*raw, target);
        if (!converted) {
            if (converted.error().code() == kRecordingDiskError) return save_error(converted.error());
            return std::move(converted).error();
        }
    } else {
        // The older download route gives a WAV that is kept as it came.
        auto plain = fetch_recording(state.clock_link, base, "/api/v1/recordings/download?name=" + encoded,
                                     kRecordingFetchTimeoutMs, dir, target.filename().string());
        if (!plain) {
            if (plain.error().code() == kRecordingDiskError) return save_error(plain.error());
            // When both routes fail, the caller sees the error of the second one; the first is
            // dropped.
            return std::move(plain).error();
        }
        if (auto kept = keep_recording_as_is(*plain, target); !kept) return save_error(kept.error());
    }

    // Taken after the fetch, so settings changed while it ran still apply to the recognition.
    const settings::DesktopSettings settings = state.settings.snapshot();
    VANTREL_TRY(const speech::AsrTranscript heard, speech::transcribe_audio_file(settings, target));
    util::OrderedJson reply;
    // Failures have already returned as errors, so a reply built here has "ok" true.
    reply["ok"] = true;
    reply["name"] = n;
    reply["saved_wav_path"] = path_text(target);
    reply["transcript"] = heard.text;
    reply["engine"] = heard.engine;
    return reply;
}

}  // namespace vantrel::recorder_notes
