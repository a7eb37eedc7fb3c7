/*
 * Runs the LAN listener: it binds the first candidate port that works, accepts connections and
 * answers one request on each, or hands the socket to a voice session after a WebSocket upgrade. A
 * connection is a coroutine on its own strand that passes from peer lookup through admission and
 * head reading to a route. Blocking work goes to the runtime's pool. The counts, the stopped flag
 * and the connection list are shared between strands under one mutex, and the holders of a count
 * give it back in their destructors.
 */
#include "lan_realtime/lan_server.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "lan_realtime/brain_probe.hpp"
#include "lan_realtime/lan_notes.hpp"
#include "lan_realtime/lan_status.hpp"
#include "lan_realtime/lan_ws_session.hpp"
#include "platform/lan_network.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/settings_store.hpp"
#include "speech/local_asr.hpp"
#include "speech/transcribe.hpp"
#include "transport/lan/clock_url.hpp"
#include "transport/lan/endpoint.hpp"
#include "util/fs.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Completions arrive as a tuple that starts with the error code, so a failed or cancelled
// operation is a value to test and does not throw through a coroutine.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);
// Pause after a failed accept. An error that lasts, such as running out of file descriptors, would
// otherwise make the loop spin.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
constexpr int kListenBacklog = 128;
constexpr std::string_view kWsPath = "/api/v1/realtime/ws";
constexpr std::string_view kStatusPath = "/api/v1/lan/status";
constexpr std::string_view kTranscriptionPath = "/v1/audio/transcriptions";

std::string error_body(std::string_view code) {
    util::OrderedJson j;
    j["ok"] = false;
    j["error"] = std::string(code);
    return util::dump_json(j);
}

// What stop() needs of a connection; touched only on its strand.
struct ConnectionControl {
    // Points into the coroutine frame of connection(), which also owns this control. It may be
    // used only while the control is alive, which stop() ensures by locking its weak pointer on
    // the same strand.
    beast::tcp_stream* stream = nullptr;
};

struct Transcript {
    bool ok = false;
    std::string text;
    std::string engine;
    std::string error;
};

// Blocking: the WAV into a private temporary file, local whisper.cpp first,
// then the recognition entry with the given settings. The file goes with the
// call.
Transcript transcribe_lan_wav(const std::string& wav, const settings::DesktopSettings& settings) {
    auto file = util::TempFile::create("vantrel_lan_asr_", ".wav");
    if (!file) return {false, {}, {}, "tmp write failed: " + file.error().text()};
    {
        std::ofstream out(file->path(), std::ios::binary | std::ios::trunc);
        out.write(wav.data(), static_cast<std::streamsize>(wav.size()));
        // Closed before the check, because buffered bytes may be written out only here, and a full
        // disk would then show up as a failed close.
        out.close();
        if (!out) return {false, {}, {}, "tmp write failed: " + util::errno_text(errno != 0 ? errno : EIO)};
    }
    // A miss on the local way (no CLI, no installed model, or a run without a result) falls
    // through to transcribe_audio_file(), so only that call's failure is reported. The first
    // installed model in the status list is taken.
    if (auto cli = speech::find_whisper_cli()) {
        const auto status = speech::local_asr_status();
        auto model = std::find_if(status.models.begin(), status.models.end(), [](const auto& m) { return m.installed; });
        if (model != status.models.end()) {
            if (auto text = speech::run_whisper_cli_blocking(*cli, model->local_path, file->path()))
                return {true, std::move(*text), "local_whisper_cpp", {}};
        }
    }
    auto heard = speech::transcribe_audio_file(settings, file->path());
    if (!heard) return {false, {}, {}, heard.error().text()};
    return {true, std::move(heard->text), std::move(heard->engine), {}};
}

}  // namespace

// The preferred port comes first and is not repeated: preferred 9000 with fallbacks 9000 and 9001
// gives 9000, 9001. Zero is replaced before the comparison, so a fallback equal to the default
// port is dropped too. Repeats among the fallbacks themselves stay.
std::vector<std::uint16_t> lan_port_candidates(std::uint16_t preferred, const std::vector<std::uint16_t>& fallback_ports) {
    if (preferred == 0) preferred = kLanRealtimeDefaultPort;
    std::vector<std::uint16_t> out{preferred};
    for (auto port : fallback_ports)
        if (port != preferred) out.push_back(port);
    return out;
}

