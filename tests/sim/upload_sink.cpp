/*
 * Receives uploads as the clock would and keeps the finished ones for tests to inspect. A request
 * first passes the configured faults, then its action is mapped to a kind and a step; begin, chunk
 * and finish steps of one kind work on the same entry in open_, which moves to `completed` once
 * its size matches. Single-shot uploads and LAN posts go straight to `completed`. Audio is decoded
 * on the way there.
 */
#include "sim/upload_sink.hpp"

#include <algorithm>

#include "sim/sim_codec.hpp"

namespace vantrel::sim {

using nlohmann::json;

namespace {

// Step sizes by index, 0 to 88. The decoder clamps its index to that range before each lookup.
constexpr int kSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Index change by the low three bits of a code: small differences (0 to 3) shrink the step by one
// place, larger ones grow it by 2 to 8.
constexpr int kIndexShift[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

// `kind` is also the key into open_, so the actions of one transfer must share it.
struct Action {
    std::string kind;
    std::string step;  // "begin", "chunk", "finish", "single"
};

// Every transfer action the clock knows, by name.
std::optional<Action> classify(const std::string& a) {
    static const std::map<std::string, Action> table = {
        {"tts_begin", {"tts", "begin"}},
        {"tts_chunk", {"tts", "chunk"}},
        {"tts_play", {"tts", "finish"}},
        {"sig_sound_upload", {"sig_sound", "single"}},
        {"sig_sound_begin", {"sig_sound", "begin"}},
        {"sig_sound_chunk", {"sig_sound", "chunk"}},
        {"sig_sound_commit", {"sig_sound", "finish"}},
        {"custom_voice_upload", {"custom_voice", "single"}},
        {"custom_voice_begin", {"custom_voice", "begin"}},
        {"custom_voice_chunk", {"custom_voice", "chunk"}},
        {"custom_voice_commit", {"custom_voice", "finish"}},
        {"avatar_begin", {"avatar", "begin"}},
        {"avatar_chunk", {"avatar", "chunk"}},
        {"avatar_commit", {"avatar", "finish"}},
        {"card_begin", {"card", "begin"}},
        {"card_chunk", {"card", "chunk"}},
        {"card_commit", {"card", "finish"}},
    };
    auto it = table.find(a);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

bool is_audio(const std::string& kind) { return kind == "tts" || kind == "sig_sound" || kind == "custom_voice"; }

// Keeps a missing, negative or non-integer member apart from a real 0, which is a valid offset.
std::optional<std::uint64_t> unsigned_member(const json& j, const char* name) {
    if (!j.contains(name) || !j[name].is_number_unsigned()) return std::nullopt;
    return j[name].get<std::uint64_t>();
}

json refuse(const std::string& why) { return json{{"ok", false}, {"error", why}}; }

}  // namespace

// Example: header 00 00 00 00 followed by byte 07 gives codes 7 and 0. With step 7, code 7 adds
// 0+1+3+7 = 11 and raises the index to 8; there the step is 16, and code 0 adds 2. The samples are
// 11 and 13. A clip shorter than its header gives none, and the header's predictor isn't output
// itself.
std::vector<std::int16_t> sim_decode_ima_adpcm(std::string_view clip) {
    std::vector<std::int16_t> out;
    if (clip.size() < 4) return out;
    // The cast to int16 restores the sign: bytes FE FF make 0xFFFE, which is -2.
    int predictor = static_cast<std::int16_t>(static_cast<std::uint8_t>(clip[0]) |
                                              (static_cast<std::uint8_t>(clip[1]) << 8));
    int index = std::min<int>(static_cast<std::uint8_t>(clip[2]), 88);
    out.reserve((clip.size() - 4) * 2);
    auto decode = [&](int code) {
        const int step = kSteps[index];
        // Each shift truncates on its own, and the result depends on it. For step 7 and code 7
        // this sums to 11, where a single 7*15/8 would give 13, and such an error would carry into
        // the samples after it.
        int diff = step >> 3;
        if (code & 1) diff += step >> 2;
        if (code & 2) diff += step >> 1;
        if (code & 4) diff += step;
        predictor += (code & 8) ? -diff : diff;
        // Saturates at the 16-bit limits, so an overshoot doesn't wrap round to the opposite sign.
        predictor = std::clamp(predictor, -32768, 32767);
        index = std::clamp(index + kIndexShift[code & 7], 0, 88);
        out.push_back(static_cast<std::int16_t>(predictor));
    };
    for (std::size_t i = 4; i < clip.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(clip[i]);
        decode(byte & 0x0F);
        decode(byte >> 4);
    }
    return out;
}

std::vector<ReceivedTransfer> UploadSink::of_kind(const std::string& kind) const {
    std::vector<ReceivedTransfer> out;
    for (const auto& t : completed)
        if (t.kind == kind) out.push_back(t);
    return out;
}

// An empty result means the request isn't for the sink: it has no string action, or an action that
// is neither a transfer nor given a silent or override fault.
std::optional<SinkAnswer> UploadSink::apply(const json& request) {
    if (!request.is_object() || !request.contains("action") || !request["action"].is_string()) return std::nullopt;
    const std::string action = request["action"].get<std::string>();
    if (auto it = replies_after_acting.find(action); it != replies_after_acting.end()) {
        auto answer = act(request, action);
        if (!answer) return answer;
        // Only the reply changes. The transfer has already moved on, and no_reply is kept, so an
        // action that is also silent stays silent.
        answer->reply = it->second;
        return answer;
    }
    return act(request, action);
}

std::optional<SinkAnswer> UploadSink::act(const json& request, const std::string& action) {
    // Both faults are checked before classify(), so they work for unknown actions too and leave
    // open transfers as they were. Silence wins when an action has both.
    if (silent_actions.count(action)) return SinkAnswer{true, {}};
    if (auto it = reply_overrides.find(action); it != reply_overrides.end()) return SinkAnswer{false, it->second};
    const auto what = classify(action);
    if (!what) return std::nullopt;

    auto finish = [&](ReceivedTransfer t) {
        if (is_audio(t.kind)) t.samples = sim_decode_ima_adpcm(t.bytes);
        completed.push_back(std::move(t));
    };

    if (what->step == "single") {
        const auto total = unsigned_member(request, "total_bytes");
        std::optional<std::string> data;
        if (request.contains("data") && request["data"].is_string()) data = sim_base64_decode(request["data"].get<std::string>());
        // The declared size is compared with the decoded data, not with the longer Base64 text.
        if (!total || !data || data->size() != *total) return SinkAnswer{false, refuse("bad_upload")};
        // The one request is stored as both begin and finish, with a single offset of 0, so it
        // reads like a transfer of one chunk.
        ReceivedTransfer t{what->kind, "usb", action, request, {0}, *data, *total, request, {}};
        finish(std::move(t));
        return SinkAnswer{false, json{{"ok", true}, {"bytes", *total}}};
    }
    if (what->step == "begin") {
        const char* size_name = (what->kind == "avatar" || what->kind == "card") ? "rle_bytes" : "total_bytes";
        const auto total = unsigned_member(request, size_name);
        // A size equal to the limit is accepted: by default 1048576 passes and 1048577 is refused.
        // A refused begin leaves an open transfer of that kind in place.
        if (!total || *total > max_transfer_bytes) return SinkAnswer{false, refuse("bad_size")};
        ReceivedTransfer t;
        t.kind = what->kind;
        t.route = "usb";
        t.opened_by = action;
        t.begin = request;
        t.declared_bytes = *total;
        // A new begin discards an unfinished transfer of the same kind, while other kinds carry
        // on.
        open_[what->kind] = std::move(t);
        json reply{{"ok", true}};
        if (what->kind == "tts") reply["total_bytes"] = *total;
        return SinkAnswer{false, reply};
    }
    auto open = open_.find(what->kind);
    if (open == open_.end()) return SinkAnswer{false, refuse("no_transfer")};
    ReceivedTransfer& t = open->second;
    if (what->step == "chunk") {
        const auto offset = unsigned_member(request, "offset");
        std::optional<std::string> data;
        if (request.contains("data") && request["data"].is_string()) data = sim_base64_decode(request["data"].get<std::string>());
        // Chunks must arrive in order, without gaps or overlap.
        if (!offset || !data || *offset != t.bytes.size() || t.bytes.size() + data->size() > t.declared_bytes)
            return SinkAnswer{false, refuse("bad_chunk")};
        // Reached after the checks, so a refused chunk changes nothing and can be sent again. With
        // 1000 bytes declared and 600 held, the next chunk must start at 600 and bring at most
        // 400.
        t.offsets.push_back(*offset);
        t.bytes += *data;
        return SinkAnswer{false, json{{"ok", true}, {"offset", *offset}, {"bytes", data->size()}}};
    }
    // finish: play or commit
    if (t.bytes.size() != t.declared_bytes) return SinkAnswer{false, refuse("incomplete")};
    // An incomplete finish has returned by now with the transfer still open, so the remaining
    // chunks can follow.
    t.finish = request;
    // `t` refers into the map entry, so its content is moved out before the erase destroys it.
    ReceivedTransfer done = std::move(t);
    open_.erase(open);
    // Copied because `done` is moved from before the reply is chosen.
    const std::string kind = done.kind;
    finish(std::move(done));
    if (kind == "tts") return SinkAnswer{false, json{{"ok", true}, {"playing", true}}};
    return SinkAnswer{false, json{{"ok", true}}};
}

// Takes the body whole, without touching open_ or applying the faults and size limit of apply().
// Posts to other paths are ignored.
void UploadSink::receive_lan(const std::string& path, const json& headers, const std::string& body) {
    std::string kind;
    if (path == "/api/v1/agent/tts-adpcm") kind = "tts";
    else if (path == "/api/v1/device/signature-sound") kind = "sig_sound";
    else if (path == "/api/v1/device/custom-voice") kind = "custom_voice";
    else if (path == "/api/v1/agent/rich-card") kind = "card";
    else if (path == "/api/v1/agent/custom-avatar") kind = "avatar";
    else return;
    ReceivedTransfer t;
    t.kind = kind;
    t.route = "http";
    t.opened_by = path;
    t.begin = headers;
    t.offsets = {0};
    t.bytes = body;
    // No size is declared separately here, so the body's own length stands in, and `finish` stays
    // null.
    t.declared_bytes = body.size();
    if (is_audio(kind)) t.samples = sim_decode_ima_adpcm(body);
    completed.push_back(std::move(t));
}

}  // namespace vantrel::sim
