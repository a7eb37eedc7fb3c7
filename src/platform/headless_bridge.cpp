#include "platform/headless_bridge.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "platform/invoke_body.hpp"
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
constexpr std::size_t kReadChunk = 64 * 1024;
// A connection keeps at most this much read buffer between calls.
constexpr std::size_t kKeptBufferBytes = 1024 * 1024;
// A connection's thread gets this long to finish when the bridge goes.
constexpr auto kConnectionThreadsGrace = std::chrono::seconds(2);
// Out of descriptors (EMFILE, ENFILE) or memory, accepting again at once
// would spin until connections close; after any such failure wait, longer
// each time, up to a second.
constexpr auto kAcceptBackoffFirst = std::chrono::milliseconds(20);
constexpr auto kAcceptBackoffMax = std::chrono::seconds(1);
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

using EventChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, std::string)>;
using HeaderParser = http::request_parser<http::empty_body>;
using Header = HeaderParser::value_type;

constexpr std::string_view kJsonType = "application/json";

// An answer as it goes out. Its head is written straight into the
// connection's reused buffer: Beast's response fields and serializer cost
// more than the rest of a small call's answer. The body goes out as
// `before`, `body`, `after`, so a command's answer is wrapped without a copy.
struct Answer {
    http::status status = http::status::ok;
    unsigned version = 11;
    bool keep_alive = true;
    std::string type;  // empty: application/json
    std::string_view before;
    std::string body;
    std::string_view after;
};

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

// What stop() needs of a connection: its socket while a thread of its own
// serves it, its executor and stream once it is an event socket.
class SessionControl : public std::enable_shared_from_this<SessionControl> {
public:
    explicit SessionControl(int fd) : fd_(fd) {}

    // A call is under way: its answer goes out, then the connection closes.
    void begin_answer() {
        std::lock_guard lock(mutex_);
        answering_ = true;
    }
    // False when the bridge stopped meanwhile: the connection ends.
    bool end_answer(const std::atomic<bool>& stopped) {
        std::lock_guard lock(mutex_);
        answering_ = false;
        return !stopped;
    }
    // The socket now belongs to an event session on `ex`.
    void moved_to(asio::any_io_executor ex) {
        std::lock_guard lock(mutex_);
        fd_ = -1;
        executor_ = std::move(ex);
    }
    // Set and read on the event session's executor only.
    beast::tcp_stream* stream = nullptr;

    // An idle connection closes now (its thread's blocking read returns);
    // one answering a call closes after the answer.
    void close_if_idle() {
        std::lock_guard lock(mutex_);
        if (fd_ >= 0) {
            if (!answering_) ::shutdown(fd_, SHUT_RDWR);
        } else if (executor_) {
            asio::post(executor_, [self = shared_from_this()] {
                if (self->stream) self->stream->close();
            });
        }
    }

private:
    std::mutex mutex_;
    int fd_;
    bool answering_ = false;
    asio::any_io_executor executor_;
};

// The threads serving connections, apart from the bridge they serve.
struct ConnectionThreads {
    std::mutex mutex;
    std::condition_variable cv;
    std::size_t running = 0;

    void started() {
        std::lock_guard lock(mutex);
        ++running;
    }
    void ended() {
        std::lock_guard lock(mutex);
        --running;
        cv.notify_all();
    }
    // True when all have ended within `limit`.
    bool wait(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, limit, [&] { return running == 0; });
    }
};

// A connection's socket as its own thread uses it: blocking reads and
// writes, so a call costs the kernel one read and one write where a reactor
// adds a readiness wait and a read that finds nothing. Deadlines are the
// socket's timeouts, set again only when a wait could outlast its deadline.
class BlockingSocket {
public:
    using clock = std::chrono::steady_clock;

    explicit BlockingSocket(int fd) : fd_(fd) {}
    ~BlockingSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockingSocket(const BlockingSocket&) = delete;
    BlockingSocket& operator=(const BlockingSocket&) = delete;

    int fd() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