// Must be owned by a shared_ptr: coroutines, posted handlers, admissions and slots keep it alive
// until they finish, even after the server object has gone. The acceptor and its retry timer share
// one strand. The members below the mutex, apart from the atomic session number, are read and
// written with it held.
struct LanRealtimeServer::Impl : std::enable_shared_from_this<Impl> {
    asio::io_context& io;
    LanServerOptions options;
    LanRealtimeContext ctx;
    tcp::acceptor acceptor;
    asio::steady_timer accept_retry;
    state::LanListenerState recorded;

    mutable std::mutex mutex;
    std::size_t open = 0;
    std::size_t untrusted = 0;
    std::size_t untrusted_sessions = 0;
    std::size_t lookups = 0;  // peers whose facts the kernel is being asked for
    std::atomic<std::uint64_t> session_numbers{0};
    bool stopped = false;
    std::vector<std::pair<asio::any_io_executor, std::weak_ptr<ConnectionControl>>> connections;

    Impl(asio::io_context& ctx_io, LanServerOptions opts, LanRealtimeContext context)
        : io(ctx_io),
          options(std::move(opts)),
          ctx(std::move(context)),
          acceptor(asio::make_strand(ctx_io)),
          accept_retry(acceptor.get_executor()) {}

    // Held by a connection for its life. `trusted_peer` changes (under the
    // mutex) when a voice session's turn judges its peer again.
    struct Admission {
        std::shared_ptr<Impl> impl;
        bool trusted_peer;
        // The flag is read under the mutex at the end of life, so the untrusted count drops only
        // if the last verdict counted this connection there.
        ~Admission() {
            std::lock_guard lock(impl->mutex);
            --impl->open;
            if (!trusted_peer) --impl->untrusted;
        }
    };

    // The check and the count happen under one lock, so two connections cannot both take the last
    // place. The cap binds untrusted peers only: with a cap of 2 and two open, a third untrusted
    // peer gets null while a trusted one is still admitted. Null is also the answer once stop()
    // has run.
    std::shared_ptr<Admission> admit(bool trusted_peer) {
        std::lock_guard lock(mutex);
        if (stopped) return nullptr;
        if (!trusted_peer && untrusted >= options.max_untrusted_connections) return nullptr;
        ++open;
        if (!trusted_peer) ++untrusted;
        return std::shared_ptr<Admission>(new Admission{shared_from_this(), trusted_peer});
    }

    // One of a counted few (untrusted voice sessions, peer lookups), held
    // for its life.
    struct Slot {
        std::shared_ptr<Impl> impl;
        std::size_t Impl::*count;
        ~Slot() {
            std::lock_guard lock(impl->mutex);
            --(impl.get()->*count);
        }
    };

    // Null means the cap is reached. The mutex is not recursive, so a caller must not hold it, nor
    // let a Slot be destroyed while holding it.
    std::shared_ptr<Slot> take_slot(std::size_t Impl::*count, std::size_t cap) {
        std::lock_guard lock(mutex);
        if (this->*count >= cap) return nullptr;
        ++(this->*count);
        return std::shared_ptr<Slot>(new Slot{shared_from_this(), count});
    }

    // Only sessions that are not trusted count against the cap.
    std::optional<std::shared_ptr<Slot>> admit_session(bool trusted) {
        // An empty pointer inside a filled optional means admitted without a slot. An empty
        // optional means refused, so callers test the optional and not the pointer.
        if (trusted) return std::shared_ptr<Slot>();
        auto slot = take_slot(&Impl::untrusted_sessions, options.max_untrusted_sessions);
        if (!slot) return std::nullopt;
        return slot;
    }

    // What a voice session holds of the counts, moved between the trusted
    // and the untrusted ones when a turn judges its peer again.
    struct SessionStanding {
        std::shared_ptr<Admission> admission;
        std::shared_ptr<Slot> untrusted_session;  // held while it is not trusted
    };

