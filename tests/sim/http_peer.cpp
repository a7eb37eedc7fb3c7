/*
 * Serves HTTP and WebSocket connections on a loopback port with coroutines run by a pool of io
 * threads. Each connection has a session that reads a request, logs it, and then either turns into
 * a WsConnection or finds a handler and writes its reply, with faults applied before and after the
 * handler. Sessions and test threads share the log, faults and handlers in Core under one mutex,
 * which is held only for lookups and copies, not while a handler runs. The destructor stops the io
 * context and joins its threads before Core can go.
 */
#include "sim/http_peer.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/experimental/as_tuple.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

namespace vantrel::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::ip::tcp;

namespace {

// Awaiting with this token yields a tuple led by the error code instead of throwing, so a lost
// connection is an ordinary check in the coroutines below.
constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// The unsigned char parameters keep tolower defined for bytes above 127.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Suspends only the calling coroutine; the io thread goes on serving other connections.
asio::awaitable<void> pause(std::chrono::milliseconds ms) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(ms);
    co_await timer.async_wait(use_tuple);
}

// The length is whatever the caller claims, not a measured one, which lets write_partial announce
// more than it sends.
std::string head_text(int status, const std::string& content_type, std::uint64_t length,
                      const std::vector<std::pair<std::string, std::string>>& headers, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                       std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    head += "Content-Length: " + std::to_string(length) + "\r\n";
    if (!keep_alive) head += "Connection: close\r\n";
    return head + "\r\n";
}

}  // namespace

// Names match in any case, and the first of several headers with one name wins.
std::optional<std::string> PeerRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers)
        if (iequals(k, name)) return v;
    return std::nullopt;
}

// Malformed text gives a discarded value, not an exception.
nlohmann::json PeerRequest::parsed_body() const { return nlohmann::json::parse(body, nullptr, false); }

PeerReply peer_json(const nlohmann::json& j, int status) { return PeerReply{status, "application/json", j.dump(), {}}; }

// One WebSocket: a reader and a writer on one strand, the writer working
// off a queue so calls from any thread keep their order.
class WsConnection : public PeerSocket, public std::enable_shared_from_this<WsConnection> {
public:
    struct Frame {
        enum Kind { text, binary, ping, close } kind;
        std::string data;
        std::uint16_t code = 1000;
    };

    // wake_ takes its executor from ws_, so ws_ has to stay declared before it.
    WsConnection(websocket::stream<beast::tcp_stream> ws, PeerRequest handshake, PeerWebSocket handlers)
        : ws_(std::move(ws)), handshake_(std::move(handshake)), handlers_(std::move(handlers)),
          wake_(ws_.get_executor()) {
        // The timer serves as a signal: it never expires by itself, and cancelling it wakes the
        // writer.
        wake_.expires_at(asio::steady_timer::time_point::max());
    }

    void send_text(std::string text) override { push({Frame::text, std::move(text)}); }
    void send_binary(std::string bytes) override { push({Frame::binary, std::move(bytes)}); }
    void ping() override { push({Frame::ping, {}}); }
    void close(std::uint16_t code) override { push({Frame::close, {}, code}); }
    const PeerRequest& handshake() const override { return handshake_; }

    // Accepts the upgrade, starts the writer, then reads until an error or a close. The handlers
    // are called on the connection's strand, so a slow one holds up its frames too. If the accept
    // fails, neither on_open nor on_close is called.
    asio::awaitable<void> run(http::request<http::string_body> req) {
        ws_.read_message_max(handlers_.max_message);
        auto [aec] = co_await ws_.async_accept(req, use_tuple);
        if (aec) co_return;
        auto self = shared_from_this();
        asio::co_spawn(ws_.get_executor(), writer(), asio::detached);
        if (handlers_.on_open) handlers_.on_open(*this);
        for (;;) {
            beast::flat_buffer buffer;
            auto [ec, n] = co_await ws_.async_read(buffer, use_tuple);
            if (ec) break;
            // The last argument is true for a binary message.
            if (handlers_.on_message)
                handlers_.on_message(*this, beast::buffers_to_string(buffer.data()), !ws_.got_text());
        }
        // Wakes a sleeping writer so that it sees the flag and gives up its reference to the
        // connection. Frames still queued at this point are not sent.
        ended_ = true;
        wake_.cancel();
        if (handlers_.on_close) handlers_.on_close(*this);
    }

private:
    // Posting to the strand means only the strand touches queue_, whatever thread calls. The
    // captured self keeps the connection alive until the frame is queued.
    void push(Frame f) {
        asio::post(ws_.get_executor(), [self = shared_from_this(), f = std::move(f)]() mutable {
            self->queue_.push_back(std::move(f));
            self->wake_.cancel();
        });
    }

