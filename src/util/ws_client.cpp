#include "util/ws_client.hpp"

#include <optional>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace vantrel::util {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct WsUrl {
    bool tls = false;
    std::string host;       // without brackets
    std::string port;       // decimal
    std::string host_header;
    std::string target;     // path and query
};

bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::optional<WsUrl> parse_ws_url(std::string_view url) {
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    const auto colon = url.find("://");
    if (colon == std::string_view::npos) return std::nullopt;
    WsUrl out;
    const std::string_view scheme = url.substr(0, colon);
    if (ascii_ieq(scheme, "wss")) out.tls = true;
    else if (!ascii_ieq(scheme, "ws")) return std::nullopt;
    std::string_view rest = url.substr(colon + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (tail.find('#') != std::string_view::npos) return std::nullopt;
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else {
        // A bare IPv6 address needs its brackets.
        if (authority.find(':') != authority.rfind(':')) return std::nullopt;
        const auto c = authority.rfind(':');
        if (c != std::string_view::npos) {
            host = authority.substr(0, c);
            port = authority.substr(c + 1);
        }
    }
    if (host.empty()) return std::nullopt;
    const bool port_given = authority.find(':', authority.front() == '[' ? authority.find(']') : 0) !=
                            std::string_view::npos;
    if (port_given) {
        if (port.empty() || port.size() > 5 || port.front() == '0') return std::nullopt;
        unsigned value = 0;
        for (const char c : port) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value == 0 || value > 65535) return std::nullopt;
        out.port = std::string(port);
    } else {
        out.port = out.tls ? "443" : "80";
    }
    out.host = std::string(host);
    out.host_header = std::string(authority);
    out.target = tail.empty() ? "/" : std::string(tail);
    if (out.target.front() == '?') out.target.insert(0, "/");
    return out;
}

bool is_end_of_stream(const beast::error_code& ec) {
    return ec == websocket::error::closed || ec == asio::error::eof || ec == beast::http::error::end_of_stream ||
           ec == ssl::error::stream_truncated || ec == asio::error::connection_reset;
}

std::string error_text(const beast::error_code& ec) {
    std::string text = ec.message();
    return text.empty() ? std::string("WebSocket error") : text;
}

}  // namespace

struct WsClient::Impl {
    using PlainWs = websocket::stream<beast::tcp_stream>;
    using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // Declared first so the streams go before it.
    asio::io_context ioc{1};
    std::optional<ssl::context> tls_ctx;
    std::unique_ptr<PlainWs> plain;
    std::unique_ptr<TlsWs> tls;
    bool open = false;

    ~Impl() { close_socket(); }

    template <class F>
    decltype(auto) with_ws(F&& fn) {
        if (tls) return fn(*tls);
        return fn(*plain);
    }

    tcp::socket& socket() {
        if (tls) return beast::get_lowest_layer(*tls).socket();
        return beast::get_lowest_layer(*plain).socket();
    }

    void close_socket() {
        if (!plain && !tls) return;
        beast::error_code ec;
        socket().shutdown(tcp::socket::shutdown_both, ec);
        socket().close(ec);
        open = false;
    }