    // A session that lost trust is counted as an untrusted connection and
    // session from now on, or refused (false, nothing moved) when either cap
    // is full, as a new one would be; one trusted again lets go of both.
    bool rejudge(SessionStanding& standing, bool trusted) {
        if (trusted) {
            {
                std::lock_guard lock(mutex);
                // The connection may already count as trusted while only the session did not, so
                // the count drops only if this admission was part of it. Repeating the same
                // verdict changes nothing.
                if (!standing.admission->trusted_peer) --untrusted;
                standing.admission->trusted_peer = true;
            }
            standing.untrusted_session.reset();  // its destructor takes the mutex
            return true;
        }
        std::lock_guard lock(mutex);
        // The two needs are separate: a session can start from a trusted peer with an untrusted
        // request, and then holds a slot while its admission is still trusted. Both caps are
        // tested before either count moves, so a refusal leaves everything as it was.
        const bool needs_connection = standing.admission->trusted_peer;
        const bool needs_session = !standing.untrusted_session;
        if (needs_connection && untrusted >= options.max_untrusted_connections) return false;
        if (needs_session && untrusted_sessions >= options.max_untrusted_sessions) return false;
        if (needs_connection) {
            ++untrusted;
            standing.admission->trusted_peer = false;
        }
        if (needs_session) {
            ++untrusted_sessions;
            // Built directly, since take_slot() would lock the mutex already held here.
            standing.untrusted_session = std::shared_ptr<Slot>(new Slot{shared_from_this(), &Impl::untrusted_sessions});
        }
        return true;
    }

    // False once stop() has taken the list: a connection admitted just before must then end
    // itself, as no later close would reach it. Finished connections are swept out here, so the
    // list does not grow with every one served.
    bool track(const asio::any_io_executor& ex, const std::shared_ptr<ConnectionControl>& control) {
        std::lock_guard lock(mutex);
        if (stopped) return false;
        std::erase_if(connections, [](const auto& c) { return c.second.expired(); });
        connections.emplace_back(ex, control);
        return true;
    }

