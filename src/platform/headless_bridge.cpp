#include "platform/headless_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "util/json.hpp"
#include "util/random.hpp"

namespace vantrel::platform {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kReadDeadline = std::chrono::seconds(30);
// A connection that has not shown the token gets this long for a whole
// request head, so connections that never send one cannot hold the
// unauthenticated slots and keep the page out.
constexpr auto kUnauthenticatedHeadDeadline = std::chrono::seconds(3);
constexpr auto kWriteDeadline = std::chrono::seconds(30);
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kWsMessageLimit = 64 * 1024;
// Out of descriptors (EMFILE, ENFILE) or memory, accepting again at once
// would spin until connections close; after any such failure wait, longer
// each time, up to a second.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(20);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using ReplyChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, bool, std::string)>;
using HeaderParser = http::request_parser<http::empty_body>;
using Header = HeaderParser::value_type;
using Response = http::response<http::string_body>;

bool same_text(std::string_view a, std::string_view b) {
    // Constant time over the length of `b`, so the token does not leak by timing.
    unsigned diff = a.size() == b.size() ? 0u : 1u;
    for (std::size_t i = 0; i < b.size(); ++i) diff |= static_cast<unsigned char>(i < a.size() ? a[i] : 0) ^
                                                       static_cast<unsigned char>(b[i]);
    return diff == 0;
}

struct Target {
    std::string_view path;
    std::string_view query;
};

Target split_target(std::string_view target) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

std::string_view query_param(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        auto amp = query.find('&');
        auto part = query.substr(0, amp);
        auto eq = part.find('=');
        if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string error_body(std::string_view message) {
    util::OrderedJson body;
    body["ok"] = false;
    body["error"] = std::string(message);
    return util::dump_json(body);
}

// One page's event queue: the channel bounds the count, `bytes` the size of
// what waits in it.
struct PageQueue {
    EventChannel channel;
    std::atomic<std::size_t> bytes{0};
    std::atomic<bool> connected{false};  // from the handshake to the end of the session
    PageQueue(asio::io_context& io, std::size_t max_count) : channel(io, max_count) {}
};

// What stop() needs of a connection. Touched only on the connection's strand.
struct SessionControl {
    beast::tcp_stream* stream = nullptr;
    bool answering = false;  // a call is under way: its answer goes out, then it closes
};

// The deadline of the read a connection waits in. Beast's own timeout arms,
// cancels and completes a timer wait around every read, a trip through the
// scheduler per call; this timer moves only when it fires, so a connection
// pays one wake-up per deadline, not per request. Used on the connection's
// strand only.
class ReadWatchdog {
public:
    explicit ReadWatchdog(beast::tcp_stream& stream) : state_(std::make_shared<State>(stream)) {}
    ~ReadWatchdog() { stop(); }
    ReadWatchdog(const ReadWatchdog&) = delete;
    ReadWatchdog& operator=(const ReadWatchdog&) = delete;

    // A read starts; the connection closes if it has not finished in `limit`.
    void arm(std::chrono::steady_clock::duration limit) {
        State& s = *state_;
        s.deadline = std::chrono::steady_clock::now() + limit;
        s.armed = true;
        if (s.stream && (!s.waiting || s.timer.expiry() > s.deadline)) wait(state_, s.deadline);
    }
    void disarm() { state_->armed = false; }
    // No more reads on this stream (it closes, or moves on).
    void stop() {
        state_->stream = nullptr;
        state_->timer.cancel();
    }

private:
    struct State {
        explicit State(beast::tcp_stream& s) : stream(&s), timer(s.get_executor()) {}
        beast::tcp_stream* stream;
        asio::steady_timer timer;
        std::chrono::steady_clock::time_point deadline{};
        bool armed = false;
        bool waiting = false;
        std::uint64_t generation = 0;  // a wait replaced by a later one is ignored
    };

    static void wait(const std::shared_ptr<State>& state, std::chrono::steady_clock::time_point at) {
        state->timer.expires_at(at);
        state->waiting = true;
        state->timer.async_wait([state, generation = ++state->generation](const boost::system::error_code& ec) {
            State& s = *state;
            if (generation != s.generation) return;
            s.waiting = false;
            if (ec || !s.stream || !s.armed) return;
            if (std::chrono::steady_clock::now() >= s.deadline) s.stream->close();
            else wait(state, s.deadline);
        });
    }

    std::shared_ptr<State> state_;
};

}  // namespace

struct HeadlessBridge::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context& io;
    HeadlessOptions options;
    tcp::acceptor acceptor;        // on its own strand, with the retry timer
    asio::steady_timer accept_retry;
    std::uint16_t port = 0;
    std::string token;
    std::string host_ip, host_local, origin_ip, origin_local;

