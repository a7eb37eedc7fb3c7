/*
 * Speaks the clock's text protocol, whose frames sit between "@@" marks, over one shared serial
 * port. The parsers touch no port and turn a line into a value, an error or nothing. The request
 * functions open the port, lock its slot, write a frame and pass what comes back to the parsers.
 * They do not take the transaction lock themselves, so they must run inside run_usb_transaction,
 * as the wrappers near the end do. The port is opened before the slot's mutex is taken, so each
 * request checks the slot again once it holds the mutex.
 */
#include "transport/usb/line_protocol.hpp"

#include <chrono>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/error_codes.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"

namespace vantrel::transport::usb {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Shared by mcp_reply_value, which builds the error, and malformed_reply_text, which recognises
// it.
constexpr std::string_view kMalformedReplyPrefix = "usb_reply_json_err: ";

// An MCP action name that stands for its request in an error text; kept short.
constexpr std::size_t kMaxActionNameInError = 64;

// Returned when the slot is empty under the mutex although the open succeeded, since it can be
// emptied between the two steps.
Error serial_disconnected() { return make_error("Serial disconnected"); }

// Text between `prefix` (found in `line`) and the last "@@" after it.
std::optional<std::string_view> framed_body(std::string_view line, std::string_view prefix) {
    auto at = line.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    const std::size_t start = at + prefix.size();
    // Searching from the end keeps a body that itself contains "@@": "@@HIL_ERR:a@@b@@" gives
    // "a@@b".
    auto end = line.rfind("@@");
    // Without closing marks, rfind lands on the prefix's own "@@". For "@@HIL_ERR:bad", `end` is 0
    // and `start` is 10, so the line is refused and the subtraction below cannot wrap.
    if (end == std::string_view::npos || end < start) return std::nullopt;
    return line.substr(start, end - start);
}

// The reply value of an acknowledgement payload. Text that is not JSON gets
// the stand-in {"ok": true, "reply": text}; JSON that the strict reader
// refuses (a member given twice) is a malformed reply, never the stand-in,
// or a refusal with a repeated member would read as success.
Result<util::Json> mcp_reply_value(std::string_view payload) {
    if (payload.starts_with("{")) {
        auto v = parse_clock_reply_json(payload);
        if (v) return std::move(*v);
        if (util::Json::accept(payload))
            return make_error(errc::kUsbReplyJson, std::string(kMalformedReplyPrefix) + v.error().text());
    }
    return util::Json{{"ok", true}, {"reply", std::string(payload)}};
}

// "usb_action_timeout:" and the whole action text ("B64_MCP:" and the
// Base64 request). A request carrying the Wi-Fi password gives only its
// action name and size, so the password never sits in an error text.
std::string mcp_timeout_text(const util::Json& request, std::string_view action_text, std::size_t request_bytes) {
    if (!request.is_object() || !request.contains("wifi_pass"))
        return "usb_action_timeout:" + std::string(action_text);
    std::string name;
    auto it = request.find("action");
    if (it != request.end() && it->is_string()) name = it->get<std::string>();
    // The cut counts bytes and can split a character: 22 three-byte characters are 66 bytes, and
    // 64 leaves 21 whole ones and a stray byte. utf8_lossy below deals with that remainder.
    if (name.size() > kMaxActionNameInError) name.resize(kMaxActionNameInError);
    // The size is that of the Base64 text, not the JSON: a 90-byte request shows as 120 bytes.
    return "usb_action_timeout:" + util::utf8_lossy(name) + " (" + std::to_string(request_bytes) + " bytes)";
}

}  // namespace

std::string hil_action_frame(std::string_view action_text) {
    std::string frame = "@@HIL:ACTION:";
    frame += action_text;
    frame += "@@\n";
    return frame;
}

std::string encode_mcp_request(const util::Json& request) {
    // nlohmann::json keeps object members sorted by byte order of the names.
    return util::base64_encode(util::dump_json(request));
}