    // May be called from any thread and more than once; a later call returns at the flag. It only
    // posts the closes and does not wait for them: the coroutines end later, when their pending
    // operations fail, so the io_context has to keep running for that.
    void stop() {
        std::vector<std::pair<asio::any_io_executor, std::weak_ptr<ConnectionControl>>> open_now;
        {
            std::lock_guard lock(mutex);
            if (stopped) return;
            stopped = true;
            open_now.swap(connections);
        }
        asio::post(acceptor.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->acceptor.close(ignored);
            self->accept_retry.cancel();
        });
        for (auto& [ex, weak] : open_now) {
            asio::post(ex, [weak = weak] {
                if (auto control = weak.lock(); control && control->stream) control->stream->close();
            });
        }
    }

    asio::awaitable<void> accept_loop() {
        auto self = shared_from_this();
        for (;;) {
            // Each socket gets a strand of its own, so its reads, its timers and the close from
            // stop() do not run at the same time.
            auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), use_nothrow);
            if (ec) {
                if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
                accept_retry.expires_after(kAcceptRetry);
                co_await accept_retry.async_wait(use_nothrow);
                // stop() can close the acceptor during the pause, and the cancelled wait ends
                // without throwing, so this is checked again before another accept.
                if (!acceptor.is_open()) co_return;
                continue;
            }
            auto ex = socket.get_executor();
            asio::co_spawn(ex, serve(std::move(socket)), asio::detached);
        }
    }

    // Who the peer is, then its connection. Where that takes the kernel (a
    // loopback peer's owner, the USB clock's neighbour entry), the question
    // goes to the pool while the accept loop takes the next connection; at
    // most max_peer_lookups at a time (with the voice sessions' questions at
    // their turns, lan_ws_session.cpp), more are closed.
    asio::awaitable<void> serve(tcp::socket socket) {
        auto self = shared_from_this();
        boost::system::error_code ec;
        const auto peer = socket.remote_endpoint(ec);
        if (ec) co_return;  // already gone
        const auto local = socket.local_endpoint(ec);
        if (ec) co_return;
        // A copy for this connection, because the peer's facts are written into it and must not
        // reach other connections.
        LanRealtimeContext conn_ctx = ctx;
        if (lan_peer_needs_lookup(ctx, peer.address())) {
            auto slot = take_slot(&Impl::lookups, options.max_peer_lookups);
            if (!slot) co_return;
            auto job = [self, local, peer] { return lan_peer_facts(self->ctx, local, peer); };
            // Taken before the question goes out, so time spent waiting for the pool counts
            // towards the age of the answer and the facts do not look fresher than they are.
            const auto asked = options.clock ? options.clock() : std::chrono::steady_clock::time_point{};
            try {
                conn_ctx.peer = co_await runtime::run_blocking(*ctx.runtime, std::move(job));
            } catch (const std::exception&) {
                co_return;  // shutting down: no answer
            }
            if (options.clock) conn_ctx.peer.read_at = asked;  // on the clock the sessions' ages are measured on
        }
        // Judged with the facts just read, hence after the lookup. A refused peer gets no reply;
        // its socket closes as it goes out of scope.
        auto admission = admit(is_trusted_lan_peer(conn_ctx, peer.address()));
        if (!admission) co_return;
        // Frames and replies are small writes that follow each other; with
        // Nagle's algorithm each would wait for the peer's delayed ACK (40 ms).
        socket.set_option(tcp::no_delay(true), ec);
        auto run = connection(beast::tcp_stream(std::move(socket)), peer.address(), std::move(admission),
                              std::move(conn_ctx));
        co_await std::move(run);
    }

    asio::awaitable<bool> write_all(beast::tcp_stream& stream, const std::string& bytes) {
        stream.expires_after(options.write);
        auto [ec, n] = co_await asio::async_write(stream, asio::buffer(bytes), use_nothrow);
        (void)n;
        co_return !ec;
    }

    // The names this server answers to besides IP literals and "localhost":
    // this machine's host name (also under ".local") and the clock's
    // configured host name.
    std::vector<std::string> host_names() const {
        std::vector<std::string> names;
        if (auto self = platform::this_host_name(); !self.empty()) {
            names.push_back(self);
            names.push_back(self + ".local");
        }
        const auto snapshot = ctx.settings ? ctx.settings() : settings::default_desktop_settings();
        if (auto url = transport::lan::ClockUrl::parse(transport::lan::normalize_clock_url(snapshot.clock_url)))
            if (!url->host.empty()) names.push_back(url->host);
        return names;
    }

    // One request per connection: read the head, pick a route, write the reply, close. Only an
    // accepted upgrade keeps the stream longer. The stream, request and origin live in this frame,
    // so the references handed to the awaited routes stay valid, and the admission is held at
    // least until the frame ends.
    asio::awaitable<void> connection(beast::tcp_stream stream, asio::ip::address peer, std::shared_ptr<Admission> admission,
                                     LanRealtimeContext conn_ctx) {
        auto control = std::make_shared<ConnectionControl>();
        control->stream = &stream;
        if (!track(stream.get_executor(), control)) co_return;

        // The head: until CR LF CR LF, within the per-read and total limits.
        std::string buffer;
        std::size_t head_end = 0;
        // Two limits work together: head_read bounds one silent stretch and this deadline the
        // whole head, so a peer sending a byte at a time cannot hold its place by restarting the
        // shorter one.
        const auto head_deadline = std::chrono::steady_clock::now() + options.head_total;
        char chunk[kLanReadChunk];
        for (;;) {
            if (buffer.size() >= kLanHeadLimit) co_return;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(head_deadline -
                                                                                     std::chrono::steady_clock::now());
            if (left.count() <= 0) co_return;
            stream.expires_after(std::min(options.head_read, left));
            auto [ec, n] = co_await stream.async_read_some(asio::buffer(chunk), use_nothrow);
            if (ec || n == 0) co_return;
            buffer.append(chunk, n);
            // The search covers the whole buffer, because the four end bytes can be split between
            // two reads.
            if (auto m = find_head_end(buffer)) {
                head_end = *m;
                break;
            }
        }
        auto request = parse_lan_request_head(std::string_view(buffer).substr(0, head_end));
        if (!request) co_return;
        // Bytes that came in with the head belong to the body or to the first WebSocket frames.
        // With the end mark at offset 100 in a buffer of 150 bytes, the rest starts at 104 and
        // holds 46 bytes.
        std::string body = buffer.substr(head_end + 4);
        buffer = {};
        const AllowOrigin origin = lan_allow_origin(request->header("origin"));

        std::string reply;
        const auto host = request->header("host");
        // Literals and localhost are tried first, without names, so the host name and settings are
        // looked up only for a Host that needs them. The test stands before every route, OPTIONS
        // included.
        if (!is_allowed_lan_host(host, {}) && !is_allowed_lan_host(host, host_names())) {
            // A page whose name was rebound to this machine's address.
            reply = lan_json_reply(421, origin, error_body("host_not_allowed"));
        } else if (request->method == "OPTIONS") {
            reply = lan_options_reply(origin);
        } else if (request->path == kWsPath) {
            auto key = request->header("sec-websocket-key");
            if (request->method == "GET" && is_websocket_upgrade(request->header("upgrade")) && key &&
                !util::trim_unicode(*key).empty()) {
                // Browsers do not apply CORS to WebSocket connections, so a foreign origin has to
                // be refused by the server itself.
                if (origin.kind == OriginKind::foreign) {
                    reply = lan_json_reply(403, origin, error_body("origin_not_allowed"));
                } else {
                    auto session =
                        voice_session(stream, peer, conn_ctx, admission, *request, origin, *key, std::move(body));
                    co_await std::move(session);
                    co_return;
                }
            } else {
                reply = lan_json_reply(426, origin, error_body("websocket_upgrade_required"));
            }
        } else if (request->method == "GET" && request->path == kStatusPath) {
            auto probe = probe_local_brains(ctx);
            auto status = co_await std::move(probe);
            std::string json;
            if (!lan_realtime_status_json(status, json)) json = R"({"ok":false})";
            reply = lan_json_reply(200, origin, json);
        } else if (request->method == "GET" && is_lan_notes_path(request->path)) {
            auto route = notes(*request, origin);
            reply = co_await std::move(route);
        } else if (request->method == "POST" && request->path == kTranscriptionPath) {
            auto route = transcription(stream, peer, conn_ctx, *request, origin, std::move(body));
            reply = co_await std::move(route);
        } else {
            reply = lan_json_reply(404, origin, error_body("not_found"));
        }
        (void)co_await write_all(stream, reply);
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    // The folder scan and reads go to the pool; a pool that is shutting down
    // leaves the connection without a reply.
    asio::awaitable<std::string> notes(const LanRequest& request, const AllowOrigin& origin) {
        auto job = [path = request.path, query = request.query] { return lan_notes_reply(path, query); };
        try {
            const LanNotesReply answer = co_await runtime::run_blocking(*ctx.runtime, std::move(job));
            co_return lan_json_reply(answer.status, origin, answer.body);
        } catch (const std::exception&) {
            // An empty reply writes no bytes, and connection() then closes the stream.
            co_return std::string();
        }
    }

    // The upgrade answered, then the session on the same stream until it ends.
    asio::awaitable<void> voice_session(beast::tcp_stream& stream, const asio::ip::address& peer,
                                        const LanRealtimeContext& conn_ctx, const std::shared_ptr<Admission>& admission,
                                        const LanRequest& request, const AllowOrigin& origin, const std::string& key,
                                        std::string early) {
        const bool trusted = is_trusted_lan_request(conn_ctx, peer, request);
        auto slot = admit_session(trusted);
        if (!slot) {
            stream.close();  // over the cap: no reply
            co_return;
        }
        const std::string accept = websocket_accept_reply(key, origin);
        if (!co_await write_all(stream, accept)) co_return;
        // Lifts the deadline set for the handshake reply. From here the session works on the bare
        // socket, under the idle and write limits passed to it below.
        stream.expires_never();
        LanWsPeer who{peer, request.header("origin").has_value(), trusted};
        LanWsSessionOptions session_options{options.session_idle, options.session_write, options.peer_facts_max_age,
                                            options.clock};
        // The turns' questions count against the same bound as the ones
        // asked as peers connect.
        auto self = shared_from_this();
        // Null tells the session that the bound is reached; otherwise the place is given back when
        // the returned pointer is dropped.
        session_options.lookup_slot = [self]() -> std::shared_ptr<void> {
            return self->take_slot(&Impl::lookups, self->options.max_peer_lookups);
        };
        // Shared with the callback, so a turn that changes the verdict moves the same admission
        // and slot that are given back once the session is over.
        auto standing = std::make_shared<SessionStanding>(SessionStanding{admission, std::move(*slot)});
        session_options.trust_changed = [self, standing](bool now_trusted) { return self->rejudge(*standing, now_trusted); };
        std::string id = "lan_" + std::to_string(session_numbers.fetch_add(1) + 1);
        auto session = run_lan_realtime_ws_session(stream.socket(), conn_ctx, std::move(id), std::move(who),
                                                   std::move(early), session_options);
        co_await std::move(session);
        boost::system::error_code ignored;
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream.close();
    }

    asio::awaitable<std::string> transcription(beast::tcp_stream& stream, const asio::ip::address& peer,
                                               const LanRealtimeContext& conn_ctx, const LanRequest& request,
                                               const AllowOrigin& origin, std::string body) {
        const auto length = parse_content_length(request.header("content-length"));
        // A length is required and bounded before more of the body is read. Exactly 4194304 bytes
        // still pass; one more is refused.
        if (!length || *length == 0 || *length > kLanAsrMaxBody)
            co_return lan_json_reply(400, origin, error_body("invalid_content_length"));
        // A silent peer stops the reading, not the connection: the reply
        // still goes out, so the socket's own read is raced with a timer.
        stream.expires_never();
        char chunk[kLanReadChunk];
        asio::steady_timer timer(stream.get_executor());
        // With a length of 5000 and 1000 bytes already in from the head, 4000 are left, read as at
        // most 2048 and then 1952 when the reads come back full. The timer starts again for each
        // read, so it bounds silence and not the whole upload.
        while (body.size() < *length) {
            const std::size_t want = std::min<std::uint64_t>(kLanReadChunk, *length - body.size());
            timer.expires_after(options.body_read);
            auto read = stream.socket().async_read_some(asio::buffer(chunk, want), use_nothrow);
            // Whichever finishes first wins and the other is cancelled; index 0 is the read.
            // Neither throws, so a failed read can win as well and is caught by its error code
            // below.
            auto result = co_await (std::move(read) || timer.async_wait(use_nothrow));
            if (result.index() != 0) break;  // go on with what arrived
            auto [ec, n] = std::get<0>(result);
            if (ec || n == 0) break;
            body.append(chunk, n);
        }
        auto wav = find_wav_payload(body);
        if (!wav) co_return lan_json_reply(400, origin, error_body("missing_wav_payload"));

        settings::DesktopSettings snapshot = ctx.settings ? ctx.settings() : settings::default_desktop_settings();
        if (!is_trusted_lan_request(conn_ctx, peer, request)) snapshot = keep_recognition_local(std::move(snapshot));
        // The WAV is copied because find_wav_payload() returned a view into the body, which is
        // emptied on the next line.
        auto job = [wav = std::string(*wav), snapshot = std::move(snapshot)] { return transcribe_lan_wav(wav, snapshot); };
        body = {};
        Transcript heard;
        try {
            heard = co_await runtime::run_blocking(*ctx.runtime, std::move(job));
        } catch (const std::exception& e) {
            // A pool that is shutting down ends here too, and is answered with a 500 that carries
            // the message.
            heard = {false, {}, {}, e.what()};
        }
        util::Json out = util::Json::object();
        if (heard.ok) {
            out["engine"] = heard.engine;
            out["ok"] = true;
            out["text"] = heard.text;
            co_return lan_json_reply(200, origin, util::dump_json(out));
        }
        out["error"] = heard.error;
        out["ok"] = false;
        out["text"] = "";
        co_return lan_json_reply(500, origin, util::dump_json(out));
    }
};

