#include "lan_realtime/lan_ws_session.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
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

using SteadyClock = std::chrono::steady_clock;

// One line on stderr, written whole so that lines of sessions do not mix.
void log_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// What the session knows of its peer and the answer it goes by, used only on
// the session's strand. The reader, the turns and the server's counts follow
// `trusted`; the reader holds the peer to the smaller limits while a
// question is out.
struct SessionTrust : std::enable_shared_from_this<SessionTrust> {
    SessionTrust(const asio::any_io_executor& ex, LanWsPeer who, const LanRealtimeContext& ctx,
                 const LanWsSessionOptions& opts, std::string id, std::shared_ptr<LanTurnGate> turn_gate)
        : peer(std::move(who)),
          facts(ctx.peer),
          context(ctx),
          options(opts),
          session_id(std::move(id)),
          gate(std::move(turn_gate)),
          trusted(peer.trusted),
          reader_wake(ex) {}

    LanWsPeer peer;
    LanPeerFacts facts;
    LanRealtimeContext context;
    LanWsSessionOptions options;
    std::string session_id;
    std::shared_ptr<LanTurnGate> gate;
    bool trusted;         // the answer the session goes by
    bool asking = false;  // a question is on the pool
    // No longer trusted with no room among the untrusted sessions: the
    // session ends.
    bool refused = false;
    // The reader's wait: its idle limit, cut short when the answer changes.
    asio::steady_timer reader_wake;

    SteadyClock::time_point now() const { return options.clock ? options.clock() : SteadyClock::now(); }
    bool judge() const { return !peer.has_origin && is_trusted_lan_peer(context, facts, peer.address); }
    bool reader_trusted() const { return trusted && !asking; }

    // The peer judged with the facts as they stand (the trusted clock may
    // have changed without them); a new answer moves the session between the
    // server's counts.
    void rejudge() {
        const bool judged = judge();
        if (judged == trusted || refused) return;
        if (options.trust_changed && !options.trust_changed(judged)) {
            refused = true;
            log_line("[Vantrel LAN] " + session_id +
                     ": no longer trusted and no room for another untrusted session; closed\n");
        } else {
            trusted = judged;
        }
        reader_wake.cancel();
    }

    // The answer may no longer hold for a turn that began at `began`: one
    // read since then is not old for it, only one given for another clock.
    bool stale(SteadyClock::time_point began) const {
        if (peer.has_origin) return false;  // a page is never trusted: nothing to ask
        if (facts.read_at >= began) return lan_peer_facts_for_another_clock(context, facts, peer.address);
        return lan_peer_facts_stale(context, facts, peer.address, options.peer_facts_max_age, now());
    }

    // A question about the peer's address, unless one is out. False when
    // none could be asked: without a slot (the server's bound is full) or a
    // pool, a turn's peer is not trusted until a later turn asks; a question
    // asked ahead of the turn (`for_turn` false) is left to the turn.
    bool ask(bool for_turn) {
        if (asking) return true;
        const auto started = now();
        // The clock first: should it move meanwhile, the facts name the one
        // before and are asked again.
        auto usb = context.trusted_clock ? context.trusted_clock->usb() : std::nullopt;
        if (!lan_peer_needs_lookup(context, peer.address)) {
            // Not the USB clock's address: no table to read.
            LanPeerFacts quick;
            quick.usb_clock = std::move(usb);
            quick.read_at = started;
            facts = std::move(quick);
            rejudge();
            return true;
        }
        std::shared_ptr<void> slot;
        if (options.lookup_slot && !(slot = options.lookup_slot())) {
            if (!for_turn) return false;
            log_line("[Vantrel LAN] " + session_id +
                     ": too many peers are being asked about at once; this turn is not trusted\n");
            not_answered();
            return false;
        }
        LanRealtimeContext clock;
        clock.trusted_clock = context.trusted_clock;
        std::weak_ptr<SessionTrust> weak = weak_from_this();
        const auto ex = reader_wake.get_executor();
        asking = true;
        const bool queued = context.runtime && context.runtime->spawn_blocking(
            [clock, address = peer.address, slot = std::move(slot), weak, ex, started]() mutable {
                std::optional<LanPeerFacts> fresh;
                try {
                    fresh = lan_clock_peer_facts(clock, address);
                } catch (...) {
                    // No answer: not trusted.
                }
                slot.reset();  // the bound is on questions to the kernel
                asio::post(ex, [weak, fresh = std::move(fresh), started]() mutable {
                    // A session that has ended drops the answer.
                    if (auto self = weak.lock()) self->answered(std::move(fresh), started);
                });
            });
        if (!queued) {
            asking = false;
            if (for_turn) not_answered();
            return false;
        }
        return true;
    }

    void answered(std::optional<LanPeerFacts> fresh, SteadyClock::time_point started) {
        asking = false;
        if (gate->over()) return;
        if (fresh) {
            facts = std::move(*fresh);
            facts.read_at = started;
        } else {
            facts.link_addresses.clear();
        }
        rejudge();
        gate->wake();
    }

    // Left as it was read, without the table's entries: asked again next time.
    void not_answered() {
        facts.link_addresses.clear();
        rejudge();
    }

    // A turn begins (`for_turn`), or the utterance it will be made of: the
    // clock's cell judged again, and the question asked now when the answer
    // may no longer hold, so that it runs while the audio comes or the turn
    // gets going. False when the turn's question could not be asked.
    bool begin(SteadyClock::time_point began, bool for_turn) {
        rejudge();
        if (refused || asking || !stale(began)) return true;
        return ask(for_turn);
    }
};