Result<util::Json> parse_hil_info_reply(std::string_view reply) {
    // The length test comes first so that the subtraction below cannot wrap. A reply of exactly
    // marker and closing marks passes and gives the reader an empty body.
    if (reply.size() < kHilInfoMarker.size() + 2 || !reply.ends_with("@@") || !reply.starts_with(kHilInfoMarker))
        return make_error(errc::kMalformedHilInfo, "malformed_hil_info");
    auto body = reply.substr(kHilInfoMarker.size(), reply.size() - kHilInfoMarker.size() - 2);
    auto value = parse_clock_reply_json(body);
    if (!value) return make_error(errc::kHilInfoJson, "hil_info_json_err: " + value.error().text());
    return std::move(*value);
}

// Has no error result: a reply without the prefix or the closing marks gives an empty payload, and
// JSON that the reader refuses leaves `value` unset beside the raw text. `port` is left for
// send_hil_action to fill.
HilActionReply parse_hil_action_reply(std::string_view reply, std::string_view prefix) {
    HilActionReply out;
    if (reply.size() >= prefix.size() + 2 && reply.starts_with(prefix) && reply.ends_with("@@"))
        out.payload = std::string(reply.substr(prefix.size(), reply.size() - prefix.size() - 2));
    if (!out.payload.empty() && out.payload.front() == '{') {
        if (auto v = parse_clock_reply_json(out.payload)) out.value = std::move(*v);
    }
    return out;
}

// A line that fails at any step gives none instead of an error, so run_hil_mcp_exchange can go on
// to test it as an acknowledgement or a rejection.
std::optional<util::Json> parse_config_json_line(std::string_view line) {
    auto body = framed_body(line, kConfigJsonMarker);
    if (!body) return std::nullopt;
    auto text = util::trim_unicode(*body);
    if (text.empty()) return std::nullopt;
    auto bytes = util::base64_decode(text);
    if (!bytes) return std::nullopt;
    auto value = parse_clock_reply_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value) return std::nullopt;
    return std::move(*value);
}

// The two layers differ in meaning: no value means the line is not an acknowledgement, while an
// error inside means it is one but its JSON was refused.
std::optional<Result<util::Json>> parse_mcp_ack_line(std::string_view line, std::string_view action_text) {
    std::string own_prefix(kHilAckMarker);
    own_prefix += action_text;
    own_prefix += ':';
    // The first form repeats the whole action text and so belongs to this request. The second
    // names no request and matches whichever one is under way.
    for (std::string_view prefix : {std::string_view(own_prefix), kHilMcpAckMarker}) {
        if (auto body = framed_body(line, prefix)) return mcp_reply_value(util::trim_unicode(*body));
    }
    return std::nullopt;
}

std::optional<std::string> parse_hil_err_line(std::string_view line) {
    auto body = framed_body(line, kHilErrMarker);
    if (!body) return std::nullopt;
    return std::string(*body);
}

namespace {

// The text after `prefix` in an error of `code` built as prefix + text.
std::optional<std::string_view> text_after(const Error& error, std::string_view code, std::string_view prefix) {
    // The returned view points into the error's text, so the error must outlive it.
    const std::string_view message = error.text();
    if (error.code() != code || !message.starts_with(prefix)) return std::nullopt;
    return message.substr(prefix.size());
}

}  // namespace

// The prefix must stay the same as the one run_hil_mcp_exchange puts before the clock's text, or
// rejections are no longer recognised.
std::optional<std::string_view> clock_rejection_text(const Error& error) {
    return text_after(error, errc::kUsbHilError, "usb_hil_error:");
}

std::optional<std::string_view> malformed_reply_text(const Error& error) {
    return text_after(error, errc::kUsbReplyJson, kMalformedReplyPrefix);
}