    asio::awaitable<void> writer() {
        auto self = shared_from_this();
        while (!ended_) {
            // No wake-up is lost between this check and the wait: pushes run on the same strand
            // and cannot come in before the coroutine suspends.
            if (queue_.empty()) {
                co_await wake_.async_wait(use_tuple);
                wake_.expires_at(asio::steady_timer::time_point::max());
                continue;
            }
            // Moved into the coroutine's own frame, so the bytes outlive the asynchronous write
            // that points at them.
            Frame f = std::move(queue_.front());
            queue_.pop_front();
            beast::error_code ec;
            switch (f.kind) {
                case Frame::text:
                case Frame::binary:
                    // The mode stays set on the stream, so it is chosen anew for every message.
                    ws_.binary(f.kind == Frame::binary);
                    std::tie(ec, std::ignore) = co_await ws_.async_write(asio::buffer(f.data), use_tuple);
                    break;
                case Frame::ping: std::tie(ec) = co_await ws_.async_ping({}, use_tuple); break;
                case Frame::close:
                    std::tie(ec) = co_await ws_.async_close(static_cast<websocket::close_code>(f.code), use_tuple);
                    // A close frame ends the writer; anything queued behind it is dropped.
                    co_return;
            }
            if (ec) co_return;
        }
    }

    websocket::stream<beast::tcp_stream> ws_;
    PeerRequest handshake_;
    PeerWebSocket handlers_;
    asio::steady_timer wake_;
    std::deque<Frame> queue_;
    bool ended_ = false;
};

struct HttpPeer::Core {
    // First, so it is destroyed last: pending sessions end while the rest lives.
    asio::io_context ioc;
    PeerOptions options;
    tcp::acceptor acceptor{ioc};
    std::vector<std::thread> threads;
    // Set before the io threads start and not changed afterwards, so it is read without the lock.
    std::uint16_t port = 0;

    mutable std::mutex mutex;  // guards everything below
    std::vector<PeerRequest> log;
    bool keep_bodies = true;
    std::map<std::string, PeerFault> faults;                  // "METHOD path"
    std::map<std::string, Handler> routes;                    // "METHOD path"
    std::vector<std::pair<std::string, Handler>> prefixes;    // "METHOD prefix", longest first
    Handler fallback;
    std::map<std::string, PeerWebSocket> sockets;             // path

    // ioc is declared before options, so o.threads is read before o is moved from.
    explicit Core(PeerOptions o) : ioc(std::max(1, o.threads)), options(std::move(o)) {}

    // A fault for the exact method goes before one for "*", and a request takes at most one. With
    // times at 2, the first hit leaves 1 and the second reaches 0 and erases the entry; a value of
    // 0 or less is never counted down.
    std::optional<PeerFault> take_fault(const PeerRequest& req) {
        std::lock_guard lock(mutex);
        for (const std::string& key : {req.method + " " + req.path, "* " + req.path}) {
            auto it = faults.find(key);
            if (it == faults.end()) continue;
            PeerFault f = it->second;
            if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
            return f;
        }
        return std::nullopt;
    }

    // Tries the exact method and path, then "*" with that path, then the prefixes in their sorted
    // order, then the fallback. The handler is returned as a copy, so replacing a route does not
    // disturb a call in progress.
    Handler handler_for(const PeerRequest& req) {
        std::lock_guard lock(mutex);
        for (const std::string& key : {req.method + " " + req.path, "* " + req.path})
            if (auto it = routes.find(key); it != routes.end()) return it->second;
        for (const auto& [key, h] : prefixes) {
            const auto space = key.find(' ');
            const std::string method = key.substr(0, space), prefix = key.substr(space + 1);
            if ((method == "*" || method == req.method) && req.path.rfind(prefix, 0) == 0) return h;
        }
        return fallback;
    }

