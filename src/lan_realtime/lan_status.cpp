/*
 * Does three separate jobs: it turns the status record into JSON through a member table, picks the
 * IPv4 address under which other devices can find this machine, and tests whether a TCP service
 * accepts connections. The address choice scores the interface list first, then asks the routing
 * table through a connected UDP socket, and ends at loopback, so it has an answer even without a
 * network. The probe splits its address into host and port, then resolves and connects as a
 * coroutine under a single deadline. Expected failures come back as values: an empty optional, a
 * score of -100, an error Status or false.
 */
#include "lan_realtime/lan_status.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <exception>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/lan_network.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/lan/mdns.hpp"
#include "util/exception_text.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors arrive as the first tuple element instead of being thrown, so the probe handles a failed
// resolve or connect as a plain value.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// Reads four decimal parts, each 0 to 255. from_chars takes no leading space or plus sign and each
// part must be consumed whole, so "10.0.0.x" and "10..0.1" give none.
std::optional<std::array<int, 4>> octets(std::string_view address) {
    std::array<int, 4> out{};
    std::size_t part = 0;
    while (part < 4) {
        auto dot = address.find('.');
        std::string_view piece = address.substr(0, dot);
        int v = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size() || v < 0 || v > 255)
            return std::nullopt;
        out[part++] = v;
        if (dot == std::string_view::npos) break;
        address.remove_prefix(dot + 1);
    }
    // A text that runs out of dots leaves the loop early: "10.0.1" stops with part at 3 and is
    // refused here.
    if (part != 4) return std::nullopt;
    return out;
}

bool unusable(const std::array<int, 4>& a) {
    return a[0] == 127 || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0) || (a[0] == 169 && a[1] == 254);
}

// The source address of a UDP socket connected to the route target.
std::optional<std::string> udp_route_address(const std::string& target) {
    auto colon = target.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    unsigned port = 0;
    const std::string port_text = target.substr(colon + 1);
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    // Refuses "53x", an empty port and 70000 before the value is narrowed to 16 bits below.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535) return std::nullopt;
    dest.sin_port = htons(static_cast<std::uint16_t>(port));
    // inet_pton takes numeric IPv4 only, so a host name gives none and no DNS lookup happens here.
    if (::inet_pton(AF_INET, target.substr(0, colon).c_str(), &dest.sin_addr) != 1) return std::nullopt;
    auto sock = transport::lan::bind_mdns_socket();
    if (!sock) return std::nullopt;
    // Connecting a UDP socket sends no packet; the kernel only fixes the peer and the route, and
    // with it the local address that getsockname reads next.
    if (::connect(sock->fd(), reinterpret_cast<const sockaddr*>(&dest), sizeof dest) != 0) return std::nullopt;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(sock->fd(), reinterpret_cast<sockaddr*>(&local), &len) != 0) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return std::nullopt;
    return std::string(text);
}

}  // namespace

namespace {

// Ties each JSON key to its field. A new field of the record needs a row here, at the same place
// as in the struct, to reach the JSON in the promised order.
constexpr auto kLanRealtimeStatusMembers = util::record_table<LanRealtimeStatus>(
    "LanRealtimeStatus", util::member("ok", &LanRealtimeStatus::ok),
    util::member("service", &LanRealtimeStatus::service), util::member("running", &LanRealtimeStatus::running),
    util::member("port", &LanRealtimeStatus::port), util::member("lan_ip", &LanRealtimeStatus::lan_ip),
    util::member("ws_url", &LanRealtimeStatus::ws_url), util::member("local_ws_url", &LanRealtimeStatus::local_ws_url),
    util::member("http_status_url", &LanRealtimeStatus::http_status_url),
    util::member("asr_endpoint_url", &LanRealtimeStatus::asr_endpoint_url),
    util::member("local_brain_target", &LanRealtimeStatus::local_brain_target),
    util::member("openclaw_detected", &LanRealtimeStatus::openclaw_detected),
    util::member("openclaw_endpoint", &LanRealtimeStatus::openclaw_endpoint),
    util::member("openclaw_gateway_online", &LanRealtimeStatus::openclaw_gateway_online),
    util::member("openclaw_cli_available", &LanRealtimeStatus::openclaw_cli_available),
    util::member("openclaw_token_configured", &LanRealtimeStatus::openclaw_token_configured),
    util::member("ollama_detected", &LanRealtimeStatus::ollama_detected),
    util::member("ollama_endpoint", &LanRealtimeStatus::ollama_endpoint),
    util::member("bind_error", &LanRealtimeStatus::bind_error));

}  // namespace

Status lan_realtime_status_json(const LanRealtimeStatus& s, std::string& out) {
    try {
        // The text is complete before it is appended, so when building it throws, out keeps what
        // it held and the caller gets an error Status.
        out += util::dump_json(util::write_members<util::OrderedJson>(s, kLanRealtimeStatusMembers));
        return {};
    } catch (...) {
        return make_error(util::exception_text(std::current_exception()));
    }
}