// Only the presence of a member counts, not its value: {"config": null} passes.
bool is_configuration_reply(const util::Json& value) {
    return value.is_object() &&
           (value.contains("schema") || value.contains("config") || value.contains("device_config"));
}

Result<HilInfo> request_hil_info(const UsbLink& link, const usb::PreferredPort& preferred_port) {
    VANTREL_TRY(std::string path, open_usb_serial_port(link, preferred_port));
    std::lock_guard lock(link.serial_port->mutex);
    auto& slot = link.serial_port->port;
    if (!slot) return serial_disconnected();
    // Drop input left from earlier traffic, so that an old reply is not taken as the answer to
    // this frame.
    discard_serial_input(*slot);
    VANTREL_TRY_STATUS(write_serial_all(*slot, kHilInfoFrame));
    VANTREL_TRY(auto reply, read_serial_until(*slot, kHilInfoMarker, milliseconds(kHilInfoWaitMs)));
    if (!reply) {
        // Silence empties the slot as well, so the next request has to open the port anew. A
        // malformed reply below leaves the port open.
        close_serial_port_record(*slot);
        slot.reset();
        return make_error(errc::kUsbInfoTimeout, "usb_info_timeout");
    }
    VANTREL_TRY(util::Json info, parse_hil_info_reply(*reply));
    return HilInfo{std::move(path), std::move(info)};
}

Result<HilActionReply> send_hil_action(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                       std::string_view action_text, std::int64_t wait_ms) {
    VANTREL_TRY(std::string path, open_usb_serial_port(link, preferred_port));
    std::lock_guard lock(link.serial_port->mutex);
    auto& slot = link.serial_port->port;
    if (!slot) return serial_disconnected();
    discard_serial_input(*slot);
    VANTREL_TRY_STATUS(write_serial_all(*slot, hil_action_frame(action_text)));
    // The prefix includes the action text, so that another action's acknowledgement does not
    // match: "ping" waits for "@@HIL_ACK:ping:".
    std::string prefix(kHilAckMarker);
    prefix += action_text;
    prefix += ':';
    VANTREL_TRY(auto reply, read_serial_until(*slot, prefix, milliseconds(wait_ms)));
    // Unlike the INFO request, a time-out here leaves the slot as it is.
    if (!reply) return make_error(errc::kUsbActionTimeout, "usb_action_timeout:" + std::string(action_text));
    HilActionReply out = parse_hil_action_reply(*reply, prefix);
    out.port = std::move(path);
    return out;
}

// Reads line by line until a configuration, an acknowledgement, a rejection or the end of the
// wait; lines of any other kind are skipped. The caller must hold the slot's mutex throughout,
// since the exchange writes and then reads several times.
Result<util::Json> run_hil_mcp_exchange(UsbSerialPort& port, const util::Json& request, std::int64_t wait_ms,
                                        bool await_configuration) {
    const std::string encoded = encode_mcp_request(request);
    const std::string action_text = "B64_MCP:" + encoded;
    discard_serial_input(port);
    VANTREL_TRY_STATUS(write_serial_all(port, hil_action_frame(action_text)));

    // One fixed deadline covers all reads, so a clock that keeps sending unrelated lines cannot
    // prolong the wait. It starts after the write, whose time is not counted.
    const auto deadline = Clock::now() + milliseconds(wait_ms);
    std::optional<util::Json> provisional;
    // An acknowledgement already held turns a time-out into success; only a wait with nothing held
    // is an error.
    auto timed_out = [&]() -> Result<util::Json> {
        if (provisional) return std::move(*provisional);
        return make_error(errc::kUsbActionTimeout, mcp_timeout_text(request, action_text, encoded.size()));
    };
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) return timed_out();
        auto wait = std::chrono::duration_cast<milliseconds>(deadline - now);
        // With a 1600 ms wait and an acknowledgement at 1000 ms, the next read waits 90 ms, not
        // 600. At 1550 ms only the remaining 50 ms are left. An unrelated line starts the 90 ms
        // again, still within the deadline.
        if (provisional) wait = std::min(wait, milliseconds(kConfigFollowupWaitMs));
        VANTREL_TRY(auto line, read_serial_line(port, wait));
        if (!line) return timed_out();
        // A configuration line ends the exchange even when await_configuration is false.
        if (auto config = parse_config_json_line(*line)) return std::move(*config);
        if (auto ack = parse_mcp_ack_line(*line, action_text)) {
            // A malformed acknowledgement ends the exchange with its error, even if an earlier one
            // is held.
            VANTREL_TRY(util::Json reply, std::move(*ack));
            if (!await_configuration || is_configuration_reply(reply)) return reply;
            // A later plain acknowledgement replaces the one held before.
            provisional = std::move(reply);
            continue;
        }
        // A rejection also wins over a held acknowledgement, which is then discarded.
        if (auto err = parse_hil_err_line(*line)) return make_error(errc::kUsbHilError, "usb_hil_error:" + *err);
    }
}