    // The lock is already released when the handler runs, so a handler may itself set routes or
    // faults or read the log.
    PeerReply answer(const PeerRequest& req) {
        Handler h = handler_for(req);
        if (h) return h(req);
        return peer_json(nlohmann::json{{"ok", false}, {"error", "not_found"}}, 404);
    }

    // The client may be gone already, so errors from both calls are dropped rather than thrown.
    static void close(beast::tcp_stream& stream) {
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream.socket().close(ignored);
    }

    // Head and half the body, announcing more than the whole.
    static asio::awaitable<void> write_partial(beast::tcp_stream& stream, const PeerReply& reply) {
        // A body of 100 bytes is announced as 164 and cut to 50, so the client is left waiting for
        // the rest.
        const std::string bytes = head_text(reply.status, reply.content_type, reply.body.size() + 64, reply.headers,
                                            true) +
                                  reply.body.substr(0, reply.body.size() / 2);
        co_await asio::async_write(stream, asio::buffer(bytes), use_tuple);
    }

    // Returns whether the connection can take another request; on false the session closes it.
    asio::awaitable<bool> write_stream(beast::tcp_stream& stream, PeerReply& reply, bool keep_alive) {
        PeerStream& s = *reply.stream;
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                           std::string(http::obsolete_reason(static_cast<http::status>(reply.status))) + "\r\n";
        if (!reply.content_type.empty()) head += "Content-Type: " + reply.content_type + "\r\n";
        for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
        // Without a length only the closing of the connection marks the end of the body, so it
        // cannot be kept alive.
        if (s.content_length) head += "Content-Length: " + std::to_string(*s.content_length) + "\r\n";
        else keep_alive = false;
        if (!keep_alive) head += "Connection: close\r\n";
        head += "\r\n";
        // ready and fill may hold the reply back for longer than the idle limit.
        stream.expires_never();
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(head), use_tuple);
        // Polled after the head has gone out: the client sees the status and headers while the
        // body is still held.
        if (s.ready)
            while (!ec && !s.ready()) co_await pause(std::chrono::milliseconds(10));
        std::string piece;
        std::uint64_t sent = 0;
        // Pieces of at most 64 KiB are made as they are sent, so a large body is never whole in
        // memory: a size of 100000 goes out as 65536 and then 34464 bytes.
        while (!ec && sent < s.size) {
            const std::uint64_t len = std::min<std::uint64_t>(64 * 1024, s.size - sent);
            piece.assign(static_cast<std::size_t>(len), '\0');
            if (s.fill) s.fill(sent, piece);
            std::tie(ec, n) = co_await asio::async_write(stream, asio::buffer(piece), use_tuple);
            if (!ec) sent += len;
        }
        // Runs after a failed write too, so it marks the end of the sending, not its success.
        if (s.done) s.done();
        // A content_length of 1000 with a size of 600 sends 600 bytes and gives false, so the
        // client sees the body end early.
        co_return !ec && keep_alive && s.content_length == sent;
    }

    asio::awaitable<void> session(tcp::socket socket) {
        beast::tcp_stream stream(std::move(socket));
        // Lives across requests because a read can take in the start of the next one, which the
        // next turn then parses from here.
        beast::flat_buffer buffer;
        for (;;) {
            // A parser handles a single message, so each request needs a new one.
            http::request_parser<http::string_body> parser;
            parser.body_limit(options.body_limit);
            // Set on every turn, which also restores the limit after a branch below has switched
            // it off.
            stream.expires_after(options.idle);
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            // A client that left, an idle timeout and a body over the limit all end here, without
            // a reply and without a log entry.
            if (ec) co_return;
            http::request<http::string_body> msg = parser.release();
            PeerRequest rec;
            rec.method = std::string(msg.method_string());
            rec.target = std::string(msg.target());
            // "/a?b=1" gives "/a"; with no question mark find returns npos and the whole target is
            // kept.
            rec.path = rec.target.substr(0, rec.target.find('?'));
            for (const auto& field : msg) rec.headers.emplace_back(field.name_string(), field.value());
            rec.body_size = msg.body().size();
            {
                std::lock_guard lock(mutex);
                // Logged before any fault or handler, so a test can see a request whose reply is
                // still held back. body_size is right even when the body is not kept.
                PeerRequest logged = rec;
                if (keep_bodies) logged.body = msg.body();
                log.push_back(std::move(logged));
            }
            rec.body = std::move(msg.body());

            // An upgrade on a path with no registered socket falls through and is answered as
            // plain HTTP. An accepted one leaves before take_fault, so faults do not touch it.
            if (websocket::is_upgrade(msg)) {
                std::optional<PeerWebSocket> ws;
                {
                    std::lock_guard lock(mutex);
                    if (auto it = sockets.find(rec.path); it != sockets.end()) ws = it->second;
                }
                if (ws) {
                    // The read limit set for the request would otherwise still be running during
                    // the WebSocket's life.
                    stream.expires_never();
                    auto conn = std::make_shared<WsConnection>(websocket::stream<beast::tcp_stream>(std::move(stream)),
                                                               std::move(rec), std::move(*ws));
                    co_await conn->run(std::move(msg));
                    co_return;
                }
            }

            const bool keep_alive = options.keep_alive && msg.keep_alive();
            auto fault = take_fault(rec);
            if (fault && fault->delay_ms > 0) {
                stream.expires_never();
                co_await pause(std::chrono::milliseconds(fault->delay_ms));
            }
            // The gate is polled every 10 ms, with no time limit of its own.
            if (fault && fault->gate) {
                stream.expires_never();
                while (!fault->gate->is_open()) co_await pause(std::chrono::milliseconds(10));
            }
            // Comes before the handler, which therefore never sees a request that is dropped or
            // given the junk reply.
            if (fault && (fault->drop || fault->malformed)) {
                if (fault->malformed) {
                    static const std::string junk = "HTTP/1.1 twohundred OK\r\nContent-Length: two\r\n\r\n{}";
                    co_await asio::async_write(stream, asio::buffer(junk), use_tuple);
                }
                close(stream);
                co_return;
            }
            PeerReply reply = answer(rec);
            // A fault the handler chose applies like one set beforehand.
            if (reply.fault) {
                PeerFault own = *reply.fault;
                if (own.delay_ms > 0) {
                    stream.expires_never();
                    co_await pause(std::chrono::milliseconds(own.delay_ms));
                }
                if (own.drop || own.malformed) {
                    close(stream);
                    co_return;
                }
                // With a fault set beforehand, that one alone decides the replacements and cuts
                // below; the handler's own has then only added its delay or drop.
                if (!fault) fault = own;
            }
            if (fault) {
                // A replaced answer is sent whole, not the handler's stream.
                if (fault->status || fault->body) reply.stream.reset();
                if (fault->status) reply.status = *fault->status;
                if (fault->body) reply.body = *fault->body;
                if (fault->content_type) reply.content_type = *fault->content_type;
            }
            if (fault && (fault->cut_mid_body || fault->stall_mid_body)) {
                co_await write_partial(stream, reply);
                if (fault->stall_mid_body) {
                    stream.expires_never();
                    // In practice held until the client gives up or the peer is destroyed, since
                    // stopping the io context does not wait for timers.
                    co_await pause(std::chrono::hours(24));
                }
                close(stream);
                co_return;
            }
            if (reply.stream) {
                if (!co_await write_stream(stream, reply, keep_alive)) {
                    close(stream);
                    co_return;
                }
                continue;
            }
            http::response<http::string_body> res{static_cast<http::status>(reply.status), msg.version()};
            if (!options.server.empty()) res.set(http::field::server, options.server);
            if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
            // set replaces a field of the same name, so these override the server and content type
            // above, and of two entries with one name the last stays.
            for (const auto& [k, v] : reply.headers) res.set(k, v);
            res.keep_alive(keep_alive);
            res.body() = std::move(reply.body);
            // Derives Content-Length from the body, so it has to follow the move above.
            res.prepare_payload();
            stream.expires_after(options.idle);
            auto [wec, wn] = co_await http::async_write(stream, res, use_tuple);
            if (wec || !keep_alive) {
                beast::error_code ignored;
                // Ends only the sending side, so the reply is followed by an orderly end of
                // stream; the socket itself closes as the coroutine ends.
                stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
                co_return;
            }
        }
    }

    asio::awaitable<void> listen() {
        for (;;) {
            // Each connection on a strand of its own: with several io
            // threads a WebSocket's reader and writer still take turns.
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(ioc), use_tuple);
            if (ec) co_return;
            // Fetched first, because within one call the socket could be moved from before its
            // executor is read.
            auto ex = socket.get_executor();
            asio::co_spawn(ex, session(std::move(socket)), asio::detached);
        }
    }
};

