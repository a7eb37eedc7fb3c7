/*
 * Carries WebSocket frames both ways for a session. Incoming bytes pass through a resumable
 * reader: each frame's head is checked against the limits before its payload is collected, and
 * finished frames become messages or fragments of one. Outgoing messages go from the senders into
 * a channel, and a single pump takes them out and writes each under a time limit. Senders and pump
 * share a byte count that is raised before queueing and lowered after writing, so all of them must
 * run on one strand. When the pump stops, it closes the channel and wakes whoever still waits for
 * room.
 */
#include "lan_realtime/lan_ws.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace vantrel::lan_realtime {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

// Errors come back as values instead of exceptions, so a cancelled wait or a closed channel is
// handled by the ordinary checks below.
constexpr auto use_nothrow = asio::as_tuple(asio::use_awaitable);

// Big-endian; needs at least two bytes. The casts keep a signed char from spreading its sign: 0x03
// 0xE8 gives 3 * 256 + 232 = 1000.
std::uint16_t status_of(std::string_view two) {
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(two[0]) << 8) | static_cast<std::uint8_t>(two[1]));
}

// The last sender's goodbye, queued behind everything it sent.
asio::awaitable<void> queue_release(std::shared_ptr<LanWsChannel> channel) {
    std::optional<LanWsOutgoing> none;
    auto [ec] = co_await channel->async_send(boost::system::error_code{}, std::move(none), use_nothrow);
    (void)ec;  // the writer has ended already
}

}  // namespace

// The switch has no default, so a compiler can warn when a new kind is left out; the return after
// it serves only a value outside the enumeration.
LanWsOpcode lan_ws_opcode(LanWsOutgoing::Kind kind) {
    switch (kind) {
        case LanWsOutgoing::Kind::text: return LanWsOpcode::text;
        case LanWsOutgoing::Kind::binary: return LanWsOpcode::binary;
        case LanWsOutgoing::Kind::pong: return LanWsOpcode::pong;
        case LanWsOutgoing::Kind::close: return LanWsOpcode::close;
    }
    return LanWsOpcode::text;
}

// A text of 300 bytes gets the head 0x81, 126, 0x01, 0x2C, since 300 = 1 * 256 + 44.
std::string lan_ws_frame_header(LanWsOpcode opcode, std::uint64_t length) {
    std::string h;
    h.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));
    // 126 and 127 in this byte announce a longer length field, so 125 is the largest length it can
    // hold itself.
    if (length <= 125) {
        h.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        h.push_back(static_cast<char>(126));
        h.push_back(static_cast<char>(length >> 8));
        h.push_back(static_cast<char>(length & 0xFF));
    } else {
        h.push_back(static_cast<char>(127));
        // Highest byte first: 65536 becomes 00 00 00 00 00 01 00 00.
        for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    return h;
}

// The result is two raw bytes, ready to be a Close payload; any reason text after the status is
// dropped. 0x03 0xE9 (1001) is returned unchanged, 0x03 0xEE (1006) becomes 0x03 0xE8.
std::string lan_ws_close_status(std::string_view payload) {
    if (payload.size() < 2) return std::string("\x03\xE8", 2);
    const auto code = status_of(payload);
    if (code == 1005 || code == 1006 || code == 1015) return std::string("\x03\xE8", 2);
    return std::string(payload.substr(0, 2));
}

// Works on its own copy of the view, so the caller's view does not move.
bool LanWsFrameReader::feed(std::string_view bytes, std::vector<LanWsIncoming>& out) {
    return feed_some(bytes, out, false);
}

bool LanWsFrameReader::feed_one(std::string_view& bytes, std::vector<LanWsIncoming>& out) {
    return feed_some(bytes, out, true);
}

