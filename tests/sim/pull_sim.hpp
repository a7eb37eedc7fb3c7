#pragma once
// The clock's side of two piecewise pulls over MCP: its latest voice clip
// ("voice_pull", from ClockModel::voice_clip) and local-talk recordings
// ("local_talk_pull", by sequence number), each with the faults a test needs.
// Lives inside ClockModel (under its mutex).
#include <cstdint>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantrel::sim {

enum class VoicePullFault {
    none,
    never_eof,         // always "eof": false with a total beyond what it sends
    bad_base64_first,  // the first reply's "data" is not Base64
    no_eof_member,     // replies lack "eof"
    no_total,          // replies lack "total_bytes"
};

enum class LocalTalkFault {
    none,
    refuse_with_error,  // "ok": false, "error": "no_recording"
    refuse_silently,    // "ok": false and nothing else
    missing_eof,        // no "eof" member
    wrong_seq,          // "seq" one above the requested one
    odd_total,          // "total_bytes" one above the real (even) length
    total_changes,      // the second reply announces another total
    wrong_offset,       // "offset" 0 on every reply
    short_piece,        // 957 bytes where 960 belong
    early_eof,          // "eof" true on the first piece
    bad_base64,         // right length, not Base64
    size_mismatch,      // right Base64 length, one byte short when decoded
    no_offset,          // replies without "offset"
    null_offset,        // "offset": null
};

struct PullSim {
    VoicePullFault voice_fault = VoicePullFault::none;
    std::map<std::uint64_t, std::vector<std::uint8_t>> recordings;  // seq -> PCM
    LocalTalkFault local_talk_fault = LocalTalkFault::none;
    int local_talk_delay_ms = 0;  // before every local_talk_pull reply (the caller's thread sleeps)
    int voice_requests = 0;
    int local_talk_requests = 0;
};

// The replies; `clip` is the clock's latest voice clip.
nlohmann::json sim_voice_pull_reply(PullSim& sim, const std::vector<std::uint8_t>& clip,
                                    const nlohmann::json& request);
nlohmann::json sim_local_talk_pull_reply(PullSim& sim, const nlohmann::json& request);

}  // namespace vantrel::sim
