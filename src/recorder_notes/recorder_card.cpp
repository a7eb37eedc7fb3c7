/*
 * Sends the recorder card's requests to the clock's default address and turns the replies into
 * JSON for the caller. Listing, download and delete try the recorder route first and then a second
 * recordings route; control and recognition settings have one route each. Download does the most:
 * it checks the name, prepares the local folder, fetches the recording, converts it to WAV, and
 * then asks for a transcript as an optional extra. The functions keep nothing between calls beyond
 * the files that a download saves.
 */
#include "recorder_notes/recorder_card.hpp"

#include "recorder_notes/clock_recordings.hpp"
#include "recorder_notes/device_address.hpp"
#include "recorder_notes/recording_files.hpp"
#include "recorder_notes/recording_names.hpp"
#include "settings/paths.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_replies.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

using transport::lan::ClockBaseUrl;

// Gives "a" for both "a.pelk" and "a.wav", to which the download adds ".wav" or ".txt". The match
// is case-sensitive, and a name with another ending stays whole.
std::string_view recording_stem(std::string_view name) {
    if (name.size() >= 5 && name.ends_with(".pelk")) return name.substr(0, name.size() - 5);
    if (name.size() >= 4 && name.ends_with(".wav")) return name.substr(0, name.size() - 4);
    return name;
}

// One DELETE on the clock's address, resolved like every clock request and
// never through a proxy.
Result<util::HttpResponse> send_delete(const state::AppState& state, const util::HttpClient& client,
                                       const ClockBaseUrl& base, const std::string& path) {
    // The resolved endpoint may bring a Host header and a fixed address entry along with its URL.
    // Both must be copied into the request, or it would go out without what the resolver decided.
    VANTREL_TRY(const transport::lan::ResolvedEndpoint ep,
                transport::lan::resolve_clock_endpoint(state.clock_link, base, path));
    util::HttpRequest req;
    req.method = "DELETE";
    req.url = ep.url;
    if (ep.host_header) req.headers.push_back({"Host", *ep.host_header});
    if (ep.curl_resolve) req.resolve.push_back(*ep.curl_resolve);
    return client.send(req);
}

// Doesn't look at the HTTP status, so an error reply with a JSON body is passed on as that JSON. A
// body that wasn't received properly is refused before parsing, since a part of it could be
// mistaken for the answer.
Result<util::Json> delete_reply_json(const util::HttpResponse& r) {
    if (r.body_error != util::HttpBodyError::none) return make_error("Invalid JSON: " + r.body_error_text);
    auto parsed = transport::parse_clock_reply_json(util::utf8_lossy(r.body));
    if (!parsed) return make_error("Invalid JSON: " + parsed.error().text());
    return std::move(parsed).value();
}

}  // namespace

Result<util::Json> list_recorder_sd_files(const state::AppState& state) {
    const ClockBaseUrl base(default_clock_url(state));
    auto files = transport::lan::get_clock_json(state.clock_link, base, "/api/v1/recorder/files",
                                                kRecorderRequestTimeoutMs);
    // Any failure leads to the second route, and then it is the second route's error that the
    // caller sees. Each request has its own 5000 ms limit.
    if (files) return files;
    return transport::lan::get_clock_json(state.clock_link, base, "/api/v1/recordings", kRecorderRequestTimeoutMs);
}