// A frame may be split at any byte: the head, the payload so far and the fragments live in
// members, and the next call goes on from there. After a failure each call returns false without
// reading; after a Close it returns true and leaves the bytes.
bool LanWsFrameReader::feed_some(std::string_view& bytes, std::vector<LanWsIncoming>& out, bool one) {
    // Messages already in the caller's vector do not count. With `one` set, a pong or an
    // unfinished fragment adds nothing and so does not end the loop.
    const std::size_t had = out.size();
    while (!bytes.empty() && !closed_ && !failed_ && !(one && out.size() != had)) {
        if (!in_payload_) {
            // The head: 2 bytes, the extended length, the masking key.
            const std::size_t before = head_.size();
            // The head's size is known only from its second byte. A masked frame of 300 bytes
            // first needs 2, then 2 + 2 + 4 = 8.
            std::size_t need = 2;
            if (head_.size() >= 2) {
                const auto len7 = static_cast<std::uint8_t>(head_[1]) & 0x7F;
                need += len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
                if (static_cast<std::uint8_t>(head_[1]) & 0x80) need += 4;
            }
            // Never takes more than the head needs, so head_ cannot outgrow `need` and the
            // subtraction cannot wrap.
            const std::size_t take = std::min(need - before, bytes.size());
            head_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (head_.size() < need) continue;
            if (need == 2 && ((static_cast<std::uint8_t>(head_[1]) & 0x7F) >= 126 ||
                              (static_cast<std::uint8_t>(head_[1]) & 0x80)))
                continue;  // now that the length byte is known, the head is longer

            const auto b0 = static_cast<std::uint8_t>(head_[0]);
            const auto b1 = static_cast<std::uint8_t>(head_[1]);
            fin_ = (b0 & 0x80) != 0;
            opcode_ = b0 & 0x0F;
            masked_ = (b1 & 0x80) != 0;
            std::size_t at = 2;
            length_ = b1 & 0x7F;
            if (length_ == 126) {
                length_ = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(head_[2])) << 8) |
                          static_cast<std::uint8_t>(head_[3]);
                at = 4;
            } else if (length_ == 127) {
                length_ = 0;
                for (std::size_t i = 0; i < 8; ++i) length_ = (length_ << 8) | static_cast<std::uint8_t>(head_[2 + i]);
                at = 10;
                // Must come before the sum with collection_.size() below, which a huge 64-bit
                // length could wrap round to a small number.
                if (length_ > kLanWsMaxPayload) {
                    failed_ = true;
                    return false;
                }
            }
            if (masked_)
                for (std::size_t i = 0; i < 4; ++i) key_[i] = static_cast<std::uint8_t>(head_[at + i]);
            head_.clear();
            // A continuation that cannot fit, or has nothing to continue,
            // fails now rather than after its payload was read.
            if (opcode_ == 0 && (!collecting_ || collection_.size() + length_ > limit_of(collected_opcode_))) {
                failed_ = true;
                return false;
            }
            if (opcode_ != 0 && opcode_ != 1 && opcode_ != 2 && opcode_ != 8 && opcode_ != 9 && opcode_ != 10) {
                failed_ = true;
                return false;
            }
            if (opcode_ != 0 && length_ > limit_of(opcode_)) {
                failed_ = true;
                return false;
            }
            in_payload_ = true;
            payload_.clear();
        }
        // The minimum is taken in 64 bits before narrowing. An empty payload takes nothing here
        // and is finished in this same pass, without waiting for another byte.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length_ - payload_.size(), bytes.size()));
        const std::size_t from = payload_.size();
        payload_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        // The key's position follows the offset in the whole payload, so unmasking only the new
        // bytes stays in step however the payload was split.
        if (masked_)
            for (std::size_t i = from; i < payload_.size(); ++i) payload_[i] = static_cast<char>(payload_[i] ^ key_[i % 4]);
        if (payload_.size() == length_ && !frame_done(out)) return false;
    }
    return !failed_;
}

std::uint64_t LanWsFrameReader::limit_of(std::uint8_t opcode) const {
    switch (opcode) {
        case 1: return std::min(limits_.text, kLanWsMaxPayload);
        case 2: return std::min(limits_.binary, kLanWsMaxPayload);
        default: return std::min(limits_.control, kLanWsMaxPayload);
    }
}

// Called once the payload is whole and unmasked. Control frames leave the collection alone, so a
// ping between two fragments does not disturb the message.
bool LanWsFrameReader::frame_done(std::vector<LanWsIncoming>& out) {
    in_payload_ = false;
    // Counts fragments and pongs too, so a caller can see that the peer is active even when no
    // message came out.
    ++frames_;
    std::string payload = std::move(payload_);
    // A moved-from string has no specified content; the next frame needs it empty.
    payload_.clear();
    switch (opcode_) {
        case 1:
        case 2:
            if (fin_ && !collecting_) {
                out.push_back({opcode_ == 1 ? LanWsIncoming::Kind::text : LanWsIncoming::Kind::binary, std::move(payload)});
            } else {
                // A new first fragment; a collection in progress is dropped.
                collecting_ = true;
                collected_opcode_ = opcode_;
                collection_ = std::move(payload);
            }
            return true;
        case 0:
            collection_ += payload;
            if (fin_) {
                out.push_back({collected_opcode_ == 1 ? LanWsIncoming::Kind::text : LanWsIncoming::Kind::binary,
                               std::move(collection_)});
                collection_.clear();
                collecting_ = false;
            }
            return true;
        case 8:
            out.push_back({LanWsIncoming::Kind::close, std::move(payload)});
            closed_ = true;
            return true;
        case 9: out.push_back({LanWsIncoming::Kind::ping, std::move(payload)}); return true;
        case 10: return true;
        default: failed_ = true; return false;
    }
}

// The timer never expires by itself, so a wait on it ends only by cancellation: it serves as a
// signal that wakes all waiters.
LanWsBacklog::LanWsBacklog(const asio::any_io_executor& ex) : written(ex) {
    written.expires_at(asio::steady_timer::time_point::max());
}

