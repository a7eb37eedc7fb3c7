#pragma once
// From the configured clock address to something a request can use: the base
// address, the ordered address candidates, and per request the final URL with
// an optional Host value (".local" names resolved by our own mDNS query,
// "localhost" mapped to 127.0.0.1).
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {
struct ClockRoute;
}  // namespace vantrel::transport

namespace vantrel::transport::lan {

struct LanLink;

// The remembered clock host (the Wi-Fi address it last reported) and the
// pairing challenge text of the sealed link. Locked for one read or store.
struct LanEndpoint {
    std::mutex mutex;
    std::optional<std::string> host;
    std::string challenge;
};

struct ResolvedEndpoint {
    std::string url;
    std::optional<std::string> host_header;
    // For https to a ".local" name: the URL keeps the name (so TLS checks it)
    // and libcurl is told the address, "name:port:address".
    std::optional<std::string> curl_resolve;
};

// Trimmed, "http://" added when no scheme is given, trailing "/" removed; the
// default clock address for a blank text.
std::string normalize_clock_url(std::string_view text);

// A clock address normalised (normalize_clock_url) once, when it is made: the
// route's address and every address candidate.
class ClockBaseUrl {
public:
    ClockBaseUrl() : ClockBaseUrl(std::string_view()) {}
    ClockBaseUrl(std::string_view text) : url_(normalize_clock_url(text)) {}  // NOLINT: every text converts
    ClockBaseUrl(const std::string& text) : ClockBaseUrl(std::string_view(text)) {}
    ClockBaseUrl(const char* text) : ClockBaseUrl(std::string_view(text)) {}

    const std::string& text() const { return url_; }
    operator std::string_view() const { return url_; }
    bool operator==(const ClockBaseUrl&) const = default;

private:
    std::string url_;
};

// The route's clock address, then in mode automatic the remembered clock host
// when it is usable and different. Never empty.
std::vector<ClockBaseUrl> clock_base_url_candidates(const LanLink& ctx, const ClockRoute& route);

// Errors: "Invalid clock URL <base>: <reason>", "Clock URL missing host",
// "mdns_unresolved". Blocks up to the mDNS wait for an uncached name.
Result<ResolvedEndpoint> resolve_clock_endpoint(const LanLink& ctx, const ClockBaseUrl& base,
                                                std::string_view path);

// POSTs the JSON body to each candidate until one gives a value; otherwise
// the last candidate's error.
Result<util::Json> try_clock_http_candidates(const LanLink& ctx, const ClockRoute& route,
                                             std::string_view path, const util::Json& body,
                                             std::int64_t timeout_ms);

// Stores the reported address as the remembered host when it is usable
// (usable_clock_lan_ip).
void remember_clock_lan_host(const LanLink& ctx, std::string_view host, bool is_ap);

}  // namespace vantrel::transport::lan
