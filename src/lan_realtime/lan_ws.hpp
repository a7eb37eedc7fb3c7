#pragma once
// WebSocket framing of the LAN voice sessions, written by hand: the reader
// that turns the clock's bytes into messages (lenient as the clock needs:
// unmasked client frames are accepted, RSV bits ignored), the frames the
// server writes, and the session's outgoing queue with its one writer.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vantrel::lan_realtime {

// One frame's payload, and one message put together from fragments.
inline constexpr std::uint64_t kLanWsMaxPayload = 16u << 20;
inline constexpr std::size_t kLanWsQueueCapacity = 128;
// Bytes queued and not yet written: a sender waits while this much is, so
// that 128 large messages (pongs echoing large pings) cannot pile up. A
// larger message still goes alone.
inline constexpr std::size_t kLanWsQueueBytes = 4u << 20;
// RFC 6455's limit of a control frame's payload, held to for peers that are
// not trusted (each ping's payload comes back in a queued pong).
inline constexpr std::uint64_t kLanWsControlMax = 125;

// The largest payload of a text message, a binary message and a control
// frame that the reader accepts; each at most kLanWsMaxPayload.
struct LanWsLimits {
    std::uint64_t text = kLanWsMaxPayload;
    std::uint64_t binary = kLanWsMaxPayload;
    std::uint64_t control = kLanWsMaxPayload;
};

enum class LanWsOpcode : std::uint8_t { continuation = 0, text = 1, binary = 2, close = 8, ping = 9, pong = 10 };

// One queued outgoing message; the writer makes one frame of it.
struct LanWsOutgoing {
    enum class Kind { text, binary, pong, close };
    Kind kind = Kind::text;
    std::string payload;

    bool operator==(const LanWsOutgoing&) const = default;
};
LanWsOpcode lan_ws_opcode(LanWsOutgoing::Kind kind);

// A server frame's head: FIN and the opcode, then the shortest length form
// (7 bits, 126 and 16 bits, 127 and 64 bits, big-endian); never masked.
std::string lan_ws_frame_header(LanWsOpcode opcode, std::uint64_t length);

// The status a Close answers with: the first two payload bytes, 1000 when
// there are fewer; 1005, 1006 and 1015 (never valid on the wire) read as 1000.
std::string lan_ws_close_status(std::string_view payload);

// A complete message or control frame read from the peer.
struct LanWsIncoming {
    enum class Kind { text, binary, close, ping };
    Kind kind = Kind::text;
    std::string payload;

    bool operator==(const LanWsIncoming&) const = default;
};

// Reads frames from bytes as they arrive and puts fragmented messages back
// together. A payload grows only with the bytes that arrived, so a frame
// that announces a large length holds nothing until it is sent. Unlike RFC
// 6455, a text or binary frame during a fragmented message is not an error:
// it drops the collection and starts a new one (with FIN set too, and then
// waits for a continuation).
class LanWsFrameReader {
public:
    // Takes the next bytes; complete messages and control frames go to `out`
    // in order. False on a frame error (a 64-bit length or a message over
    // kLanWsMaxPayload, a continuation without a first fragment, an unknown
    // opcode): the session ends, and what came before it in `out` stands.
    // After a Close, later bytes are not read.
    bool feed(std::string_view bytes, std::vector<LanWsIncoming>& out);
    // The same up to the end of the first message or control frame: the
    // bytes after it stay in `bytes`, so that the next frame is read with
    // the limits the caller sets after handling that message.
    bool feed_one(std::string_view& bytes, std::vector<LanWsIncoming>& out);
    // Frames read whole so far.
    std::uint64_t frames() const { return frames_; }
    // For the frames that start from now on; a message or frame over its
    // limit is a frame error, known from its head.
    void set_limits(const LanWsLimits& limits) { limits_ = limits; }

private:
    bool feed_some(std::string_view& bytes, std::vector<LanWsIncoming>& out, bool one);
    bool frame_done(std::vector<LanWsIncoming>& out);
    std::uint64_t limit_of(std::uint8_t opcode) const;

    LanWsLimits limits_;

    std::string head_;
    bool in_payload_ = false;
    bool fin_ = false;
    std::uint8_t opcode_ = 0;
    bool masked_ = false;
    std::uint8_t key_[4] = {};
    std::uint64_t length_ = 0;
    std::string payload_;
    bool collecting_ = false;
    std::uint8_t collected_opcode_ = 0;
    std::string collection_;
    bool closed_ = false;
    bool failed_ = false;
    std::uint64_t frames_ = 0;
};

// The queue carries messages, or nothing when the last sender has let go.
using LanWsChannel =
    boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<LanWsOutgoing>)>;

// The bytes of a session's queue, shared by its senders and its writer on
// the session's strand.
struct LanWsBacklog {
    explicit LanWsBacklog(const boost::asio::any_io_executor& ex);
    std::size_t bytes = 0;
    bool closed = false;                 // the writer has ended
    boost::asio::steady_timer written;   // cancelled whenever bytes go out
};

// A producer's handle on a session's queue. Copies share one handle; when
// the last copy goes, the writer ends after writing what was queued.
class LanWsSender {
public:
    LanWsSender() = default;
    explicit LanWsSender(std::shared_ptr<LanWsChannel> channel, std::shared_ptr<LanWsBacklog> backlog = nullptr);

    // Waits for room (capacity 128, which paces audio to the writer, and
    // kLanWsQueueBytes with a backlog); false once the writer has ended.
    // Name the message before co_await-ing.
    boost::asio::awaitable<bool> send(LanWsOutgoing message) const;
    void reset() { shared_.reset(); }
    explicit operator bool() const { return shared_ != nullptr; }

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Last time (steady clock, ns) a frame was read or written: the idle check.
using LanWsActivity = std::shared_ptr<std::atomic<std::int64_t>>;
std::int64_t lan_ws_now_ns();

// Writes one frame: head, then payload; a write unfinished after `limit`
// fails. True when it was written whole.
boost::asio::awaitable<bool> lan_ws_send(boost::asio::ip::tcp::socket& socket, LanWsOpcode opcode,
                                         std::string_view payload, std::chrono::milliseconds limit);

// The writer: every queued message as one frame, in queue order. Ends after
// a Close, on a write failure, or when every sender has gone and the queue
// is empty; then closes the queue: waiting senders and later ones fail.
// Every producer of the queue runs on the socket's executor (a strand).
boost::asio::awaitable<void> lan_ws_outgoing_pump(std::shared_ptr<LanWsChannel> channel,
                                                  boost::asio::ip::tcp::socket& socket,
                                                  std::chrono::milliseconds write_limit, LanWsActivity activity,
                                                  std::shared_ptr<LanWsBacklog> backlog = nullptr);

}  // namespace vantrel::lan_realtime