// Until the session has the answer its turn may use: a question that is out
// is waited for, and one is asked again when the clock changed while it ran
// (or, for a turn that joined an older question, when that one has aged).
// False when the turn gave up (a newer turn, the session's end).
asio::awaitable<bool> await_answer(std::shared_ptr<SessionTrust> trust, const LanTurnInput& input,
                                   SteadyClock::time_point began, bool asked) {
    for (int round = 0; round < 2; ++round) {
        // A turn whose question could not be asked as it began goes without trust.
        if (!trust->asking && !(asked && trust->stale(began) && trust->ask(true))) break;
        while (trust->asking) {
            if (input.gate->over() || input.turns->load() != input.turn_id) co_return false;
            auto wait = input.gate->changed();
            co_await std::move(wait);
        }
    }
    co_return !trust->refused && !input.gate->over();
}

// A turn with the peer's trust as it is now (await_answer).
asio::awaitable<void> run_turn(std::shared_ptr<SessionTrust> trust, LanTurnInput input, bool recognise,
                               SteadyClock::time_point began, bool asked) {
    auto answer = await_answer(trust, input, began, asked);
    if (!co_await std::move(answer)) co_return;
    input.trusted = trust->trusted;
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
    // When the peer's current utterance began ("listen" "start").
    std::optional<SteadyClock::time_point> utterance_began;

    // Queues a message of the loop itself; a closed queue is ignored.
    static asio::awaitable<void> queue(const LanWsSender& sender, LanWsOutgoing message) {
        auto send = sender.send(std::move(message));
        (void)co_await std::move(send);
    }

    void start_turn(const LanTurnStart& start, const LanWsSender& sender) {
        // An utterance's turn began with it: its question may have run meanwhile.
        const auto began = start.recognise && utterance_began ? *utterance_began : trust->now();
        const bool asked = trust->begin(began, true);
        if (trust->refused) return;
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
        auto task = run_turn(trust, std::move(input), start.recognise, began, asked);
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
                if (reaction.utterance_started) {
                    utterance_began = trust->now();
                    (void)trust->begin(*utterance_began, false);
                }
                for (auto& reply : reaction.replies) {
                    auto send = queue(sender, std::move(reply));
                    co_await std::move(send);
                }
                if (reaction.turn) start_turn(*reaction.turn, sender);
                co_return !trust->refused;
            }
        }
        co_return true;
    }

    // Until the socket has bytes (true), or the session is to end (false).
    // Sessions that are not trusted also end after the idle limit. A new
    // answer cuts the wait short: the idle limit follows it.
    asio::awaitable<bool> readable() {
        for (;;) {
            if (!channel->is_open() || trust->refused) co_return false;
            auto& wake = trust->reader_wake;
            if (trust->trusted) {
                wake.expires_at(asio::steady_timer::time_point::max());
            } else {
                const auto last = SteadyClock::time_point(std::chrono::nanoseconds(activity->load()));
                if (SteadyClock::now() - last >= options.idle) co_return false;
                wake.expires_at(last + options.idle);
            }
            // The socket's readiness rather than a read: a read given up for
            // the timer could lose the bytes it had taken.
            auto ready = socket.async_wait(tcp::socket::wait_read, use_nothrow);
            auto result = co_await (std::move(ready) || wake.async_wait(use_nothrow));
            if (result.index() != 0) continue;  // looked at again: the writer's activity, a new answer
            auto [ec] = std::get<0>(result);
            co_return !ec;
        }
    }

    asio::awaitable<void> read_loop(LanWsSender sender, std::string early) {
        LanWsFrameReader reader;
        std::vector<LanWsIncoming> messages;
        char chunk[kReadChunk];
        std::string_view bytes = early;
        boost::system::error_code ec;
        socket.non_blocking(true, ec);
        for (;;) {
            // The writer has failed: nothing can be answered any more.
            if (!channel->is_open() || trust->refused) break;
            if (bytes.empty()) {
                auto wait = readable();
                if (!co_await std::move(wait)) break;
                const std::size_t n = socket.read_some(asio::buffer(chunk), ec);
                if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
                if (ec || n == 0) break;
                ack_now(socket);
                bytes = std::string_view(chunk, n);
            }
            // One message at a time, each read with the limits of the answer
            // as it stands: a message that begins a turn may change them for
            // the next.
            const bool trusted = trust->reader_trusted();
            apply_limits(reader, trusted);
            conn.pcm_limit = trusted ? kLanPcmMaxBytes : kLanUntrustedAudioMax;
            messages.clear();
            const auto frames_before = reader.frames();
            const bool ok = reader.feed_one(bytes, messages);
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
            out.utterance_started = true;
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
    auto trust = std::make_shared<SessionTrust>(socket.get_executor(), std::move(peer), ctx, options, session_id, gate);
    SessionLoop loop{socket, LanRealtimeConnection{}, std::move(trust), options, activity, channel, gate, std::nullopt};
    loop.conn.session_id = std::move(session_id);
    loop.conn.context = std::move(ctx);
    auto backlog = std::make_shared<LanWsBacklog>(socket.get_executor());
    LanWsSender sender(channel, backlog);
    auto reading = loop.read_loop(std::move(sender), std::move(early));
    auto writing = write_then_stop_reading(channel, socket, options.write, activity, backlog);
    co_await (std::move(reading) && std::move(writing));
}

}  // namespace vantrel::lan_realtime
