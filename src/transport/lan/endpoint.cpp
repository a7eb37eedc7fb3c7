/*
 * Turns a route's clock address into URLs for requests. Each address passes through normalization
 * when a ClockBaseUrl is built. The candidate step then puts the route's own address first and may
 * add the remembered host, and the request step posts to them in that order. Resolution is
 * separate: it joins base and path, then decides between leaving the host, mapping it to loopback
 * or asking mDNS. The remembered host lives in ctx.lan_endpoint and is read and written under its
 * mutex.
 */
#include "transport/lan/endpoint.hpp"

#include "settings/defaults.hpp"
#include "transport/lan/lan_link.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/clock_url.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/mdns.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

bool is_placeholder_host(std::string_view host) { return host == "0.0.0.0" || host == "192.168.4.1"; }

}  // namespace

std::string normalize_clock_url(std::string_view text) {
    std::string t(util::trim_unicode(text));
    if (t.empty()) {
        t = std::string(settings::kDefaultClockUrl);
    } else if (!(t.rfind("http://", 0) == 0 || t.rfind("https://", 0) == 0)) {
        t = "http://" + t;
    }
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

std::vector<ClockBaseUrl> clock_base_url_candidates(const LanLink& ctx, const ClockRoute& route) {
    std::vector<ClockBaseUrl> out{route.clock_url};
    if (route.mode != TransportMode::automatic) return out;
    std::string host;
    {
        // Copies the host out under the lock, so trimming and URL building run without it.
        std::lock_guard lock(ctx.lan_endpoint->mutex);
        if (ctx.lan_endpoint->host) host = *ctx.lan_endpoint->host;
    }
    host = std::string(util::trim_unicode(host));
    if (host.empty() || is_placeholder_host(host)) return out;
    ClockBaseUrl second("http://" + host);
    if (second != out.front()) out.push_back(std::move(second));
    return out;
}

Result<ResolvedEndpoint> resolve_clock_endpoint(const LanLink& ctx, const ClockBaseUrl& base,
                                                std::string_view path) {
    const std::string& normalized = base.text();
    auto parsed = ClockUrl::parse(normalized + std::string(path));
    if (!parsed)
        return make_error(errc::kInvalidClockUrl, "Invalid clock URL " + normalized + ": " + parsed.error().text());
    ClockUrl url = std::move(parsed).value();
    if (url.host.empty()) return make_error(errc::kInvalidClockUrl, "Clock URL missing host");

    // The literal check wants no brackets, while url.host keeps them for serialize().
    const std::string host(strip_brackets(url.host));
    if (is_ip_literal(host)) return ResolvedEndpoint{url.serialize(), std::nullopt, std::nullopt};

    if (util::equals_ignore_ascii_case(host, "localhost")) {
        url.host = "127.0.0.1";
        return ResolvedEndpoint{url.serialize(), std::string("localhost"), std::nullopt};
    }

    const std::string key = util::ascii_lower(host);
    if (!key.ends_with(".local")) return ResolvedEndpoint{url.serialize(), std::nullopt, std::nullopt};

    auto address = lookup_mdns(*ctx.mdns_cache, key);
    if (!address) return make_error(errc::kMdnsUnresolved, "mdns_unresolved");
    const std::string ip = ipv4_text(*address);
    // The name the caller asked for, with its explicit port, such as "clock.local:8080"; it
    // survives as the Host value when the URL carries the address instead.
    const std::string host_value = url.port ? host + ":" + *url.port : host;
    if (url.scheme == "https") {
        // TLS must check the name, so the URL keeps it and libcurl gets the
        // address on the side.
        const std::string port = url.port.value_or("443");
        return ResolvedEndpoint{url.serialize(), host_value, host + ":" + port + ":" + ip};
    }
    url.host = ip;
    return ResolvedEndpoint{url.serialize(), host_value, std::nullopt};
}

Result<util::Json> try_clock_http_candidates(const LanLink& ctx, const ClockRoute& route,
                                             std::string_view path, const util::Json& body,
                                             std::int64_t timeout_ms) {
    // The candidate list always holds the route's address, so a candidate's own error replaces
    // this value before the final return.
    Error last(errc::kHttpUnreachable, "http_unreachable");
    for (const ClockBaseUrl& candidate : clock_base_url_candidates(ctx, route)) {
        // Each candidate is given the full timeout_ms, not a share of it.
        auto r = post_clock_json(ctx, candidate, path, body, timeout_ms);
        if (r) return r;
        last = std::move(r).error();
    }
    return last;
}

void remember_clock_lan_host(const LanLink& ctx, std::string_view host, bool is_ap) {
    const std::string_view trimmed = util::trim_unicode(host);
    if (!usable_clock_lan_ip(trimmed, is_ap)) return;
    std::lock_guard lock(ctx.lan_endpoint->mutex);
    ctx.lan_endpoint->host = std::string(trimmed);
}

}  // namespace vantrel::transport::lan