Result<UsbMcpReply> usb_mcp_transaction(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                        const util::Json& request, std::int64_t wait_ms, bool await_configuration) {
    VANTREL_TRY(std::string path, open_usb_serial_port(link, preferred_port));
    // Held for the whole exchange, so that no other user of the slot can read this request's reply
    // lines.
    std::lock_guard lock(link.serial_port->mutex);
    auto& slot = link.serial_port->port;
    if (!slot) return serial_disconnected();
    VANTREL_TRY(util::Json reply, run_hil_mcp_exchange(*slot, request, wait_ms, await_configuration));
    return UsbMcpReply{std::move(path), std::move(reply)};
}

Result<UsbMcpReply> run_usb_mcp_blocking(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                         const util::Json& request, std::int64_t wait_ms) {
    // Passing false makes the first valid acknowledgement the answer.
    return run_usb_transaction(link, [&] { return usb_mcp_transaction(link, preferred_port, request, wait_ms, false); });
}

// The one wrapper of these three that waits for a configuration; a bare acknowledgement is
// returned only if none follows.
Result<UsbMcpReply> usb_mcp_request_1600ms(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                           const util::Json& request) {
    return run_usb_transaction(link, [&] { return usb_mcp_transaction(link, preferred_port, request, 1600, true); });
}

Result<UsbMcpReply> usb_mcp_request_2500ms(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                           const util::Json& request) {
    return run_usb_transaction(link, [&] { return usb_mcp_transaction(link, preferred_port, request, 2500, false); });
}

// Fails only when the lock, the open, the slot check or the write fails. Old input is not
// discarded first, because the reply is never examined.
Result<ClockCommandResult> usb_send_frame_await_ack(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                                    std::string_view frame, std::string_view label) {
    return run_usb_transaction(link, [&]() -> Result<ClockCommandResult> {
        VANTREL_TRY_STATUS(open_usb_serial_port(link, preferred_port));
        std::lock_guard lock(link.serial_port->mutex);
        auto& slot = link.serial_port->port;
        if (!slot) return serial_disconnected();
        VANTREL_TRY_STATUS(write_serial_all(*slot, frame));
        // A restarting clock may never answer; that is still success.
        (void)read_serial_until(*slot, kHilAckMarker, milliseconds(kFrameAckWaitMs));
        ClockCommandResult result;
        result.ok = true;
        result.via = "usb";
        result.detail = "USB " + std::string(label) + " 已执行";
        return result;
    });
}

// In contrast to usb_send_frame_await_ack, silence is an error here, as the caller needs the
// reply's payload.
Result<HilActionReply> usb_hil_sim_exchange(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                            std::string_view action_text) {
    return run_usb_transaction(link,
                               [&] { return send_hil_action(link, preferred_port, action_text, kHilSimActionWaitMs); });
}

}  // namespace vantrel::transport::usb
