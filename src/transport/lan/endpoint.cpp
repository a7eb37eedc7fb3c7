#include "transport/lan/endpoint.hpp"

#include "transport/clock_link.hpp"
#include "settings/defaults.hpp"
#include "transport/lan/mdns.hpp"
#include "util/text.hpp"

namespace vantrel::transport::lan {
namespace {

bool is_placeholder_host(std::string_view host) { return host == "0.0.0.0" || host == "192.168.4.1"; }

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string strip_brackets(std::string host) {
    while (!host.empty() && host.front() == '[') host.erase(0, 1);
    while (!host.empty() && host.back() == ']') host.pop_back();
    return host;
}

// "a.b.c.d", "a.b.c.d:port", "[v6]" or "[v6]:port" split into address and port.
bool split_reported_address(std::string_view text, std::string& address, std::string& port) {
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos) return false;
        address = std::string(text.substr(1, close - 1));
        std::string_view rest = text.substr(close + 1);
        if (rest.empty()) return true;
        if (rest.front() != ':') return false;
        port = std::string(rest.substr(1));
        return true;
    }
    auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        return false;  // IPv6 needs brackets to be joined with "http://"
    }
    address = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) port = std::string(text.substr(colon + 1));
    return true;
}

bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned v = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    return v >= 1 && v <= 65535;
}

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

std::vector<std::string> clock_base_url_candidates(const ClockLinkContext& ctx, std::string_view configured,
                                                   std::string_view transport_mode) {
    std::vector<std::string> out{normalize_clock_url(configured)};
    if (!util::equals_ignore_ascii_case(util::trim_unicode(transport_mode), "auto")) return out;
    std::string host;
    {
        std::lock_guard lock(ctx.lan_endpoint->mutex);
        if (ctx.lan_endpoint->host) host = *ctx.lan_endpoint->host;
    }
    host = std::string(util::trim_unicode(host));
    if (host.empty() || is_placeholder_host(host)) return out;
    std::string second = "http://" + host;
    if (second != out.front()) out.push_back(std::move(second));
    return out;
}

Result<ResolvedEndpoint> resolve_clock_endpoint(const ClockLinkContext& ctx, std::string_view base,
                                                std::string_view path) {
    const std::string normalized = normalize_clock_url(base);
    auto parsed = ClockUrl::parse(normalized + std::string(path));
    if (!parsed) return make_error("Invalid clock URL " + normalized + ": " + parsed.error().text());
    ClockUrl url = std::move(parsed).value();
    if (url.host.empty()) return make_error("Clock URL missing host");

    const std::string host = strip_brackets(url.host);
    if (is_ip_literal(host)) return ResolvedEndpoint{url.serialize(), std::nullopt, std::nullopt};

    if (util::equals_ignore_ascii_case(host, "localhost")) {
        url.host = "127.0.0.1";
        return ResolvedEndpoint{url.serialize(), std::string("localhost"), std::nullopt};
    }

    const std::string key = util::ascii_lower(host);
    if (!ends_with(key, ".local")) return ResolvedEndpoint{url.serialize(), std::nullopt, std::nullopt};

    auto address = lookup_mdns(*ctx.mdns_cache, key);
    if (!address) return make_error("mdns_unresolved");
    const std::string ip = ipv4_text(*address);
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

ClockHttpResult try_clock_http_candidates(const ClockLinkContext& ctx, std::string_view configured,
                                          std::string_view transport_mode, std::string_view path,
                                          const util::Json& body, std::int64_t timeout_ms) {
    ClockHttpError last{std::nullopt, "http_unreachable"};
    for (const std::string& candidate : clock_base_url_candidates(ctx, configured, transport_mode)) {
        ClockHttpResult r = post_clock_json(ctx, candidate, path, body, timeout_ms);
        if (r) return r;
        last = r.error();
    }
    return last;
}

bool usable_clock_lan_ip(std::string_view address, bool is_ap) {
    const std::string_view a = util::trim_unicode(address);
    if (is_ap || a.empty() || is_placeholder_host(a)) return false;
    std::string ip, port;
    if (!split_reported_address(a, ip, port)) return false;
    if (!port.empty() && !valid_port(port)) return false;
    if (is_placeholder_host(ip)) return false;
    return is_lan_ip_literal(ip, LanAddressPolicy{.allow_loopback = true});
}

void remember_clock_lan_host(const ClockLinkContext& ctx, std::string_view host, bool is_ap) {
    const std::string_view trimmed = util::trim_unicode(host);
    if (!usable_clock_lan_ip(trimmed, is_ap)) return;
    std::lock_guard lock(ctx.lan_endpoint->mutex);
    ctx.lan_endpoint->host = std::string(trimmed);
}

}  // namespace vantrel::transport::lan