LanRealtimeServer::~LanRealtimeServer() { stop(); }

state::LanListenerState LanRealtimeServer::listener() const { return impl_->recorded; }
const LanRealtimeContext& LanRealtimeServer::context() const { return impl_->ctx; }
std::size_t LanRealtimeServer::open_connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->open;
}
void LanRealtimeServer::stop() { impl_->stop(); }

// Tries the candidates in order and returns a server even when no port could be bound. The
// listener is then recorded as not running and no accept loop starts, so a caller has to look at
// listener() or the state to learn the outcome.
std::shared_ptr<LanRealtimeServer> start_lan_realtime_server(const std::shared_ptr<state::AppState>& state,
                                                             runtime::Runtime& runtime, LanServerOptions options) {
    const auto snapshot = settings::settings_snapshot(state->settings);
    const std::uint16_t preferred = snapshot.lan_realtime_port == 0 ? kLanRealtimeDefaultPort : snapshot.lan_realtime_port;
    const std::string bind_address = options.bind_address.value_or(platform::lan_network_settings().listen_address);

    LanRealtimeContext ctx = lan_realtime_context(state, runtime);
    ctx.tcp_probe = options.tcp_probe;
    ctx.engines = options.engines;
    auto& io = runtime::runtime_io(runtime);
    // Worked out before the next line moves the options away.
    const auto candidates = lan_port_candidates(preferred, options.fallback_ports);
    auto impl = std::make_shared<LanRealtimeServer::Impl>(io, std::move(options), std::move(ctx));

    std::optional<std::string> error;
    std::optional<std::uint16_t> bound;
    boost::system::error_code aec;
    const auto address = asio::ip::make_address(bind_address, aec);
    for (auto port : candidates) {
        if (aec) {
            error = bind_address + ":" + std::to_string(port) + ": " + aec.message();
            continue;
        }
        boost::system::error_code ec;
        tcp::acceptor& acceptor = impl->acceptor;
        const tcp::endpoint endpoint(address, port);
        // Each step runs only if the one before succeeded, so ec keeps the first failure. The
        // close afterwards is what lets open() succeed again for the next port.
        acceptor.open(endpoint.protocol(), ec);
        if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) acceptor.bind(endpoint, ec);
        if (!ec) acceptor.listen(kListenBacklog, ec);
        if (ec) {
            error = bind_address + ":" + std::to_string(port) + ": " + ec.message();
            boost::system::error_code ignored;
            acceptor.close(ignored);
            continue;
        }
        acceptor.non_blocking(true, ec);
        if (ec) {
            boost::system::error_code ignored;
            acceptor.close(ignored);
            continue;
        }
        bound = port;
        break;
    }

    state::LanListenerState recorded;
    recorded.lan_ip = choose_lan_ipv4();
    if (bound) {
        recorded.running = true;
        recorded.port = *bound;
    } else {
        recorded.port = preferred;
        recorded.bind_error = error;
    }
    impl->recorded = recorded;
    state->lan_listener->set(recorded);

    auto server = std::make_shared<LanRealtimeServer>(impl);
    // Started on the acceptor's strand, where stop() also closes it, and only after the listener
    // state has been recorded, so listener() can read that without a lock.
    if (bound) asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    // The stored function holds a reference to the server and keeps it alive while it stays in the
    // state, even if the caller drops its own.
    state->lan_server_stop.set([server] { server->stop(); });
    return server;
}

void stop_lan_realtime_server(state::AppState& state) {
    // Taken out of the state: the server (its sockets and strands) must go
    // while the runtime's io_context still exists, and the state outlives it.
    std::function<void()> stop;
    // The swap leaves the slot empty, so a second call finds nothing to run, and the stop itself
    // runs after with() has returned. The reference to the server goes when this function ends.
    state.lan_server_stop.with([&](std::function<void()>& slot) { stop.swap(slot); });
    if (stop) stop();
}

}  // namespace vantrel::lan_realtime