int score_lan_ipv4(std::string_view name, std::string_view address) {
    auto a = octets(address);
    if (!a || unusable(*a)) return -100;
    int score = 20;
    if ((*a)[0] == 10 || ((*a)[0] == 172 && (*a)[1] >= 16 && (*a)[1] <= 31) || ((*a)[0] == 192 && (*a)[1] == 168))
        score = 100;
    else if (((*a)[0] == 100 && (*a)[1] >= 64 && (*a)[1] <= 127) || ((*a)[0] == 198 && ((*a)[1] == 18 || (*a)[1] == 19)))
        score = 0;
    const auto starts = [name](std::string_view p) { return name.starts_with(p); };
    // Prefixes are case-sensitive and at most one group applies; a name in neither group, such as
    // "ppp0", leaves the score alone.
    if (starts("en") || starts("eth") || starts("wl")) {
        score += 50;
    } else if (starts("utun") || starts("tun") || starts("tap") || starts("docker") || starts("br-") ||
               starts("virbr") || starts("veth") || starts("lxc") || starts("tailscale")) {
        score -= 40;
    }
    if ((*a)[0] == 192 && (*a)[1] == 168) score += 10;
    return score;
}

std::string choose_lan_ipv4() {
    const auto settings = platform::lan_network_settings();
    if (auto list = platform::list_interface_addresses()) {
        std::optional<std::string> best;
        int best_score = 0;
        for (const auto& entry : *list) {
            if (!entry.up || entry.loopback) continue;
            // Unusable addresses have to be dropped before scoring: the first candidate is
            // accepted at any score, even a negative one, so -100 alone would not keep one out,
            // and the route fallback would be skipped.
            auto a = octets(entry.ipv4);
            if (!a || unusable(*a)) continue;
            const int score = score_lan_ipv4(entry.name, entry.ipv4);
            if (!best || score >= best_score) {
                best = entry.ipv4;
                best_score = score;
            }
        }
        if (best) return *best;
    }
    // Reached when the interface list cannot be read or holds no usable address.
    if (auto routed = udp_route_address(settings.udp_route_target)) {
        auto a = octets(*routed);
        if (a && (*a)[0] != 127 && !((*a)[0] == 0 && (*a)[1] == 0 && (*a)[2] == 0 && (*a)[3] == 0)) return *routed;
    }
    return "127.0.0.1";
}

std::optional<std::pair<std::string, std::string>> tcp_probe_target(std::string_view address) {
    std::string_view text = util::trim_unicode(address);
    // Noted before the prefixes are stripped, because it decides the default port further down.
    const bool https = text.starts_with("https://");
    while (text.starts_with("http://")) text.remove_prefix(7);
    while (text.starts_with("https://")) text.remove_prefix(8);
    std::string host_port(util::trim_unicode(text.substr(0, text.find('/'))));
    if (host_port.empty()) return std::nullopt;
    if (host_port.find(':') == std::string::npos) host_port += https ? ":443" : ":80";
    // The last colon separates the port, so "[::1]:8080" keeps the colons inside its brackets and
    // splits into "[::1]" and "8080".
    const auto colon = host_port.rfind(':');
    return std::pair{std::string(transport::lan::strip_brackets(host_port.substr(0, colon))), host_port.substr(colon + 1)};
}

// The address is taken by value because the coroutine can still be suspended after the caller's
// own string is gone.
asio::awaitable<bool> probe_tcp_endpoint(std::string address, std::chrono::milliseconds limit) {
    const auto target = tcp_probe_target(address);
    if (!target) co_return false;
    const std::string host = target->first;
    const std::string port = target->second;

    auto ex = co_await asio::this_coro::executor;
    asio::steady_timer timer(ex);
    // Set once and not renewed: with a limit of 2 s, a resolve that takes 1.5 s leaves 0.5 s for
    // the connect.
    timer.expires_after(limit);
    tcp::resolver resolver(ex);
    // The operator returns the first of the two to finish and cancels the other. Index 0 only says
    // that the resolver came before the deadline; whether it succeeded is in rec.
    auto resolved = co_await (resolver.async_resolve(host, port, use_nothrow) || timer.async_wait(use_nothrow));
    if (resolved.index() != 0) co_return false;
    auto [rec, endpoints] = std::get<0>(resolved);
    if (rec) co_return false;
    tcp::socket socket(ex);
    auto connected = co_await (asio::async_connect(socket, endpoints, use_nothrow) || timer.async_wait(use_nothrow));
    if (connected.index() != 0) co_return false;
    auto [cec, endpoint] = std::get<0>(connected);
    // The answer depends on the connect alone, so an error while closing is dropped.
    boost::system::error_code ignored;
    socket.close(ignored);
    co_return !cec;
}

}  // namespace vantrel::lan_realtime