    // Runs handlers until `done` or `until`. When time runs out the socket
    // is closed and the aborted handlers are run before returning, because
    // they refer to the caller's frame.
    bool run_until(const bool& done, Clock::time_point until, tcp::resolver* resolver = nullptr) {
        ioc.restart();
        while (!done) {
            if (ioc.run_one_until(until) == 0) break;
        }
        if (done) return true;
        if (resolver) resolver->cancel();
        close_socket();
        ioc.restart();
        ioc.run();
        return false;
    }
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::connect(std::string_view url, const WsClientOptions& options,
                                                    Deadline until) {
    const auto parsed = parse_ws_url(url);
    if (!parsed) return make_error(kWsAddressCode, "Invalid WebSocket address");
    for (const auto& h : options.headers)
        if (h.name.empty() || !http_header_text_ok(h.name) || !http_header_text_ok(h.value))
            return make_error(kWsAddressCode, "Invalid WebSocket header");

    auto impl = std::make_unique<Impl>();
    beast::error_code literal_ec;
    (void)asio::ip::make_address(parsed->host, literal_ec);
    const bool is_literal = !literal_ec;
    beast::error_code ec;
    if (parsed->tls) {
        impl->tls_ctx.emplace(ssl::context::tls_client);
        auto& ctx = *impl->tls_ctx;
        ctx.set_verify_mode(ssl::verify_peer);
        if (options.ca_file.empty()) ctx.set_default_verify_paths(ec);
        else ctx.load_verify_file(options.ca_file, ec);
        if (ec) return make_error(kWsConnectCode, "TLS trust store unavailable: " + error_text(ec));
        impl->tls = std::make_unique<Impl::TlsWs>(impl->ioc, ctx);
        SSL* handle = impl->tls->next_layer().native_handle();
        if (is_literal) {
            X509_VERIFY_PARAM* param = SSL_get0_param(handle);
            if (X509_VERIFY_PARAM_set1_ip_asc(param, parsed->host.c_str()) != 1)
                return make_error(kWsConnectCode, "TLS host check unavailable");
        } else {
            if (SSL_set_tlsext_host_name(handle, parsed->host.c_str()) != 1 ||
                SSL_set1_host(handle, parsed->host.c_str()) != 1)
                return make_error(kWsConnectCode, "TLS host check unavailable");
        }
    } else {
        impl->plain = std::make_unique<Impl::PlainWs>(impl->ioc);
    }

    const std::vector<HttpHeader> headers = options.headers;
    impl->with_ws([&](auto& ws) {
        ws.read_message_max(options.max_message_bytes);
        ws.auto_fragment(false);
        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                      websocket::stream_base::none(), false});
        ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
            req.erase(beast::http::field::user_agent);
            for (const auto& h : headers) req.set(h.name, h.value);
        }));
    });

    bool done = false;
    beast::error_code result;
    const char* stage = "connect";
    tcp::resolver resolver(impl->ioc);
    Impl& s = *impl;
    auto handshake = [&] {
        stage = "handshake";
        s.with_ws([&](auto& ws) {
            ws.async_handshake(parsed->host_header, parsed->target, [&](beast::error_code e) {
                result = e;
                done = true;
            });
        });
    };
    auto after_tcp = [&](beast::error_code e) {
        if (e) {
            result = e;
            done = true;
            return;
        }
        if (s.tls) {
            stage = "TLS";
            s.tls->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e2) {
                if (e2) {
                    result = e2;
                    done = true;
                    return;
                }
                handshake();
            });
        } else {
            handshake();
        }
    };
    resolver.async_resolve(parsed->host, parsed->port, [&](beast::error_code e, tcp::resolver::results_type r) {
        if (e) {
            result = e;
            done = true;
            return;
        }
        auto& lowest = s.tls ? beast::get_lowest_layer(*s.tls) : beast::get_lowest_layer(*s.plain);
        lowest.async_connect(r, [&](beast::error_code e2, const tcp::endpoint&) { after_tcp(e2); });
    });
    if (!s.run_until(done, until, &resolver)) {
        return make_error(kWsTimeoutCode, "WebSocket timed out");
    }
    if (result) {
        s.close_socket();
        return make_error(kWsConnectCode, std::string(stage) + " failed: " + error_text(result));
    }
    s.open = true;
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

Status WsClient::send_text(std::string_view text, Deadline until) {
    Impl& s = *impl_;
    if (!s.open) return make_error(kWsClosedCode, "WebSocket closed");
    bool done = false;
    beast::error_code result;
    s.with_ws([&](auto& ws) {
        ws.text(true);
        ws.async_write(asio::buffer(text.data(), text.size()), [&](beast::error_code e, std::size_t) {
            result = e;
            done = true;
        });
    });
    if (!s.run_until(done, until)) return make_error(kWsTimeoutCode, "WebSocket timed out");
    if (result) {
        s.close_socket();
        return make_error(is_end_of_stream(result) ? kWsClosedCode : kWsIoCode, error_text(result));
    }
    return {};
}

Result<WsMessage> WsClient::read(Deadline until) {
    Impl& s = *impl_;
    if (!s.open) return make_error(kWsClosedCode, "WebSocket closed");
    bool done = false;
    beast::error_code result;
    beast::flat_buffer buffer;
    bool text = true;
    s.with_ws([&](auto& ws) {
        ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
            result = e;
            text = ws.got_text();
            done = true;
        });
    });
    if (!s.run_until(done, until)) return make_error(kWsTimeoutCode, "WebSocket timed out");
    if (result) {
        s.close_socket();
        return make_error(is_end_of_stream(result) ? kWsClosedCode : kWsIoCode, error_text(result));
    }
    return WsMessage{text, beast::buffers_to_string(buffer.data())};
}

void WsClient::drop() { impl_->close_socket(); }

bool WsClient::is_open() const { return impl_->open; }

}  // namespace vantrel::util
