#pragma once
// The machine codes of the clock link's errors (Error::code()), for callers
// that branch on a condition. The message of each error is the clock link's
// own text ("usb_action_timeout:B64_MCP:eyJhY3Rpb24iOiJzdGF0dXMifQ=="); the code names only
// the condition.
#include <string_view>

namespace vantrel::transport::errc {

// --- USB
// No candidate port answered the probe.
inline constexpr std::string_view kNoUsbDevice = "no_active_usb_hil_device";
inline constexpr std::string_view kUsbInfoTimeout = "usb_info_timeout";
inline constexpr std::string_view kMalformedHilInfo = "malformed_hil_info";
inline constexpr std::string_view kHilInfoJson = "hil_info_json_err";
// No acknowledgement, configuration or rejection before the reply wait ended.
inline constexpr std::string_view kUsbActionTimeout = "usb_action_timeout";
// The clock rejected an MCP action with "@@HIL_ERR:"; the message is
// "usb_hil_error:" followed by the clock's own text.
inline constexpr std::string_view kUsbHilError = "usb_hil_error";
// An acknowledgement that is JSON text the strict reader refuses (a member
// given twice): a malformed reply of that exchange.
inline constexpr std::string_view kUsbReplyJson = "usb_reply_json_err";
// The link was cancelled because the application is quitting.
inline constexpr std::string_view kUsbCancelled = "usb_cancelled";
// The clock's answer to a staged speech step was not the one required.
inline constexpr std::string_view kUsbTtsRejected = "usb_tts_rejected";

// --- The clock HTTP client
// The clock answered with a status outside 2xx; 404, 405 and 501 have codes
// of their own (firmware without the endpoint).
inline constexpr std::string_view kHttpStatus = "http_status";
inline constexpr std::string_view kHttpNotFound = "http_not_found";
inline constexpr std::string_view kHttpMethodNotAllowed = "http_method_not_allowed";
inline constexpr std::string_view kHttpNotImplemented = "http_not_implemented";
// The clock answered 2xx with a body that could not be read as JSON.
inline constexpr std::string_view kHttpReplyNotJson = "json_err";
// No reply: connection, time-out or request building failed.
inline constexpr std::string_view kHttpUnreachable = "http_err";
// The base address could not be turned into a request target.
inline constexpr std::string_view kInvalidClockUrl = "invalid_clock_url";
inline constexpr std::string_view kMdnsUnresolved = "mdns_unresolved";

}  // namespace vantrel::transport::errc
