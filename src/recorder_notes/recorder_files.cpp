/*
 * Reads and writes the typed form of a clock's recording list, and sends the list and delete
 * requests to a chosen device. The two number codecs plug into the member table, which drives both
 * the parsing of replies and the JSON that is handed on. Each request first resolves the device
 * address from the optional URL and the app state, and stops at the first step that fails. A reply
 * is then judged by its content as well as by its HTTP status.
 */
#include "recorder_notes/recorder_files.hpp"

#include <cmath>

#include "recorder_notes/device_address.hpp"
#include "recorder_notes/recording_names.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_replies.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

Error not_a_number(const util::Json& v) {
    return make_error("invalid type: " + util::describe_json_value(v) + ", expected f64");
}

}  // namespace

Status AnyNumber::read(double& out, const util::Json& v) const {
    // Integers count as numbers, so 3 reads as 3.0, while null and a quoted "1.5" are refused. On
    // error, out is left untouched.
    if (!v.is_number()) return not_a_number(v);
    out = v.get<double>();
    return {};
}

template <class J>
J AnyNumber::write(const double& value) const {
    // JSON has no form for NaN or infinity. Choosing null here makes the value null in memory
    // already, not just once it is dumped.
    return std::isfinite(value) ? J(value) : J(nullptr);
}

Status NumberListOrNull::read(std::vector<double>& out, const util::Json& v) const {
    // Null reads as an empty list, so callers can't tell the two apart; write gives [] for it.
    if (v.is_null()) {
        out.clear();
        return {};
    }
    if (!v.is_array()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a sequence");
    // Filled on the side and moved over at the end: with [1, "x"] the second element fails and out
    // keeps its former content.
    std::vector<double> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        double d = 0.0;
        VANTREL_TRY_STATUS(AnyNumber{}.read(d, e));
        items.push_back(d);
    }
    out = std::move(items);
    return {};
}

template <class J>
J NumberListOrNull::write(const std::vector<double>& value) const {
    J arr = J::array();
    for (double d : value) arr.push_back(AnyNumber{}.write<J>(d));
    return arr;
}

// The template bodies live in this .cpp, so other files can link only the forms instantiated here.
// Another JSON type needs its own line for both codecs.
template util::Json AnyNumber::write<util::Json>(const double&) const;
template util::OrderedJson AnyNumber::write<util::OrderedJson>(const double&) const;
template util::Json NumberListOrNull::write<util::Json>(const std::vector<double>&) const;
template util::OrderedJson NumberListOrNull::write<util::OrderedJson>(const std::vector<double>&) const;

Result<RecorderFilesResponse> read_recorder_files_response(const util::Json& value) {
    return util::read_record_value(RecorderFilesResponse{}, value, kRecorderFilesResponseMembers);
}

Result<RecorderFilesResponse> parse_recorder_files_response(std::string_view text) {
    // Text that isn't strict JSON fails here with the parser's error, before the record's own
    // checks run.
    VANTREL_TRY(const util::Json value, util::parse_json_strict(text));
    return read_recorder_files_response(value);
}

util::OrderedJson recorder_files_response_json(const RecorderFilesResponse& response) {
    return util::write_members<util::OrderedJson>(response, kRecorderFilesResponseMembers);
}

Result<RecorderFilesResponse> recorder_list_files(const state::AppState& state,
                                                  const std::optional<std::string>& device_url) {
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    VANTREL_TRY(const util::Json reply, transport::lan::get_clock_json(state.clock_link, base, "/api/v1/recorder/files",
                                                                       kRecorderFilesTimeoutMs));
    auto read = read_recorder_files_response(reply);
    if (!read) return make_error("解析 Quillet 录音列表失败: " + read.error().text());
    RecorderFilesResponse list = std::move(read).value();
    // A reply that isn't ok is still accepted when it brings files or storage details; only one
    // with neither is refused. With ok false, no files but some storage data, the list goes
    // through.
    if (!list.ok && list.files.empty() && list.storage.empty())
        return make_error("Quillet 未返回有效的录音列表响应");
    // From here on ok means that a usable list was obtained, whatever the clock put there.
    // device_url likewise becomes the address that was actually asked.
    list.ok = true;
    list.device_url = base;
    return list;
}

Result<util::OrderedJson> recorder_delete_file(const state::AppState& state,
                                               const std::optional<std::string>& device_url,
                                               std::string_view file_name) {
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    // The validated name is used from here on, in the request and in the reply, so both speak of
    // the same file.
    VANTREL_TRY(const std::string name, validate_recording_file_name(file_name));
    const std::string path = "/api/v1/recorder/delete?file=" + percent_encode_file_name(name);
    VANTREL_TRY(const transport::lan::ResolvedEndpoint ep,
                transport::lan::resolve_clock_endpoint(state.clock_link, base, path));
    // The shared client can be absent, so it is tested before use. An address that can't be
    // resolved is reported ahead of this.
    if (!state.clock_link.clock_http) return make_error("http_err: HTTP client unavailable");
    util::HttpRequest req;
    req.method = "DELETE";
    req.url = ep.url;
    // Set on the request because the client is shared with other calls.
    req.timeout_ms = kRecorderDeleteTimeoutMs;
    if (ep.host_header) req.headers.push_back({"Host", *ep.host_header});
    if (ep.curl_resolve) req.resolve.push_back(*ep.curl_resolve);
    auto sent = state.clock_link.clock_http->send(req);
    if (!sent) return make_error("http_err: " + sent.error().text());
    // A body that wasn't received properly counts as empty. With status 500 the message is then
    // "HTTP 500: " with nothing after it, and with a 2xx the deletion still counts as
    // acknowledged.
    const std::string body = sent->body_error == util::HttpBodyError::none ? util::utf8_lossy(sent->body) : std::string();
    if (!sent->is_2xx()) return make_error("HTTP " + std::to_string(sent->status) + ": " + body);
    // A 2xx body that is not JSON counts as a plain acknowledgement.
    auto parsed = transport::parse_clock_reply_json(body);
    // A 2xx alone isn't enough, since the JSON can still report a refusal. Its "error" text is
    // quoted when it is a string; otherwise "delete_failed" stands in.
    if (parsed && transport::reply_says_not_ok(*parsed)) {
        const auto err = parsed->find("error");
        const std::string why = err != parsed->end() && err->is_string() ? err->get<std::string>() : "delete_failed";
        return make_error("删除录音失败: " + why);
    }
    util::OrderedJson reply;
    reply["ok"] = true;
    reply["file_name"] = name;
    reply["detail"] = "已从设备删除录音 " + name;
    return reply;
}

}  // namespace vantrel::recorder_notes
