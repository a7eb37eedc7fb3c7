/*
 * Builds the JSON replies for two offset-based pulls, one over a clip passed in by the caller and
 * one over recordings looked up by sequence number. A normal call counts itself in PullSim, reads
 * its position and size from the request, cuts a piece and sends it as Base64, and a set fault
 * then bends one part of that honest answer. The counters are not reset here, so faults tied to
 * the first or second request count over the life of the PullSim.
 */
#include "sim/pull_sim.hpp"

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "sim/sim_codec.hpp"

namespace vantrel::sim {

using nlohmann::json;

namespace {

// A missing, negative or non-numeric member reads as 0 instead of throwing. A json value built
// from a signed C++ int is not unsigned either, so it reads as 0 too.
std::uint64_t number(const json& request, const char* key) {
    if (!request.is_object() || !request.contains(key) || !request[key].is_number_unsigned()) return 0;
    return request[key].get<std::uint64_t>();
}

std::string slice(const std::vector<std::uint8_t>& bytes, std::uint64_t offset, std::uint64_t len) {
    if (offset >= bytes.size()) return {};
    // Comparing with what is left, not with offset + len, keeps a huge len from overflowing: 1000
    // bytes at offset 960 with len 960 give 40.
    len = std::min<std::uint64_t>(len, bytes.size() - offset);
    return std::string(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(offset + len));
}

}  // namespace

json sim_voice_pull_reply(PullSim& sim, const std::vector<std::uint8_t>& clip, const json& request) {
    ++sim.voice_requests;
    const std::uint64_t offset = number(request, "offset");
    // At least one byte, so a request without "max_bytes" still moves forward.
    const std::uint64_t max = std::max<std::uint64_t>(number(request, "max_bytes"), 1);
    json reply{{"ok", true}};
    if (sim.voice_fault == VoicePullFault::never_eof) {
        // Pieces of the clip over and over, never the last one.
        std::string piece = slice(clip, offset % std::max<std::size_t>(clip.size(), 1), max);
        reply["total_bytes"] = offset + 1000000;
        reply["eof"] = false;
        reply["data"] = sim_base64_encode(piece);
        return reply;
    }
    const std::string piece = slice(clip, offset, max);
    if (sim.voice_fault != VoicePullFault::no_total) reply["total_bytes"] = clip.size();
    if (sim.voice_fault != VoicePullFault::no_eof_member) reply["eof"] = offset + piece.size() >= clip.size();
    reply["offset"] = offset;
    reply["data"] = sim_base64_encode(piece);
    if (sim.voice_fault == VoicePullFault::bad_base64_first && sim.voice_requests == 1) reply["data"] = "!!not base64!!";
    return reply;
}

json sim_local_talk_pull_reply(PullSim& sim, const json& request) {
    ++sim.local_talk_requests;
    if (sim.local_talk_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sim.local_talk_delay_ms));
    const std::uint64_t seq = number(request, "seq");
    const std::uint64_t offset = number(request, "offset");
    const std::uint64_t max = std::max<std::uint64_t>(number(request, "max_bytes"), 1);
    using F = LocalTalkFault;
    const F fault = sim.local_talk_fault;
    // Both refusals come before the lookup, so they answer an unknown seq as well.
    if (fault == F::refuse_with_error) return json{{"ok", false}, {"error", "no_recording"}};
    if (fault == F::refuse_silently) return json{{"ok", false}};
    auto it = sim.recordings.find(seq);
    if (it == sim.recordings.end()) return json{{"ok", false}, {"error", "unknown_seq"}};
    const auto& pcm = it->second;

    std::string piece = slice(pcm, offset, max);
    bool eof = offset + piece.size() >= pcm.size();
    std::uint64_t total = pcm.size();
    std::string data = sim_base64_encode(piece);
    switch (fault) {
        case F::odd_total: total += 1; break;
        case F::total_changes: if (sim.local_talk_requests >= 2) total += 2; break;
        // Only the data shrinks; eof and total still describe the uncut piece.
        case F::short_piece: piece.resize(std::min<std::size_t>(piece.size(), 957)); data = sim_base64_encode(piece); break;
        case F::early_eof: eof = true; break;
        case F::bad_base64: data.assign(data.size(), '!'); break;
        // 960 and 959 bytes both take 1280 Base64 characters, so only decoding shows the loss.
        case F::size_mismatch: piece.pop_back(); data = sim_base64_encode(piece); break;
        default: break;
    }
    json reply{{"ok", true}, {"seq", fault == F::wrong_seq ? seq + 1 : seq}, {"total_bytes", total}, {"data", data}};
    if (fault != F::missing_eof) reply["eof"] = eof;
    if (fault == F::wrong_offset) reply["offset"] = 0;
    else if (fault == F::null_offset) reply["offset"] = nullptr;
    else if (fault != F::no_offset) reply["offset"] = offset;
    return reply;
}

}  // namespace vantrel::sim