// Port 0 lets the system choose, and the choice is read back from the bound acceptor. The socket
// is listening before the constructor returns, so a client can connect at once.
HttpPeer::HttpPeer(PeerOptions options) : core_(std::make_shared<Core>(std::move(options))) {
    Core& c = *core_;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    c.acceptor.open(ep.protocol());
    c.acceptor.set_option(tcp::acceptor::reuse_address(true));
    c.acceptor.bind(ep);
    c.acceptor.listen();
    c.port = c.acceptor.local_endpoint().port();
    asio::co_spawn(c.ioc, c.listen(), asio::detached);
    for (int i = 0; i < std::max(1, c.options.threads); ++i) c.threads.emplace_back([&c] { c.ioc.run(); });
}

// The accept loop always has work pending, so without the stop the threads would not return. The
// join waits for a handler in progress, so a handler must not destroy the peer: its thread would
// be joining itself.
HttpPeer::~HttpPeer() {
    core_->ioc.stop();
    for (auto& t : core_->threads)
        if (t.joinable()) t.join();
}

std::uint16_t HttpPeer::port() const { return core_->port; }
std::string HttpPeer::base_url() const { return "http://127.0.0.1:" + std::to_string(core_->port); }

std::string HttpPeer::unreachable_base_url() {
    // A port the system just handed out and that was closed again.
    asio::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = a.local_endpoint().port();
    a.close();
    return "http://127.0.0.1:" + std::to_string(port);
}