    // Main-thread loop.
    std::mutex loop_mutex;
    std::condition_variable loop_cv;
    std::deque<std::function<void()>> tasks;
    bool exit_requested = false;
    bool loop_closed = false;  // stopped: later main-thread work is dropped
    int exit_code = 0;

    // The owner, for asset lookups from session threads; cleared when it goes.
    std::mutex owner_mutex;
    HeadlessBridge* owner = nullptr;

    // Pages, connections and the stop flag.
    std::mutex state_mutex;
    std::vector<std::weak_ptr<PageQueue>> pages;
    std::vector<std::pair<asio::any_io_executor, std::weak_ptr<SessionControl>>> sessions;
    std::size_t open_connections = 0;
    std::size_t unauthenticated = 0;
    std::atomic<bool> stopped{false};

    Impl(asio::io_context& ctx, HeadlessOptions opts)
        : io(ctx), options(opts), acceptor(asio::make_strand(ctx)), accept_retry(acceptor.get_executor()) {}

    void post_main(std::function<void()> fn) {
        {
            std::lock_guard lock(loop_mutex);
            if (!exit_requested && !loop_closed) {
                tasks.push_back(std::move(fn));
                loop_cv.notify_one();
                return;
            }
        }
        // Nobody will run it; dropping it here (not under the lock) rejects
        // a call it carries at once.
        fn = nullptr;
    }

    bool host_allowed(std::string_view host) const { return host == host_ip || host == host_local; }
    bool origin_allowed(const Header& req) const {
        auto it = req.find(http::field::origin);
        if (it == req.end()) return true;  // not a browser page: the token alone decides
        return it->value() == origin_ip || it->value() == origin_local;
    }
    bool token_ok(const Header& req, std::string_view query) const {
        if (auto it = req.find(http::field::authorization); it != req.end()) {
            std::string_view v = it->value();
            constexpr std::string_view kBearer = "Bearer ";
            if (v.substr(0, kBearer.size()) == kBearer) return same_text(v.substr(kBearer.size()), token);
            return false;
        }
        auto t = query_param(query, "token");
        return !t.empty() && same_text(t, token);
    }

    // ---- Connection accounting ----

    // Counts a new connection in, or refuses it (over a cap, or stopped).
    bool admit() {
        std::lock_guard lock(state_mutex);
        if (stopped || open_connections >= options.max_connections ||
            unauthenticated >= options.max_unauthenticated_connections)
            return false;
        ++open_connections;
        ++unauthenticated;
        return true;
    }

    // Held by a session for its lifetime.
    struct Admission {
        std::shared_ptr<Impl> impl;
        bool authenticated = false;
        Admission(std::shared_ptr<Impl> i) : impl(std::move(i)) {}
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        void authenticate() {
            if (authenticated) return;
            authenticated = true;
            std::lock_guard lock(impl->state_mutex);
            --impl->unauthenticated;
        }
        ~Admission() {
            std::lock_guard lock(impl->state_mutex);
            --impl->open_connections;
            if (!authenticated) --impl->unauthenticated;
        }
    };

    // Registers a connection for stop(); false when already stopped.
    bool track(const asio::any_io_executor& ex, const std::shared_ptr<SessionControl>& control) {
        std::lock_guard lock(state_mutex);
        if (stopped) return false;
        std::erase_if(sessions, [](const auto& s) { return s.second.expired(); });
        sessions.emplace_back(ex, control);
        return true;
    }

