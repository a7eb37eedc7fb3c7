/*
 * Fetches a recording from the clock in pieces and puts it together. The USB worker asks for the
 * piece at the offset equal to the bytes it already holds, and the checker appends that piece once
 * its acknowledgement, fields, position and length all agree. The size of the recording is thus
 * the only progress marker, and a refused reply leaves both the recording and the fixed total as
 * they were.
 */
#include "transport/ops/audio/local_talk_pull.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "transport/usb/line_protocol.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

struct PullReply {
    std::uint64_t seq = 0;
    std::uint64_t total_bytes = 0;
    // Empty when the clock leaves the offset out or sends null; the position is then not compared.
    std::optional<std::uint64_t> offset;
    std::string data;
    bool eof = false;
};

Error invalid_reply(std::string_view description) {
    return make_error("Invalid local talk recording reply: " + std::string(description));
}

// A required member through one of the strict typed readers.
template <class T, class Reader>
Status read_member(const Json& reply, std::string_view key, T& out, Reader&& reader) {
    auto it = reply.find(key);
    if (it == reply.end()) return invalid_reply("missing field `" + std::string(key) + "`");
    auto r = reader(*it);
    if (!r) return invalid_reply(r.error().text() + " (field `" + std::string(key) + "`)");
    out = std::move(*r);
    return {};
}

Result<PullReply> read_pull_reply(const Json& reply) {
    PullReply p;
    auto u64 = [](const Json& v) { return util::read_json_int<std::uint64_t>(v); };
    VANTREL_TRY_STATUS(read_member(reply, "seq", p.seq, u64));
    VANTREL_TRY_STATUS(read_member(reply, "total_bytes", p.total_bytes, u64));
    if (auto it = reply.find("offset"); it != reply.end() && !it->is_null()) {
        auto r = u64(*it);
        if (!r) return invalid_reply(r.error().text() + " (field `offset`)");
        p.offset = *r;
    }
    VANTREL_TRY_STATUS(read_member(reply, "data", p.data, util::read_json_string));
    VANTREL_TRY_STATUS(read_member(reply, "eof", p.eof, util::read_json_bool));
    return p;
}

}  // namespace

Json local_talk_pull_request(std::uint64_t seq, std::uint64_t offset) {
    return Json{{"action", "local_talk_pull"}, {"max_bytes", kLocalTalkPieceBytes}, {"offset", offset}, {"seq", seq}};
}

Result<bool> check_local_talk_pull_reply(std::vector<std::uint8_t>& recording,
                                         std::optional<std::uint64_t>& fixed_total, std::uint64_t requested_seq,
                                         Json reply) {
    // Only the boolean true acknowledges the piece; a missing "ok", a 1 or the text "true" all end
    // the read.
    const bool acknowledged = reply.is_object() && reply.contains("ok") && reply["ok"].is_boolean() &&
                              reply["ok"].get<bool>();
    if (!acknowledged) {
        std::string reason = "no acknowledgement";
        if (reply.is_object())
            if (auto it = reply.find("error"); it != reply.end() && it->is_string()) reason = it->get<std::string>();
        return make_error("Local talk recording read failed: " + reason);
    }
    VANTREL_TRY(PullReply p, read_pull_reply(reply));

    const std::uint64_t received = recording.size();
    // The total must be even because a sample takes two bytes, and it must repeat the total of the
    // first accepted piece. Requiring received < total_bytes keeps the subtraction below from
    // wrapping and refuses more data once the recording is complete.
    const bool fits = p.seq == requested_seq && p.total_bytes >= 1 && p.total_bytes <= kLocalTalkMaxRecordingBytes &&
                      p.total_bytes % 2 == 0 && received < p.total_bytes &&
                      (!fixed_total || *fixed_total == p.total_bytes) && (!p.offset || *p.offset == received);
    if (!fits) return make_error("Local talk recording sequence, size or offset did not match");

    const std::uint64_t remaining = p.total_bytes - received;
    const std::uint64_t piece = std::min(remaining, kLocalTalkPieceBytes);
    // The Base64 length and end flag follow from the total alone. With 2000 bytes the pieces are
    // 960, 960 and 80: the first two need 1280 characters and eof false, the last 4 * ((80 + 2) /
    // 3) = 108 characters and eof true.
    if (p.data.size() != 4 * ((piece + 2) / 3) || p.eof != (remaining <= kLocalTalkPieceBytes))
        return make_error("Local talk recording chunk length or end flag did not match");

    auto bytes = util::base64_decode(p.data);
    if (!bytes) return make_error("Invalid local talk PCM Base64");
    // The text length does not settle the byte count: 108 characters can decode to 79, 80 or 81
    // bytes depending on the padding.
    if (bytes->size() != piece) return make_error("Local talk PCM size did not match");

    // The first accepted piece sets the total that later replies must repeat, and the room
    // reserved here spares the later appends a reallocation.
    if (!fixed_total) {
        // Bounded above by the 384000-byte check.
        recording.reserve(static_cast<std::size_t>(p.total_bytes));
        fixed_total = p.total_bytes;
    }
    recording.insert(recording.end(), bytes->begin(), bytes->end());
    return p.eof;
}

Result<std::vector<std::uint8_t>> usb_local_talk_pull_worker(const usb::UsbLink& link, const usb::PreferredPort& preferred_port,
                                                             std::uint64_t seq, std::chrono::milliseconds deadline) {
    return usb::run_usb_transaction(link, [&]() -> Result<std::vector<std::uint8_t>> {
        VANTREL_TRY_STATUS(usb::open_usb_serial_port(link, preferred_port));
        std::lock_guard lock(link.serial_port->mutex);
        auto& slot = link.serial_port->port;
        // The port was opened before the mutex was taken, so the slot has to be checked again
        // under the lock.
        if (!slot) return make_error("Serial disconnected");

        using Clock = std::chrono::steady_clock;
        // A single end time covers the whole transfer, which can take 400 pieces for the largest
        // recording; it does not start again with each piece.
        const auto end = Clock::now() + deadline;
        std::vector<std::uint8_t> recording;
        std::optional<std::uint64_t> total;
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // The remaining time is cut to whole milliseconds, so anything under one counts as
            // expired and no exchange starts with a wait of zero.
            if (left.count() < 1) return make_error("USB local talk recording transfer timed out");
            // A reply may not outlast the transfer: with 500 ms left the wait is 500 ms, not 1200.
            const std::int64_t wait = std::min<std::int64_t>(left.count(), kLocalTalkReplyWaitMs);
            auto reply = usb::run_hil_mcp_exchange(*slot, local_talk_pull_request(seq, recording.size()), wait,
                                                   /*await_configuration=*/false);
            if (!reply) {
                // JSON the reader refuses is this reply's fault, told as such.
                if (auto reader_text = usb::malformed_reply_text(reply.error()))
                    return invalid_reply(std::string(*reader_text));
                return std::move(reply).error();
            }
            VANTREL_TRY(bool eof, check_local_talk_pull_reply(recording, total, seq, std::move(reply).value()));
            if (eof) return recording;
        }
    });
}

}  // namespace vantrel::transport