// The one object that all copies of a sender point to; its destructor therefore runs when the last
// copy goes.
struct LanWsSender::Shared {
    std::shared_ptr<LanWsChannel> channel;
    std::shared_ptr<LanWsBacklog> backlog;
    Shared(std::shared_ptr<LanWsChannel> c, std::shared_ptr<LanWsBacklog> b)
        : channel(std::move(c)), backlog(std::move(b)) {}
    ~Shared() {
        if (!channel) return;
        // Taken first, because the move in the call below may empty `channel` before another
        // argument is evaluated.
        auto ex = channel->get_executor();
        // A destructor cannot wait for room in the queue, so a coroutine that owns the channel
        // does it.
        asio::co_spawn(ex, queue_release(std::move(channel)), asio::detached);
    }
};

LanWsSender::LanWsSender(std::shared_ptr<LanWsChannel> channel, std::shared_ptr<LanWsBacklog> backlog)
    : shared_(std::make_shared<Shared>(std::move(channel), std::move(backlog))) {}

asio::awaitable<bool> LanWsSender::send(LanWsOutgoing message) const {
    if (!shared_) co_return false;
    // Held by the coroutine itself: the handle is not touched again after the first suspension.
    auto channel = shared_->channel;
    auto backlog = shared_->backlog;
    const std::size_t size = message.payload.size();
    if (backlog) {
        // Checked again after each wake, as another sender may have taken the room. With 3 MiB
        // queued, a message of 2 MiB waits for the 4 MiB bound; with nothing queued, one of 5 MiB
        // passes.
        while (!backlog->closed && backlog->bytes > 0 && backlog->bytes + size > kLanWsQueueBytes) {
            auto wait = backlog->written.async_wait(use_nothrow);
            (void)co_await std::move(wait);
            // Cancelled by the one who waits (its session ended), not woken.
            auto state = co_await asio::this_coro::cancellation_state;
            if (state.cancelled() != asio::cancellation_type::none) co_return false;
        }
        if (backlog->closed) co_return false;
        // Counted before the send can suspend, so that other senders already see these bytes.
        backlog->bytes += size;
    }
    std::optional<LanWsOutgoing> item(std::move(message));
    auto [ec] = co_await channel->async_send(boost::system::error_code{}, std::move(item), use_nothrow);
    // The pump will not receive this message and so cannot take its bytes off.
    if (ec && backlog) backlog->bytes -= size;
    co_return !ec;
}

std::int64_t lan_ws_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller keeps the payload alive until this completes. After a failure part of the frame may
// be on the wire, so no other frame may follow on this socket.
asio::awaitable<bool> lan_ws_send(asio::ip::tcp::socket& socket, LanWsOpcode opcode, std::string_view payload,
                                  std::chrono::milliseconds limit) {
    const std::string head = lan_ws_frame_header(opcode, payload.size());
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(payload.data(), payload.size())};
    asio::steady_timer timer(socket.get_executor());
    timer.expires_after(limit);
    auto write = asio::async_write(socket, buffers, use_nothrow);
    // Whichever finishes first cancels the other; index 0 means the write did, with or without an
    // error.
    auto result = co_await (std::move(write) || timer.async_wait(use_nothrow));
    if (result.index() != 0) co_return false;
    auto [ec, n] = std::get<0>(result);
    co_return !ec && n == head.size() + payload.size();
}

// The backlog must be the one the senders count in; otherwise the subtraction below would take off
// bytes that were never added.
asio::awaitable<void> lan_ws_outgoing_pump(std::shared_ptr<LanWsChannel> channel, asio::ip::tcp::socket& socket,
                                           std::chrono::milliseconds write_limit, LanWsActivity activity,
                                           std::shared_ptr<LanWsBacklog> backlog) {
    for (;;) {
        auto [ec, item] = co_await channel->async_receive(use_nothrow);
        // An empty item is the last sender's release; an error means the channel was cancelled or
        // closed.
        if (ec || !item) break;
        auto write = lan_ws_send(socket, lan_ws_opcode(item->kind), item->payload, write_limit);
        const bool written = co_await std::move(write);
        // Done for a failed write too: the message has left the queue either way.
        if (backlog) {
            backlog->bytes -= item->payload.size();
            backlog->written.cancel();
        }
        if (!written) break;
        if (activity) activity->store(lan_ws_now_ns());
        // Close is the last frame of a connection; whatever is queued behind it is not written.
        if (item->kind == LanWsOutgoing::Kind::close) break;
    }
    // Closing alone completes waiting receivers only: producers waiting for
    // room (a turn's audio, the loop's pong) would wait for ever and hold
    // their session. Both calls run on the session's strand, so no producer
    // can start waiting between them; later sends fail at once.
    channel->cancel();
    channel->close();
    if (backlog) {
        // Set before the wake, so that senders waiting for room find it and give up rather than
        // wait again.
        backlog->closed = true;
        backlog->written.cancel();
    }
}

}  // namespace vantrel::lan_realtime