// A second call with the same method and path replaces the handler, from the next lookup on.
void HttpPeer::route(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(core_->mutex);
    core_->routes[method + " " + path] = std::move(handler);
}

void HttpPeer::route_prefix(const std::string& method, const std::string& prefix, Handler handler) {
    std::lock_guard lock(core_->mutex);
    auto& p = core_->prefixes;
    p.emplace_back(method + " " + prefix, std::move(handler));
    // The whole key is measured, method included. The sort is stable, so of two equally long keys
    // the one registered first is tried first.
    std::stable_sort(p.begin(), p.end(), [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

void HttpPeer::fallback(Handler handler) {
    std::lock_guard lock(core_->mutex);
    core_->fallback = std::move(handler);
}

// A session copies the handlers at the upgrade, so a later change reaches new connections only.
void HttpPeer::websocket(const std::string& path, PeerWebSocket handlers) {
    std::lock_guard lock(core_->mutex);
    core_->sockets[path] = std::move(handlers);
}

// Replaces an earlier fault on the same key together with what was left of its count.
void HttpPeer::set_fault(const std::string& method, const std::string& path, PeerFault fault) {
    std::lock_guard lock(core_->mutex);
    core_->faults[method + " " + path] = std::move(fault);
}

// A session already waiting in a delay or at a gate holds its own copy of the fault and goes on
// waiting.
void HttpPeer::clear_faults() {
    std::lock_guard lock(core_->mutex);
    core_->faults.clear();
}

void HttpPeer::keep_bodies(bool keep) {
    std::lock_guard lock(core_->mutex);
    core_->keep_bodies = keep;
}

// A copy in order of arrival, so it stays valid while sessions go on logging.
std::vector<PeerRequest> HttpPeer::requests() const {
    std::lock_guard lock(core_->mutex);
    return core_->log;
}

std::vector<PeerRequest> HttpPeer::requests(const std::string& method, const std::string& path) const {
    std::lock_guard lock(core_->mutex);
    std::vector<PeerRequest> out;
    for (const auto& r : core_->log)
        if (r.method == method && r.path == path) out.push_back(r);
    return out;
}

// Compares exactly: "*" is no wildcard here, and the path is the one without its query.
std::size_t HttpPeer::count(const std::string& method, const std::string& path) const {
    std::lock_guard lock(core_->mutex);
    return static_cast<std::size_t>(std::count_if(core_->log.begin(), core_->log.end(), [&](const auto& r) {
        return r.method == method && r.path == path;
    }));
}

void HttpPeer::clear_requests() {
    std::lock_guard lock(core_->mutex);
    core_->log.clear();
}

}  // namespace vantrel::sim
