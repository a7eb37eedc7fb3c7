#pragma once
// The clock's "@@HIL" line protocol over USB: framing of every frame we
// send, parsing of every reply we accept, the request kinds (information,
// plain action, MCP action carried in Base64) and USB transactions.
//
// A transaction: lock_usb_transaction; one or more requests (each re-opens or
// re-probes the port); close_usb_serial_port; release. run_usb_transaction
// does exactly that around a piece of work.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/usb/serial_port.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {
struct ClockCommandResult;
}  // namespace vantrel::transport

namespace vantrel::transport::usb {

inline constexpr std::string_view kHilInfoFrame = "@@HIL:INFO@@\n";
inline constexpr std::string_view kHilShotFrame = "@@HIL:SHOT@@\n";
inline constexpr std::string_view kHilRebootFrame = "@@HIL:REBOOT@@\n";
inline constexpr std::string_view kHilRebootDownloadFrame = "@@HIL:REBOOT_DL@@\n";
inline constexpr std::string_view kHilInfoMarker = "@@HIL_INFO:";
inline constexpr std::string_view kHilAckMarker = "@@HIL_ACK:";
inline constexpr std::string_view kHilMcpAckMarker = "@@HIL:ACK=B64_MCP:";
inline constexpr std::string_view kHilErrMarker = "@@HIL_ERR:";
inline constexpr std::string_view kConfigJsonMarker = "@@CONFIG_JSON:";

// Reply waits of the index of actions, in milliseconds.
inline constexpr std::int64_t kHilInfoWaitMs = 600;
inline constexpr std::int64_t kHilSimActionWaitMs = 800;
inline constexpr std::int64_t kFrameAckWaitMs = 350;
// With a provisional acknowledgement held, this much silence ends the wait.
inline constexpr std::int64_t kConfigFollowupWaitMs = 90;

// Information query result: the port used and the clock's INFO value.
struct HilInfo {
    std::string port;
    util::Json info;
};

// Result of a plain action.
struct HilActionReply {
    std::string port;
    std::string payload;               // between prefix and closing "@@", untrimmed
    std::optional<util::Json> value;   // when the payload is a JSON object text
};

// Result of one MCP request.
struct UsbMcpReply {
    std::string port;
    util::Json reply;
};

// ---- Framing and reply parsing (pure) ----

// "@@HIL:ACTION:" + action text + "@@\n".
std::string hil_action_frame(std::string_view action_text);
// Compact JSON, members in byte order of their names, then Base64.
std::string encode_mcp_request(const util::Json& request);
// An INFO reply from its marker on: "malformed_hil_info" when shorter than
// 13 bytes or without the closing "@@"; "hil_info_json_err: <reader text>".
Result<util::Json> parse_hil_info_reply(std::string_view reply);
// A plain action's acknowledgement (from the prefix on).
HilActionReply parse_hil_action_reply(std::string_view reply, std::string_view prefix);
// The configuration of a "@@CONFIG_JSON:<base64>@@" line, if it holds one.
std::optional<util::Json> parse_config_json_line(std::string_view line);
// The reply value of an MCP acknowledgement line (either form), if it is
// one: the payload's JSON, the stand-in {"ok": true, "reply": payload} for a
// payload that is not JSON, or "usb_reply_json_err: <reader text>" for JSON
// the strict reader refuses (a member given twice).
std::optional<Result<util::Json>> parse_mcp_ack_line(std::string_view line, std::string_view action_text);
// The clock's text of a "@@HIL_ERR:<text>@@" line, if it is one.
std::optional<std::string> parse_hil_err_line(std::string_view line);
// The clock's own text of a "usb_hil_error:" rejection; none for any other
// error.
std::optional<std::string_view> clock_rejection_text(const Error& error);
// The reader's text of a "usb_reply_json_err: " malformed reply; none for any
// other error.
std::optional<std::string_view> malformed_reply_text(const Error& error);
// An object with "schema", "config" or "device_config".
bool is_configuration_reply(const util::Json& value);

// ---- Requests (call inside a transaction) ----

// Opens (or re-probes) the port and asks for INFO; the port stays open.
// Errors: those of the port, "Serial disconnected", "usb_info_timeout",
// "malformed_hil_info", "hil_info_json_err: ...".
Result<HilInfo> request_hil_info(const UsbLink& link, const usb::PreferredPort& preferred_port);

// One plain action; "usb_action_timeout:<action text>" without a reply.
Result<HilActionReply> send_hil_action(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                       std::string_view action_text, std::int64_t wait_ms);

// One MCP request on an open port whose slot the caller holds. With
// await_configuration, a plain acknowledgement is held until a
// configuration arrives or 90 ms pass in silence. Errors: read/write
// failures, "usb_hil_error:<clock text>", "usb_reply_json_err: <reader
// text>" (an acknowledgement whose JSON repeats a member), and
// "usb_action_timeout:B64_MCP:<Base64 request>" (for a request carrying the
// Wi-Fi password only "usb_action_timeout:<action name> (<n> bytes)").
Result<util::Json> run_hil_mcp_exchange(UsbSerialPort& port, const util::Json& request, std::int64_t wait_ms,
                                        bool await_configuration);

// Open, take the slot, run_hil_mcp_exchange.
Result<UsbMcpReply> usb_mcp_transaction(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                        const util::Json& request, std::int64_t wait_ms, bool await_configuration);

// ---- Whole transactions (blocking; run them on the blocking pool) ----

// Takes the transaction lock, runs `work`, closes the port, releases. A
// cancelled link gives usb_cancelled_error without running `work`.
template <class Work>
auto run_usb_transaction(const UsbLink& link, Work&& work) -> decltype(std::forward<Work>(work)()) {
    auto lock = lock_usb_transaction(link);
    if (!lock) return std::move(lock).error();
    // Closed even when the work throws, so the lock file never outlives it.
    struct Closer {
        const UsbLink& link;
        ~Closer() { close_usb_serial_port(link); }
    } closer{link};
    return std::forward<Work>(work)();
}

Result<UsbMcpReply> run_usb_mcp_blocking(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                         const util::Json& request, std::int64_t wait_ms);
Result<UsbMcpReply> usb_mcp_request_1600ms(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                           const util::Json& request);
Result<UsbMcpReply> usb_mcp_request_2500ms(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                           const util::Json& request);
// Writes a ready frame ("@@HIL:REBOOT@@\n", ...), waits 350 ms for any
// acknowledgement and reports success whether one came or not:
// {ok, "usb", "USB <label> 已执行", null}.
Result<ClockCommandResult> usb_send_frame_await_ack(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                                    std::string_view frame, std::string_view label);
Result<HilActionReply> usb_hil_sim_exchange(const UsbLink& link, const usb::PreferredPort& preferred_port,
                                            std::string_view action_text);

}  // namespace vantrel::transport::usb