    // Appends what arrives to `buffer`; false at the end of the stream, on
    // an error, or when `deadline` passes first.
    bool read_some(beast::flat_buffer& buffer, clock::time_point deadline) {
        for (;;) {
            if (!time_out_by(SO_RCVTIMEO, receive_timeout_, deadline)) return false;
            auto space = buffer.prepare(kReadChunk);
            const ssize_t n = ::recv(fd_, space.data(), space.size(), 0);
            if (n > 0) {
                buffer.commit(static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0) return false;
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        }
    }

    bool write_all(std::string_view bytes, clock::time_point deadline) {
        while (!bytes.empty()) {
            if (!time_out_by(SO_SNDTIMEO, send_timeout_, deadline)) return false;
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return false;
        }
        return true;
    }

    void shutdown_send() { ::shutdown(fd_, SHUT_WR); }

private:
    // False once `deadline` has passed. A timeout a little longer than what
    // is left is kept (the next wait ends soon after the deadline and the
    // loop sees it); one much shorter only costs a wake-up and is kept too.
    bool time_out_by(int option, clock::duration& current, clock::time_point deadline) {
        const auto left = deadline - clock::now();
        if (left <= clock::duration::zero()) return false;
        if (current == clock::duration::zero() || current > left + std::chrono::milliseconds(10) ||
            current + std::chrono::seconds(1) < left) {
            const auto us = std::max<std::int64_t>(
                1000, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
            timeval tv{};
            tv.tv_sec = static_cast<time_t>(us / 1'000'000);
            tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
            if (::setsockopt(fd_, SOL_SOCKET, option, &tv, sizeof tv) != 0) return false;
            current = std::chrono::microseconds(us);
        }
        return true;
    }

    int fd_;
    clock::duration receive_timeout_{};
    clock::duration send_timeout_{};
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
    std::vector<std::weak_ptr<SessionControl>> sessions;
    std::size_t open_connections = 0;
    std::size_t unauthenticated = 0;
    struct Admission;
    std::list<Admission*> waiting;  // the room: not yet shown the token, oldest first
    std::atomic<bool> stopped{false};

    // Threads serving connections, counted so the owner can let them finish.
    std::shared_ptr<ConnectionThreads> threads = std::make_shared<ConnectionThreads>();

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

    // Held by a session for its lifetime. Until it shows the token it waits
    // in the room (`waiting`, oldest first), which a newcomer may make it
    // leave.
    struct Admission {
        std::shared_ptr<Impl> impl;
        bool authenticated = false;  // its own thread's view
        // Under impl->state_mutex.
        bool in_room = false;
        bool evicted = false;
        std::list<Admission*>::iterator seat;
        std::weak_ptr<SessionControl> control;

        Admission(std::shared_ptr<Impl> i) : impl(std::move(i)) {}
        Admission(const Admission&) = delete;
        Admission& operator=(const Admission&) = delete;
        void leave_room_locked() {
            if (!in_room) return;
            in_room = false;
            impl->waiting.erase(seat);
            --impl->unauthenticated;
        }
        void authenticate() {
            if (authenticated) return;
            authenticated = true;
            std::lock_guard lock(impl->state_mutex);
            leave_room_locked();
        }
        ~Admission() {
            std::lock_guard lock(impl->state_mutex);
            --impl->open_connections;
            leave_room_locked();
        }
    };

    // Counts a new connection in, or refuses it (over the total cap, or
    // stopped). When the waiting room is full, its oldest connection is
    // closed to make room: idle connections then cannot keep the page out.
    std::shared_ptr<Admission> admit() {
        std::shared_ptr<SessionControl> evicted;
        std::shared_ptr<Admission> admission;
        {
            std::lock_guard lock(state_mutex);
            if (stopped || open_connections >= options.max_connections) return nullptr;
            if (unauthenticated >= options.max_unauthenticated_connections) {
                if (waiting.empty()) return nullptr;
                Admission* oldest = waiting.front();
                oldest->leave_room_locked();
                oldest->evicted = true;
                evicted = oldest->control.lock();
            }
            admission = std::make_shared<Admission>(shared_from_this());
            ++open_connections;
            ++unauthenticated;
            admission->in_room = true;
            admission->seat = waiting.insert(waiting.end(), admission.get());
        }
        // Its thread's read returns; one that has not started yet sees the
        // flag when it does.
        if (evicted) evicted->close_if_idle();
        return admission;
    }

    // Lets the room reach the connection's socket; false when it was closed
    // to make room before its thread started.
    bool seat_control(Admission& admission, const std::shared_ptr<SessionControl>& control) {
        std::lock_guard lock(state_mutex);
        admission.control = control;
        return !admission.evicted;
    }

    // Registers a connection for stop(); false when already stopped.
    bool track(const std::shared_ptr<SessionControl>& control) {
        std::lock_guard lock(state_mutex);
        if (stopped) return false;
        std::erase_if(sessions, [](const auto& s) { return s.expired(); });
        sessions.push_back(control);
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
            auto [ec, socket] = co_await acceptor.async_accept(use_nothrow);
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
            auto admission = admit();
            if (!admission) {
                beast::error_code ignored;
                socket.close(ignored);
                continue;
            }
            // Answers and events are small writes of their own: sent at once,
            // not held back for the page's delayed ACK.
            beast::error_code nec;
            socket.set_option(asio::ip::tcp::no_delay(true), nec);
            beast::error_code rec;
            const int fd = socket.release(rec);
            if (rec) continue;
            start_connection(fd, std::move(admission));
        }
    }

    // Each connection gets a thread of its own, which ends with it or hands
    // it to the io threads when it becomes an event socket.
    void start_connection(int fd, std::shared_ptr<Admission> admission) {
        // The thread blocks in its reads and writes; asio may have left the
        // socket non-blocking.
        if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK))
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        threads->started();
        try {
            std::thread([self = shared_from_this(), fd, admission = std::move(admission)]() mutable {
                self->connection(fd, std::move(admission));
                // This may be the bridge's last holder: it lets go while the
                // owner still waits, so the bridge (whose acceptor belongs to
                // the io_context) is never destroyed after the io_context.
                auto threads = self->threads;
                self.reset();
                threads->ended();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the connection is refused.
            ::close(fd);
            threads->ended();
        }
    }

    template <class Request>
    static Answer make_response(const Request& req, http::status status, std::string body,
                                std::string type = std::string()) {
        Answer res;
        res.status = status;
        res.version = req.version();
        res.keep_alive = req.keep_alive();
        res.type = std::move(type);
        res.body = std::move(body);
        return res;
    }

    // Runs on the connection's thread, which waits for the answer.
    template <class Request>
    Answer invoke(const Request& req, std::string_view body) {
        auto read = read_invoke_body(body);
        if (!read) return make_response(req, http::status::bad_request, error_body(read.error().text()));
        CommandCall call;
        call.name = std::move(read->cmd);
        if (read->args) call.args = std::move(*read->args);

        // A command that needs nothing of the main thread is answered right
        // here, on this thread; any other goes to the main loop, and its
        // answer comes back whichever thread gives it.
        struct Pending {
            std::mutex mutex;
            std::condition_variable cv;
            std::optional<Result<std::string>> outcome;
        };
        auto pending = std::make_shared<Pending>();
        call.reply = CommandReply([pending](Result<std::string> outcome) {
            {
                std::lock_guard lock(pending->mutex);
                pending->outcome = std::move(outcome);
            }
            pending->cv.notify_one();
        });
        {
            std::lock_guard lock(owner_mutex);
            if (!owner || stopped) return make_response(req, http::status::service_unavailable, error_body("shutting down"));
            HeadlessBridge* app = owner;
            if (!app->deliver_call_here(call))
                post_main([app, call = std::move(call)]() mutable { app->deliver_call(std::move(call)); });
        }
        std::unique_lock lock(pending->mutex);
        pending->cv.wait(lock, [&] { return pending->outcome.has_value(); });
        Result<std::string>& outcome = *pending->outcome;
        if (!outcome) return make_response(req, http::status::ok, error_body(outcome.error().text()));
        Answer res = make_response(req, http::status::ok, std::move(*outcome));
        res.before = "{\"ok\":true,\"value\":";
        res.after = "}";
        return res;
    }

    // The answer's bytes, into `out` (its capacity kept from call to call),
    // as Beast would write them: status line, Content-Type, Cache-Control,
    // X-Content-Type-Options, Connection where the version needs it,
    // Content-Length, then the body.
    static void wire_form(const Answer& res, std::string& out) {
        const std::size_t length = res.before.size() + res.body.size() + res.after.size();
        char digits[24];
        const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, length);
        const std::string_view type = res.type.empty() ? kJsonType : std::string_view(res.type);
        out.clear();
        out.reserve(160 + type.size() + length);
        out.append(res.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
        const auto code = static_cast<unsigned>(res.status);
        out.push_back(static_cast<char>('0' + code / 100 % 10));
        out.push_back(static_cast<char>('0' + code / 10 % 10));
        out.push_back(static_cast<char>('0' + code % 10));
        out.push_back(' ');
        const beast::string_view reason = http::obsolete_reason(res.status);
        out.append(reason.data(), reason.size());
        out.append("\r\nContent-Type: ").append(type);
        out.append("\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n");
        if (res.version == 10 && res.keep_alive) out.append("Connection: keep-alive\r\n");
        if (res.version != 10 && !res.keep_alive) out.append("Connection: close\r\n");
        out.append("Content-Length: ").append(digits, static_cast<std::size_t>(end - digits)).append("\r\n\r\n");
        out.append(res.before).append(res.body).append(res.after);
    }

    static bool write(BlockingSocket& socket, const Answer& res, std::string& out) {
        wire_form(res, out);
        const bool written = socket.write_all(out, std::chrono::steady_clock::now() + kWriteDeadline);
        if (out.capacity() > kKeptBufferBytes) std::string().swap(out);
        return written;
    }

    // Feeds the parser from the buffer, reading more as it runs out, until
    // `done` holds: a small call's body arrives with its head and needs no
    // read of its own. False on the parser's error (in `ec`), at the end of
    // the stream, or at the deadline.
    template <class Parser, class Done>
    static bool read_until(BlockingSocket& socket, beast::flat_buffer& buffer, Parser& parser,
                           std::chrono::steady_clock::time_point deadline, beast::error_code& ec, Done done) {
        for (;;) {
            while (!done() && buffer.size() > 0) {
                const std::size_t used = parser.put(buffer.data(), ec);
                buffer.consume(used);
                if (ec == http::error::need_more) {
                    ec = {};
                    break;
                }
                if (ec) return false;
                if (used == 0) break;
            }
            if (done()) return true;
            if (!socket.read_some(buffer, deadline)) return false;
        }
    }

    // One connection, on its own thread, from its first request to its end.
    void connection(int fd, std::shared_ptr<Admission> admission) {
        BlockingSocket socket(fd);
        auto control = std::make_shared<SessionControl>(fd);
        if (!track(control) || !seat_control(*admission, control)) return;
        const auto now = [] { return std::chrono::steady_clock::now(); };
        beast::flat_buffer buffer;
        std::string out;  // each answer's bytes; its capacity stays for the next
        for (;;) {
            if (stopped) break;
            // The headers alone decide whether anything more is read: a
            // request refused on them is answered without reading its body.
            HeaderParser head;
            head.header_limit(kHeaderLimit);
            head.body_limit(options.max_body_bytes);
            beast::error_code ec;
            const auto head_deadline = now() + (admission->authenticated ? kReadDeadline : kUnauthenticatedHeadDeadline);
            if (!read_until(socket, buffer, head, head_deadline, ec, [&] { return head.is_header_done(); })) {
                if (ec == http::error::body_limit) {
                    auto res = make_response(head.get(), http::status::payload_too_large, error_body("body too large"));
                    res.keep_alive = false;
                    write(socket, res, out);
                }
                break;
            }
            const Header& req = head.get();
            auto [path, query] = split_target(req.target());
            // A body left unread would be taken for the next request.
            const bool body_pending = !head.is_done();
            bool body_read = false;

            Answer res;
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
                        hand_to_events(socket, head.release(), control, std::move(admission));
                        return;
                    }
                } else if (req.method() != http::verb::post) {
                    admission->authenticate();
                    res = make_response(req, http::status::method_not_allowed, error_body("POST expected"));
                } else if (head.chunked()) {
                    admission->authenticate();
                    http::request_parser<http::string_body> full(std::move(head));
                    full.body_limit(options.max_body_bytes);
                    full.eager(true);
                    if (!read_until(socket, buffer, full, now() + kReadDeadline, ec, [&] { return full.is_done(); })) {
                        if (ec == http::error::body_limit) {
                            auto too_large = make_response(full.get(), http::status::payload_too_large,
                                                           error_body("body too large"));
                            too_large.keep_alive = false;
                            write(socket, too_large, out);
                        }
                        break;
                    }
                    body_read = true;
                    auto request = full.release();
                    control->begin_answer();
                    res = invoke(request, request.body());
                } else {
                    admission->authenticate();
                    // A body of a stated length (within the limit: the head
                    // parser checked it) is read whole into the buffer and
                    // parsed where it lies, without a copy.
                    const std::size_t length =
                        body_pending ? static_cast<std::size_t>(head.content_length().value_or(0)) : 0;
                    const auto deadline = now() + kReadDeadline;
                    bool whole = true;
                    while (whole && buffer.size() < length) whole = socket.read_some(buffer, deadline);
                    if (!whole) break;
                    body_read = true;
                    control->begin_answer();
                    res = invoke(req, std::string_view(static_cast<const char*>(buffer.data().data()), length));
                    buffer.consume(length);
                    // A recording's bytes are not kept for the rest of the connection.
                    if (buffer.capacity() > kKeptBufferBytes) buffer.shrink_to_fit();
                }
            } else if (req.method() == http::verb::get || req.method() == http::verb::head) {
                std::optional<Asset> asset;
                {
                    std::lock_guard lock(owner_mutex);
                    if (owner) asset = owner->resolve_asset(path);
                }
                if (asset)
                    res = make_response(req, http::status::ok, std::move(asset->body), std::move(asset->content_type));
                else res = make_response(req, http::status::not_found, error_body("not found"));
            } else {
                res = make_response(req, http::status::not_found, error_body("not found"));
            }
            // A body that was not read (a refusal on the headers) ends the connection.
            if ((body_pending && !body_read) || stopped) res.keep_alive = false;
            const bool keep = res.keep_alive;
            const bool written = write(socket, res, out);
            if (!control->end_answer(stopped) || !written || !keep) break;
        }
        socket.shutdown_send();
    }

    // The socket becomes an event socket, served by the io threads. Each gets
    // a strand of its own (unless one thread runs everything), so its stream
    // and timers never run on two threads at once and stop() can close it
    // from there.
    void hand_to_events(BlockingSocket& socket, Header req, const std::shared_ptr<SessionControl>& control,
                        std::shared_ptr<Admission> admission) {
        // Under the lock, so stop() (and the io_context's end after it) comes
        // before or after the hand-off, not during it.
        std::lock_guard lock(state_mutex);
        if (stopped) return;
        auto ex = connection_executor();
        tcp::socket events(ex);
        beast::error_code ec;
        events.assign(tcp::v4(), socket.fd(), ec);
        if (ec) return;
        socket.release();
        control->moved_to(ex);
        asio::co_spawn(ex, event_session(beast::tcp_stream(std::move(events)), std::move(req), control, std::move(admission)),
                       asio::detached);
    }

    // `admission` counts the connection in until the session ends.
    asio::awaitable<void> event_session(beast::tcp_stream stream, Header req, std::shared_ptr<SessionControl> control,
                                        [[maybe_unused]] std::shared_ptr<Admission> admission) {
        auto self = shared_from_this();
        websocket::stream<beast::tcp_stream> ws(std::move(stream));
        // stop() reaches the stream through `control` only while it lives.
        struct Reachable {
            SessionControl& control;
            ~Reachable() { control.stream = nullptr; }
        } reachable{*control};
        control->stream = &beast::get_lowest_layer(ws);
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
        std::vector<std::weak_ptr<SessionControl>> open_sessions;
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
        for (auto& weak : open_sessions)
            if (auto control = weak.lock()) control->close_if_idle();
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
    {
        std::lock_guard lock(impl_->owner_mutex);
        impl_->owner = nullptr;
    }
    if (!impl_->threads->wait(kConnectionThreadsGrace)) {
        // A connection thread runs on (a write to a page that reads nothing,
        // a call that never gets its answer) and holds the bridge: kept for
        // the rest of the process, it is never destroyed on that thread
        // after the io_context has gone.
        static std::mutex kept_mutex;
        static auto* const kept = new std::vector<std::shared_ptr<Impl>>();
        std::lock_guard lock(kept_mutex);
        kept->push_back(impl_);
    }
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
