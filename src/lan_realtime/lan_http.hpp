#pragma once
// The request layer of the LAN realtime server, written by hand: one request
// head per connection, its headers, the CORS block every reply carries, the
// reply heads, the WebSocket handshake answer, query values and the WAV in a
// transcription body. No I/O here; lan_server drives it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::lan_realtime {

inline constexpr std::size_t kLanReadChunk = 2048;
// A head not ended within this many bytes closes the connection.
inline constexpr std::size_t kLanHeadLimit = 32768;
inline constexpr std::uint64_t kLanAsrMaxBody = 4u << 20;
inline constexpr std::size_t kWavHeaderBytes = 44;
// Pages from these hosts get their origin echoed.
inline constexpr std::string_view kMakerCloudDomain = "vantrel.com";
inline constexpr std::string_view kWebViewOriginScheme = "vantrel://";  // the window's pages: vantrel://localhost

struct LanRequest {
    std::string method;  // ASCII upper-cased
    std::string target;
    std::string path;
    std::string query;
    std::map<std::string, std::string> headers;  // lower-cased names, trimmed values; the last one wins

    std::optional<std::string> header(std::string_view name) const;
};

// Offset of the first CR LF CR LF in the buffer.
std::optional<std::size_t> find_head_end(std::string_view buffer);
// The head (the bytes before CR LF CR LF) as a request; none when it has no line.
std::optional<LanRequest> parse_lan_request_head(std::string_view head);

// The "upgrade" header names WebSocket (any case).
bool is_websocket_upgrade(const std::optional<std::string>& value);
// Decimal digits after at most one "+"; none for anything else or overflow.
std::optional<std::uint64_t> parse_content_length(const std::optional<std::string>& value);
// The value of `key` in a query: "+" and every %XX decoded (a malformed
// escape stays as written), then read as UTF-8 with invalid bytes replaced.
// Empty when the key is absent.
std::string percent_decode(std::string_view query, std::string_view key);

// The Host header names this server in a form a rebinding page cannot use:
// an IP literal (IPv6 in brackets), "localhost" or one of `names`, compared
// without case, each with or without a port. A request without Host passes:
// browsers always send one, so it comes from no page.
bool is_allowed_lan_host(const std::optional<std::string>& host, const std::vector<std::string>& names);

// What a reply says to the page that sent the request.
enum class OriginKind { none, allowed, foreign };
struct AllowOrigin {
    OriginKind kind = OriginKind::none;
    std::string value;  // "*" (none), or the origin as received (allowed); empty when foreign

    bool operator==(const AllowOrigin&) const = default;
};
// No Origin (or a blank one): "*". An allow-listed host (the maker's cloud,
// the window's own pages, localhost, ".local", private IPv4 literals): echoed.
// Anything else, and any origin holding a control character, is foreign.
AllowOrigin lan_allow_origin(const std::optional<std::string>& origin);
bool is_allowed_origin(std::string_view origin);

// The CORS lines, each ending CR LF: all five with an allow-origin value;
// a foreign origin gets neither the Allow-Origin nor the Private-Network line.
std::string cors_block(const AllowOrigin& origin);
std::string_view lan_status_line(int status);
// A whole JSON reply: head (status line, CORS, type, length, close) and body.
std::string lan_json_reply(int status, const AllowOrigin& origin, std::string_view body);
std::string lan_options_reply(const AllowOrigin& origin);
// Base64 of SHA-1 of the trimmed key and the WebSocket GUID.
std::string websocket_accept_value(std::string_view key);
// The 101 head (ends with its empty line).
std::string websocket_accept_reply(std::string_view key, const AllowOrigin& origin);

// The WAV inside a transcription body (bare or in a multipart form): from the
// first "RIFF"...."WAVE" to its RIFF size, or to the end of the body when that
// size points past it or leaves no room for a header. None when the body has
// none or is shorter than a WAV header.
std::optional<std::string_view> find_wav_payload(std::string_view body);

}  // namespace vantrel::lan_realtime