Result<util::OrderedJson> download_recorder_sd_file(const state::AppState& state, std::string_view name) {
    // The checked name goes into both the request and the local file names, so this must stay
    // ahead of them.
    VANTREL_TRY(const std::string n, check_clock_recording_name(name));
    const ClockBaseUrl base(default_clock_url(state));
    const std::string encoded = percent_encode_file_name(n);

    const fs::path dir = settings::recordings_dir();
    // The folder must exist before the fetch, which is given it as a place to work in.
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("Failed creating recordings dir: " + made.error().text());
    const std::string stem(recording_stem(n));
    const fs::path target = dir / (stem + ".wav");
    // Local disk failures get the target path in their message; network and conversion failures
    // are returned as they came.
    auto save_error = [&](const Error& e) { return make_error("Failed saving WAV " + path_text(target) + ": " + e.text()); };

    auto fetched = fetch_recording(state.clock_link, base, "/api/v1/recorder/raw?file=" + encoded,
                                   kRecordingFetchTimeoutMs, dir, target.filename().string());
    // A disk error isn't retried, because the other route would write to the same folder. Any
    // other failure, such as a route the clock doesn't know, gets the second try.
    if (!fetched && fetched.error().code() != kRecordingDiskError)
        fetched = fetch_recording(state.clock_link, base, "/api/v1/recordings/download?name=" + encoded,
                                  kRecordingFetchTimeoutMs, dir, target.filename().string());
    if (!fetched) {
        if (fetched.error().code() == kRecordingDiskError) return save_error(fetched.error());
        return std::move(fetched).error();
    }
    auto wav_bytes = convert_recording_to_wav(*fetched, target);
    if (!wav_bytes) {
        if (wav_bytes.error().code() == kRecordingDiskError) return save_error(wav_bytes.error());
        return std::move(wav_bytes).error();
    }

    // The clock's own transcript, when it made one; never fails the download.
    std::string transcript;
    // Starts as JSON null and stays null when there is no transcript or its file can't be written.
    // In the second case the reply still carries the text itself.
    util::OrderedJson saved_txt_path = nullptr;
    auto said = transport::lan::get_clock_json(state.clock_link, base, "/api/v1/recorder/transcript?file=" + encoded,
                                               kRecorderRequestTimeoutMs);
    if (said && said->is_object()) {
        const auto text = said->find("text");
        // The order matters: get_ref throws on a value that isn't a string, so is_string has to be
        // tested first. A transcript of blanks counts as none.
        if (text != said->end() && text->is_string() && !util::trim_unicode(text->get_ref<const std::string&>()).empty()) {
            transcript = text->get<std::string>();
            const fs::path txt = dir / (stem + ".txt");
            if (util::write_file_atomic(txt, transcript)) saved_txt_path = path_text(txt);
        }
    }

    util::OrderedJson reply;
    reply["ok"] = true;
    reply["name"] = n;
    reply["saved_wav_path"] = path_text(target);
    reply["saved_txt_path"] = std::move(saved_txt_path);
    // Size as fetched from the clock, whereas wav_bytes is what the conversion reported for the
    // saved file.
    reply["raw_bytes"] = fetched->bytes;
    reply["wav_bytes"] = *wav_bytes;
    reply["transcript"] = transcript;
    return reply;
}

Result<util::Json> delete_recorder_sd_file(const state::AppState& state, std::string_view name) {
    VANTREL_TRY(const std::string n, check_clock_recording_name(name));
    // A client of its own, made with the delete timeout and the reply size limit for clock JSON.
    // One client serves both attempts.
    auto client = util::HttpClient::create(transport::lan::lan_client_options(
        kRecordingDeleteTimeoutMs, kRecordingDeleteTimeoutMs, transport::lan::kClockJsonReplyMaxBytes));
    if (!client) return make_error("HTTP client error: " + client.error().text());
    const ClockBaseUrl base(default_clock_url(state));
    const std::string encoded = percent_encode_file_name(n);

    auto first = send_delete(state, **client, base, "/api/v1/recorder/delete?file=" + encoded);
    // Only a 2xx ends here. A transport error or any other status, such as 404, moves on to the
    // second route.
    if (first && first->is_2xx()) return delete_reply_json(*first);
    auto second = send_delete(state, **client, base, "/api/v1/recordings?name=" + encoded);
    if (!second) return make_error("DELETE failed: " + second.error().text());
    // The last attempt counts whatever its status, so the clock's own error object can reach the
    // caller.
    return delete_reply_json(*second);
}

Result<util::Json> control_recorder_device(const state::AppState& state, std::string_view action) {
    // A braced pair whose first part is a string becomes a JSON object in this library, here with
    // "action" as its one member. The action is sent as given.
    return transport::lan::post_clock_json(state.clock_link, default_clock_url(state), "/api/v1/recorder/control",
                                           util::Json{{"action", std::string(action)}}, kRecorderRequestTimeoutMs);
}

Result<util::Json> get_recorder_asr_config(const state::AppState& state) {
    return transport::lan::get_clock_json(state.clock_link, default_clock_url(state), "/api/v1/recorder/asr/config",
                                          kRecorderRequestTimeoutMs);
}

// Posts to the path that get_recorder_asr_config reads, with the caller's JSON passed through
// unchanged.
Result<util::Json> save_recorder_asr_config(const state::AppState& state, const util::Json& config) {
    return transport::lan::post_clock_json(state.clock_link, default_clock_url(state), "/api/v1/recorder/asr/config",
                                           config, kRecorderRequestTimeoutMs);
}

}  // namespace vantrel::recorder_notes
