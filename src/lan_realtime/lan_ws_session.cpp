#include "lan_realtime/lan_ws_session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lan_realtime/lan_voice_turn.hpp"
#include "runtime/runtime.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 16384;

LanWsOutgoing json_message(const util::Json& j) { return {LanWsOutgoing::Kind::text, util::dump_json(j)}; }

// The member as a text, trimmed; none when absent, not a text or blank.
std::optional<std::string> trimmed_text(const util::Json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    auto t = util::trim_unicode(it->get_ref<const std::string&>());
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

std::string lowered(const util::Json& obj, const char* name) {
    auto it = obj.find(name);
    if (it == obj.end() || !it->is_string()) return {};
    return util::ascii_lower(util::trim_unicode(it->get_ref<const std::string&>()));
}

void apply_brain_target(LanRealtimeConnection& conn, const util::Json& obj) {
    auto it = obj.find("brain_target");
    if (it == obj.end() || !it->is_string()) return;
    auto t = util::ascii_lower(util::trim_unicode(it->get_ref<const std::string&>()));
    if (t == "ollama" || t == "openclaw" || t == "terminal") conn.brain_target = std::move(t);
}

void apply_sample_rate(LanRealtimeConnection& conn, const util::Json* value) {
    if (!value || !value->is_number_integer()) return;
    if (value->is_number_unsigned()) {
        const auto v = value->get<std::uint64_t>();
        if (v >= 8000 && v <= 48000) conn.sample_rate = static_cast<std::uint32_t>(v);
    } else {
        const auto v = value->get<std::int64_t>();
        if (v >= 8000 && v <= 48000) conn.sample_rate = static_cast<std::uint32_t>(v);
    }
}

const util::Json* member(const util::Json& obj, const char* name) {
    auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

void append_chunk(LanRealtimeConnection& conn, const util::Json& obj) {
    const util::Json* chunk = nullptr;
    for (const char* name : {"audio", "audio_b64", "chunk", "data"}) {
        if ((chunk = member(obj, name))) break;
    }
    if (!chunk || !chunk->is_string()) return;
    std::string_view text = util::trim_unicode(chunk->get_ref<const std::string&>());
    if (text.empty()) return;
    if (auto at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
    auto bytes = util::base64_decode(text);
    if (!bytes || conn.pcm.size() + bytes->size() > conn.pcm_limit) return;
    conn.pcm.append(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

std::uint64_t next_turn(LanRealtimeConnection& conn) {
    const auto id = conn.turns->fetch_add(1) + 1;
    conn.abort->store(false);
    return id;
}

// What the session knows of its peer, shared by its reader and its turns
// and used only on the session's strand: the reader goes by the latest
// answer, a turn asks again first when that may no longer hold.
struct SessionTrust {
    LanWsPeer peer;
    LanPeerFacts facts;
    std::chrono::milliseconds max_age;

    bool trusted(const LanRealtimeContext& ctx) const {
        return !peer.has_origin && is_trusted_lan_peer(ctx, facts, peer.address);
    }
    // Two turns may ask at once: the later question's answer stays.
    void take(LanPeerFacts fresh) {
        if (fresh.read_at >= facts.read_at) facts = std::move(fresh);
    }
};

// The clock's address asked about on the pool. None when the session ends
// first (the answer is dropped when it comes) or the runtime is shutting
// down.
asio::awaitable<std::optional<LanPeerFacts>> ask_clock_facts(const LanRealtimeContext& ctx, asio::ip::address peer,
                                                             std::shared_ptr<LanTurnGate> gate) {
    struct Answer {
        bool done = false;
        std::optional<LanPeerFacts> facts;
    };
    auto answer = std::make_shared<Answer>();
    LanRealtimeContext clock;
    clock.trusted_clock = ctx.trusted_clock;
    const auto ex = co_await asio::this_coro::executor;
    const bool queued = ctx.runtime && ctx.runtime->spawn_blocking([clock, peer, answer, gate, ex] {
        std::optional<LanPeerFacts> facts;
        try {
            facts = lan_clock_peer_facts(clock, peer);
        } catch (...) {
            // No answer: the turn goes without trust.
        }
        asio::post(ex, [answer, gate, facts = std::move(facts)]() mutable {
            answer->done = true;
            answer->facts = std::move(facts);
            gate->wake();
        });
    });
    if (!queued) co_return std::nullopt;
    while (!answer->done) {
        if (gate->over()) co_return std::nullopt;
        auto wait = gate->changed();
        co_await std::move(wait);
    }
    co_return std::move(answer->facts);
}

// A turn with the peer's trust as it is now. When the facts may have changed
// since they were read, the kernel is asked again and the turn waits for the
// answer; a failed question leaves the peer untrusted.
asio::awaitable<void> run_turn(std::shared_ptr<SessionTrust> trust, LanTurnInput input, bool recognise) {
    const auto now = std::chrono::steady_clock::now();
    if (lan_peer_facts_stale(input.context, trust->facts, trust->peer.address, trust->max_age, now)) {
        auto ask = ask_clock_facts(input.context, trust->peer.address, input.gate);
        auto fresh = co_await std::move(ask);
        if (input.gate->over()) co_return;
        if (fresh) trust->take(std::move(*fresh));
        else trust->facts.link_addresses.clear();
    }
    input.trusted = trust->trusted(input.context);
    auto task = recognise ? lan_realtime_asr_turn(std::move(input)) : lan_realtime_reply_turn(std::move(input));
    co_await std::move(task);
}

// Acknowledges what was read at once. A peer that writes with Nagle's
// algorithm (most do) holds its next small frame, such as the "stop" that
// ends an utterance, until its last one is acknowledged, and the kernel
// would delay that acknowledgement by up to 40 ms.
void ack_now(tcp::socket& socket) {
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// A peer that is not trusted gets smaller messages, so that eight such
// sessions cannot make the app hold gigabytes (a JSON text takes many times
// its size once parsed).
void apply_limits(LanWsFrameReader& reader, bool trusted) {
    if (trusted) reader.set_limits({});
    else reader.set_limits({kLanUntrustedTextMax, kLanUntrustedAudioMax, kLanWsControlMax});
}

struct SessionLoop {
    tcp::socket& socket;
    LanRealtimeConnection conn;
    std::shared_ptr<SessionTrust> trust;
    LanWsSessionOptions options;
    LanWsActivity activity;
    std::shared_ptr<LanWsChannel> channel;
    std::shared_ptr<LanTurnGate> gate;

    // Queues a message of the loop itself; a closed queue is ignored.
    static asio::awaitable<void> queue(const LanWsSender& sender, LanWsOutgoing message) {
        auto send = sender.send(std::move(message));
        (void)co_await std::move(send);
    }

    void start_turn(const LanTurnStart& start, const LanWsSender& sender) {
        LanTurnInput input;
        input.sample_rate = start.sample_rate;
        if (start.recognise) input.audio = start.input;
        else input.text = start.input;
        input.locale = conn.locale;
        input.ui_locale = conn.ui_locale;
        input.brain_target = conn.brain_target;
        input.context = conn.context;
        input.sender = sender;
        input.abort = conn.abort;
        input.turns = conn.turns;
        input.turn_id = start.turn_id;
        input.gate = gate;
        // Asked only while the reader runs (abort is set when it ends), so the
        // socket is still this session's.
        input.peer_gone = [fd = socket.native_handle()] {
            char c = 0;
            const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
        };
        auto task = run_turn(trust, std::move(input), start.recognise);
        asio::co_spawn(socket.get_executor(), std::move(task), asio::detached);
    }

    // False when the session ends.
    asio::awaitable<bool> handle(LanWsIncoming& message, const LanWsSender& sender) {
        switch (message.kind) {
            case LanWsIncoming::Kind::binary: lan_ws_on_binary(conn, message.payload); co_return true;
            case LanWsIncoming::Kind::ping: {
                auto pong = queue(sender, {LanWsOutgoing::Kind::pong, std::move(message.payload)});
                co_await std::move(pong);
                co_return true;
            }
            case LanWsIncoming::Kind::close: {
                auto close = queue(sender, {LanWsOutgoing::Kind::close, lan_ws_close_status(message.payload)});
                co_await std::move(close);
                co_return false;
            }
            case LanWsIncoming::Kind::text: {
                auto reaction = lan_ws_on_text(conn, message.payload);
                // A newer turn or an abort: turns waiting on the pool look again.
                gate->wake();
                for (auto& reply : reaction.replies) {
                    auto send = queue(sender, std::move(reply));
                    co_await std::move(send);
                }
                if (reaction.turn) start_turn(*reaction.turn, sender);
                co_return true;
            }
        }
        co_return true;
    }

    asio::awaitable<void> read_loop(LanWsSender sender, std::string early) {
        LanWsFrameReader reader;
        std::vector<LanWsIncoming> messages;
        asio::steady_timer idle(socket.get_executor());
        char chunk[kReadChunk];
        std::string_view bytes = early;
        for (;;) {
            // The writer has failed: nothing can be answered any more.
            if (!channel->is_open()) break;
            const bool trusted = trust->trusted(conn.context);
            if (bytes.empty()) {
                std::size_t n = 0;
                if (trusted) {
                    auto [ec, got] = co_await socket.async_read_some(asio::buffer(chunk), use_nothrow);
                    if (ec || got == 0) break;
                    n = got;
                    ack_now(socket);
                } else {
                    const auto last = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(activity->load()));
                    if (std::chrono::steady_clock::now() - last >= options.idle) break;
                    idle.expires_at(last + options.idle);
                    auto read = socket.async_read_some(asio::buffer(chunk), use_nothrow);
                    auto result = co_await (std::move(read) || idle.async_wait(use_nothrow));
                    if (result.index() != 0) continue;  // looked at again with the writer's activity
                    auto [ec, got] = std::get<0>(result);
                    if (ec || got == 0) break;
                    n = got;
                    ack_now(socket);
                }
                bytes = std::string_view(chunk, n);
            }
            messages.clear();
            apply_limits(reader, trusted);
            conn.pcm_limit = trusted ? kLanPcmMaxBytes : kLanUntrustedAudioMax;
            const auto frames_before = reader.frames();
            const bool ok = reader.feed(bytes, messages);
            bytes = {};
            if (reader.frames() != frames_before) activity->store(lan_ws_now_ns());
            bool go_on = ok;
            for (auto& message : messages) {
                auto step = handle(message, sender);
                if (!co_await std::move(step)) {
                    go_on = false;
                    break;
                }
            }
            if (!go_on) break;
        }
        // Running turns stop at their next check, waits on the pool and sends
        // are given up; the writer ends when they have let go of the queue too.
        conn.abort->store(true);
        gate->end();
        sender.reset();
    }
};

// The writer; once it has ended (a failed write, most likely) the reader
// stops too, rather than keep a session that can no longer answer.
asio::awaitable<void> write_then_stop_reading(std::shared_ptr<LanWsChannel> channel, tcp::socket& socket,
                                              std::chrono::milliseconds limit, LanWsActivity activity,
                                              std::shared_ptr<LanWsBacklog> backlog) {
    auto pump = lan_ws_outgoing_pump(std::move(channel), socket, limit, std::move(activity), std::move(backlog));
    co_await std::move(pump);
    boost::system::error_code ignored;
    socket.cancel(ignored);
}

}  // namespace

LanWsReaction lan_ws_on_text(LanRealtimeConnection& conn, std::string_view text) {
    LanWsReaction out;
    if (!util::is_valid_utf8(text)) return out;
    auto parsed = util::parse_json_strict(text);
    if (!parsed || !parsed->is_object()) return out;
    const util::Json& obj = *parsed;
    const std::string type = lowered(obj, "type");

    if (type == "hello") {
        if (auto v = trimmed_text(obj, "locale")) conn.locale = std::move(v);
        if (auto v = trimmed_text(obj, "ui_locale")) conn.ui_locale = std::move(v);
        apply_brain_target(conn, obj);
        if (const auto* params = member(obj, "audio_params"); params && params->is_object())
            apply_sample_rate(conn, member(*params, "sample_rate"));
        std::string target;
        if (conn.brain_target) target = *conn.brain_target;
        else if (conn.context.settings) target = conn.context.settings().local_brain_target;
        else target = settings::default_desktop_settings().local_brain_target;
        util::Json j = util::Json::object();
        j["active_rtc_provider"] = "lan-" + target;
        j["audio_params"] = {{"channels", 1}, {"format", "pcm"}, {"frame_duration", 60}, {"sample_rate", 16000}};
        j["brain_target"] = target;
        j["session_id"] = conn.session_id;
        j["transport"] = "lan_local_ws";
        j["type"] = "hello";
        out.replies.push_back(json_message(j));
    } else if (type == "listen") {
        apply_brain_target(conn, obj);
        const std::string state = lowered(obj, "state");
        if (state == "start") {
            conn.abort->store(true);
            conn.turns->fetch_add(1);
            conn.pcm.clear();
            conn.listening = true;
            apply_sample_rate(conn, member(obj, "sample_rate"));
        } else if (state == "chunk") {
            append_chunk(conn, obj);
        } else if (state == "stop") {
            conn.listening = false;
            std::string audio = std::move(conn.pcm);
            conn.pcm = {};
            if (audio.size() < kLanMinTurnAudioBytes) {
                util::Json j = util::Json::object();
                j["credits_charged"] = 0;
                j["text"] = "";
                j["type"] = "stt";
                out.replies.push_back(json_message(j));
            } else {
                out.turn = LanTurnStart{true, std::move(audio), conn.sample_rate, next_turn(conn)};
            }
        } else if (state == "detect") {
            if (auto said = trimmed_text(obj, "text"))
                out.turn = LanTurnStart{false, std::move(*said), conn.sample_rate, next_turn(conn)};
        }
    } else if (type == "abort") {
        conn.abort->store(true);
    } else if (type == "ping") {
        util::Json j = util::Json::object();
        if (const auto* ts = member(obj, "ts")) j["ts"] = *ts;
        j["type"] = "pong";
        out.replies.push_back(json_message(j));
    }
    return out;
}

void lan_ws_on_binary(LanRealtimeConnection& conn, std::string_view bytes) {
    if (!conn.listening || conn.pcm.size() + bytes.size() > conn.pcm_limit) return;
    conn.pcm.append(bytes);
}

asio::awaitable<void> run_lan_realtime_ws_session(tcp::socket& socket, LanRealtimeContext ctx, std::string session_id,
                                                  LanWsPeer peer, std::string early, LanWsSessionOptions options) {
    auto channel = std::make_shared<LanWsChannel>(socket.get_executor(), kLanWsQueueCapacity);
    auto activity = std::make_shared<std::atomic<std::int64_t>>(lan_ws_now_ns());
    auto gate = std::make_shared<LanTurnGate>(socket.get_executor());
    auto trust = std::make_shared<SessionTrust>(SessionTrust{std::move(peer), ctx.peer, options.peer_facts_max_age});
    SessionLoop loop{socket, LanRealtimeConnection{}, std::move(trust), options, activity, channel, gate};
    loop.conn.session_id = std::move(session_id);
    loop.conn.context = std::move(ctx);
    auto backlog = std::make_shared<LanWsBacklog>(socket.get_executor());
    LanWsSender sender(channel, backlog);
    auto reading = loop.read_loop(std::move(sender), std::move(early));
    auto writing = write_then_stop_reading(channel, socket, options.write, activity, backlog);
    co_await (std::move(reading) && std::move(writing));
}

}  // namespace vantrel::lan_realtime