    asio::any_io_executor connection_executor() {
        if (options.one_io_thread) return io.get_executor();
        return asio::make_strand(io);
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        auto backoff = kAcceptBackoffFirst;
        for (;;) {
            // Each connection gets a strand of its own (unless one thread runs
            // everything): its socket, timers and coroutine never run on two
            // io threads at once, and stop() can close it from there.
            auto [ec, socket] = co_await acceptor.async_accept(connection_executor(), use_nothrow);
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                if (ec == asio::error::connection_aborted) continue;  // the peer gave up; nothing to wait for
                accept_retry.expires_after(backoff);
                co_await accept_retry.async_wait(use_nothrow);
                backoff = std::min<std::chrono::milliseconds>(backoff * 2, kAcceptBackoffMax);
                if (!acceptor.is_open()) co_return;
                continue;
            }
            backoff = kAcceptBackoffFirst;
            if (!admit()) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            auto ex = socket.get_executor();
            asio::co_spawn(ex, session(std::move(socket), std::make_shared<Admission>(self)), asio::detached);
        }
    }

    template <class Request>
    static Response make_response(const Request& req, http::status status, std::string body,
                                  std::string_view type = "application/json") {
        Response res{status, req.version()};
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    asio::awaitable<Response> invoke(const http::request<http::string_body>& req) {
        auto parsed = util::parse_json_strict(req.body());
        if (!parsed || !parsed->is_object())
            co_return make_response(req, http::status::bad_request, error_body("the body must be a JSON object"));
        auto cmd = parsed->find("cmd");
        if (cmd == parsed->end() || !cmd->is_string())
            co_return make_response(req, http::status::bad_request, error_body("`cmd` must be a string"));

        CommandCall call;
        call.name = cmd->get<std::string>();
        if (auto args = parsed->find("args"); args != parsed->end()) call.args = std::move(*args);

        // A command that needs nothing of the main thread is answered here,
        // on the network thread, while this coroutine waits for nothing: its
        // answer is taken straight from the reply. Any other call goes to the
        // main loop and its answer comes back through the channel.
        struct Pending {
            std::mutex mutex;
            bool here = true;
            std::optional<Result<std::string>> outcome;
        };
        auto pending = std::make_shared<Pending>();
        auto answer = std::make_shared<ReplyChannel>(io, 1);
        // A reply that comes while the bridge itself is being destroyed (with
        // the io_context, after an unordered exit) has nobody to go to.
        call.reply = CommandReply([answer, pending, bridge = weak_from_this()](Result<std::string> outcome) {
            if (bridge.expired()) return;
            {
                std::lock_guard lock(pending->mutex);
                if (pending->here) {
                    pending->outcome = std::move(outcome);
                    return;
                }
            }
            if (outcome) answer->try_send(boost::system::error_code{}, true, std::move(*outcome));
            else answer->try_send(boost::system::error_code{}, false, std::move(outcome).error().text());
        });
        {
            std::lock_guard lock(owner_mutex);
            if (!owner || stopped) co_return make_response(req, http::status::service_unavailable, error_body("shutting down"));
            HeadlessBridge* app = owner;
            if (!app->deliver_call_here(call))
                post_main([app, call = std::move(call)]() mutable { app->deliver_call(std::move(call)); });
        }
        std::optional<Result<std::string>> outcome;
        {
            std::lock_guard lock(pending->mutex);
            pending->here = false;
            outcome = std::move(pending->outcome);
        }
        if (outcome) {
            if (*outcome) co_return make_response(req, http::status::ok, "{\"ok\":true,\"value\":" + **outcome + "}");
            co_return make_response(req, http::status::ok, error_body(outcome->error().text()));
        }
        auto [ec, ok, text] = co_await answer->async_receive(use_nothrow);
        if (ec) co_return make_response(req, http::status::service_unavailable, error_body("no answer"));
        if (ok) co_return make_response(req, http::status::ok, "{\"ok\":true,\"value\":" + text + "}");
        co_return make_response(req, http::status::ok, error_body(text));
    }

    // The response as one buffer, written with one call: Beast's serializer
    // costs more than the rest of a small call's answer.
    static std::string wire_form(const Response& res) {
        std::string out;
        out.reserve(256 + res.body().size());
        out.append(res.version() == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
        out.append(std::to_string(res.result_int())).append(" ").append(res.reason()).append("\r\n");
        for (const auto& field : res) out.append(field.name_string()).append(": ").append(field.value()).append("\r\n");
        out.append("\r\n").append(res.body());
        return out;
    }

    // A small answer nearly always fits the socket's send buffer: written
    // at once it costs no timer and no trip through the scheduler. The
    // socket is non-blocking, so a full buffer falls back to the timed write.
    asio::awaitable<bool> write(beast::tcp_stream& stream, Response& res) {
        const std::string bytes = wire_form(res);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            boost::system::error_code ec;
            sent += stream.socket().write_some(asio::buffer(bytes.data() + sent, bytes.size() - sent), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) break;
            if (ec) co_return false;
        }
        if (sent == bytes.size()) co_return true;
        stream.expires_after(kWriteDeadline);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes.data() + sent, bytes.size() - sent),
                                                  use_nothrow);
        stream.expires_never();
        co_return !ec;
    }

    // Parses what the buffer already holds into the parser: a small call's
    // body arrives with its head, and needs no read of its own. False when
    // more must be read; the error is the parser's.
    template <class Parser>
    static bool parse_buffered(Parser& parser, beast::flat_buffer& buffer, beast::error_code& ec) {
        while (!parser.is_done() && buffer.size() > 0) {
            const std::size_t used = parser.put(buffer.data(), ec);
            buffer.consume(used);
            if (ec == http::error::need_more) {
                ec = {};
                return false;
            }
            if (ec) return false;
            if (used == 0) return false;
        }
        return parser.is_done();
    }

    asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<Admission> admission) {
        auto self = shared_from_this();
        beast::tcp_stream stream(std::move(socket));
        auto control = std::make_shared<SessionControl>();
        control->stream = &stream;  // reached by stop() on this strand only, while this frame lives
        if (!track(stream.get_executor(), control)) co_return;
        {
            beast::error_code ignored;
            stream.socket().non_blocking(true, ignored);  // for the direct write
        }
        beast::flat_buffer buffer;
        ReadWatchdog watchdog(stream);
        for (;;) {
            if (stopped) break;
            // The headers alone decide whether anything more is read: a
            // request refused on them is answered without reading its body.
            HeaderParser head;
            head.header_limit(kHeaderLimit);
            head.body_limit(options.max_body_bytes);
            watchdog.arm(admission->authenticated ? kReadDeadline : kUnauthenticatedHeadDeadline);
            auto [ec, n] = co_await http::async_read_header(stream, buffer, head, use_nothrow);
            watchdog.disarm();
            if (ec) {
                if (ec == http::error::body_limit) {
                    auto res = make_response(head.get(), http::status::payload_too_large, error_body("body too large"));
                    res.keep_alive(false);
                    co_await write(stream, res);
                }
                break;
            }
            const Header& req = head.get();
            auto [path, query] = split_target(req.target());
            // A body left unread would be taken for the next request.
            const bool body_pending = !head.is_done();
            bool body_read = false;

            Response res;
            if (!host_allowed(req[http::field::host]) || !origin_allowed(req)) {
                res = make_response(req, http::status::forbidden, error_body("forbidden"));
            } else if (path == "/events" || path == "/invoke") {
                if (!token_ok(req, query)) {
                    res = make_response(req, http::status::unauthorized, error_body("unauthorized"));
                } else if (path == "/events") {
                    admission->authenticate();
                    if (!websocket::is_upgrade(req) || body_pending) {
                        res = make_response(req, http::status::bad_request, error_body("WebSocket upgrade expected"));
                    } else {
                        watchdog.stop();
                        co_await event_session(std::move(stream), head.release(), control);
                        co_return;
                    }
                } else if (req.method() != http::verb::post) {
                    admission->authenticate();
                    res = make_response(req, http::status::method_not_allowed, error_body("POST expected"));
                } else {
                    admission->authenticate();
                    http::request_parser<http::string_body> full(std::move(head));
                    full.body_limit(options.max_body_bytes);
                    full.eager(true);
                    beast::error_code bec;
                    if (!parse_buffered(full, buffer, bec) && !bec) {
                        watchdog.arm(kReadDeadline);
                        auto [rec, bn] = co_await http::async_read(stream, buffer, full, use_nothrow);
                        watchdog.disarm();
                        bec = rec;
                    }
                    if (bec) {
                        if (bec == http::error::body_limit) {
                            auto too_large = make_response(full.get(), http::status::payload_too_large,
                                                           error_body("body too large"));
                            too_large.keep_alive(false);
                            co_await write(stream, too_large);
                        }
                        break;
                    }
                    body_read = true;
                    auto request = full.release();
                    control->answering = true;
                    res = co_await invoke(request);
                }
            } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
                std::optional<Asset> asset;
                {
                    std::lock_guard lock(owner_mutex);
                    if (owner) asset = owner->resolve_asset(path);
                }
                if (asset) res = make_response(req, http::status::ok, std::move(asset->body), asset->content_type);
                else res = make_response(req, http::status::not_found, error_body("not found"));
            } else {
                res = make_response(req, http::status::not_found, error_body("not found"));
            }
            // A body that was not read (a refusal on the headers) ends the connection.
            if ((body_pending && !body_read) || stopped) res.keep_alive(false);
            bool keep = res.keep_alive();
            const bool written = co_await write(stream, res);
            control->answering = false;
            if (!written || !keep) break;
        }
        beast::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    asio::awaitable<void> event_session(beast::tcp_stream stream, Header req, std::shared_ptr<SessionControl> control) {
        auto self = shared_from_this();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        control->stream = &beast::get_lowest_layer(ws);
        control->answering = false;
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(kWsMessageLimit);
        // Subscribe before the handshake answer goes out, so an event emitted
        // right after the page's handshake completes is not missed. A failed
        // handshake drops the queue and its weak entry expires.
        auto queue = std::make_shared<PageQueue>(io, options.max_queued_events);
        {
            std::lock_guard lock(state_mutex);
            if (stopped) co_return;
            pages.push_back(queue);
        }
        auto [aec] = co_await ws.async_accept(req, use_nothrow);
        if (aec) co_return;
        queue->connected = true;
        // The page sends nothing we act on; reading keeps control frames and
        // the close handshake going, and ends the session when the page goes.
        auto reader = [&]() -> asio::awaitable<void> {
            beast::flat_buffer in;
            for (;;) {
                auto [ec, n] = co_await ws.async_read(in, use_nothrow);
                if (ec) co_return;
                in.consume(in.size());
            }
        };
        auto writer = [&]() -> asio::awaitable<void> {
            for (;;) {
                auto [ec, text] = co_await queue->channel.async_receive(use_nothrow);
                if (ec) co_return;
                queue->bytes.fetch_sub(text.size());
                ws.text(true);
                auto [wec, n] = co_await ws.async_write(asio::buffer(text), use_nothrow);
                if (wec) co_return;
            }
        };
        co_await (reader() || writer());
        queue->connected = false;
        queue->channel.close();
        beast::get_lowest_layer(ws).close();
    }

    void broadcast(std::string_view event, const std::string& payload) {
        std::string message;
        message.reserve(payload.size() + event.size() + 32);
        message.append("{\"event\":\"").append(event).append("\",\"payload\":").append(payload).append("}");
        std::vector<std::shared_ptr<PageQueue>> targets;
        {
            std::lock_guard lock(state_mutex);
            std::erase_if(pages, [&](const std::weak_ptr<PageQueue>& w) {
                auto q = w.lock();
                if (!q) return true;
                targets.push_back(std::move(q));
                return false;
            });
        }
        const std::size_t size = message.size();
        for (auto& q : targets) {
            // Never wait for a page: one that cannot keep up is closed and
            // reloads its state when it reconnects. One message is always
            // taken into an empty queue, however large.
            const std::size_t before = q->bytes.fetch_add(size);
            if (before > 0 && before + size > options.max_queued_event_bytes) {
                q->bytes.fetch_sub(size);
                q->channel.close();
                continue;
            }
            if (!q->channel.try_send(boost::system::error_code{}, message)) {
                q->bytes.fetch_sub(size);
                q->channel.close();
            }
        }
    }

    void stop() {
        std::vector<std::shared_ptr<PageQueue>> open_pages;
        std::vector<std::pair<asio::any_io_executor, std::weak_ptr<SessionControl>>> open_sessions;
        {
            std::lock_guard lock(state_mutex);
            if (stopped) return;
            stopped = true;
            for (auto& w : pages)
                if (auto q = w.lock()) open_pages.push_back(std::move(q));
            pages.clear();
            open_sessions.swap(sessions);
        }
        // 1. No new connections.
        asio::post(acceptor.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor.close(ignored);
            self->accept_retry.cancel();
        });
        // 2. Pages and idle connections close; a connection answering a call
        // writes its answer first and then closes.
        for (auto& q : open_pages) q->channel.close();
        for (auto& [ex, weak] : open_sessions)
            asio::post(ex, [weak = std::move(weak)] {
                auto control = weak.lock();
                if (control && control->stream && !control->answering) control->stream->close();
            });
        // 3. Calls that never reached the main loop are rejected now, while
        // their connections still wait for them.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(loop_mutex);
            loop_closed = true;
            dropped.swap(tasks);
        }
        dropped.clear();
    }
};

Result<std::unique_ptr<HeadlessBridge>> HeadlessBridge::create(asio::io_context& io, HeadlessOptions options) {
    auto token = util::random_hex(32);
    if (!token) return make_error("Could not create the bridge token: " + token.error().text());

    std::unique_ptr<HeadlessBridge> bridge(new HeadlessBridge());
    auto impl = std::make_shared<Impl>(io, options);
    impl->token = std::move(*token);
    beast::error_code ec;
    tcp::endpoint ep(asio::ip::make_address_v4("127.0.0.1"), options.port);
    impl->acceptor.open(ep.protocol(), ec);
    if (!ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(ep, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return make_error("Could not open the bridge on 127.0.0.1: " + ec.message());
    impl->port = impl->acceptor.local_endpoint().port();
    auto p = std::to_string(impl->port);
    impl->host_ip = "127.0.0.1:" + p;
    impl->host_local = "localhost:" + p;
    impl->origin_ip = "http://" + impl->host_ip;
    impl->origin_local = "http://" + impl->host_local;
    impl->owner = bridge.get();
    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    bridge->impl_ = std::move(impl);
    return bridge;
}

HeadlessBridge::~HeadlessBridge() {
    if (!impl_) return;
    stop();
    std::lock_guard lock(impl_->owner_mutex);
    impl_->owner = nullptr;
}

std::uint16_t HeadlessBridge::port() const { return impl_->port; }
std::string HeadlessBridge::address() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }
const std::string& HeadlessBridge::token() const { return impl_->token; }

void HeadlessBridge::post_main(std::function<void()> fn) { impl_->post_main(std::move(fn)); }

void HeadlessBridge::exit(int code) {
    {
        std::lock_guard lock(impl_->loop_mutex);
        if (!impl_->exit_requested) {
            impl_->exit_requested = true;
            impl_->exit_code = code;
        }
    }
    impl_->loop_cv.notify_all();
}

Result<int> HeadlessBridge::run() {
    if (auto st = run_setup(); !st) return std::move(st).error();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(impl_->loop_mutex);
            impl_->loop_cv.wait(lock, [&] { return impl_->exit_requested || !impl_->tasks.empty(); });
            if (impl_->exit_requested) break;
            task = std::move(impl_->tasks.front());
            impl_->tasks.pop_front();
        }
        task();
    }
    std::deque<std::function<void()>> dropped;
    int code = 0;
    {
        std::lock_guard lock(impl_->loop_mutex);
        dropped.swap(impl_->tasks);
        code = impl_->exit_code;
    }
    return code;  // `dropped` rejects any call still waiting
}

void HeadlessBridge::stop() { impl_->stop(); }

bool HeadlessBridge::page_visible(std::string_view) {
    std::lock_guard lock(impl_->state_mutex);
    return std::any_of(impl_->pages.begin(), impl_->pages.end(), [](const std::weak_ptr<PageQueue>& w) {
        auto q = w.lock();
        return q && q->connected.load();
    });
}

void HeadlessBridge::broadcast_to_pages(std::string_view event, const std::string& payload_json) {
    impl_->broadcast(event, payload_json);
}

}  // namespace vantrel::platform
