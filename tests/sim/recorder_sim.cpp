/*
 * Renders recordings from a formula on demand and serves them next to the listing, deletion,
 * control and settings routes of one RecorderCard. recorder_route matches method and path and
 * picks a recording, and streamed gives the peer a callback that computes the byte range it asks
 * for. Each tone sample depends only on the recipe and its index, so a range can be rendered
 * without the ones before it. Sizes are worked out by arithmetic alone and must agree byte for
 * byte with what the header and block writers produce.
 */
#include "sim/recorder_sim.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantrel::sim {

using nlohmann::json;

namespace {

// The standard IMA ADPCM step sizes. A decoder uses the same table, so one changed entry would
// make its output drift from the encoder's predictor.
constexpr int kSteps[89] = {7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,
                            23,    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,
                            73,    80,    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,
                            230,   253,   279,   307,   337,   371,   408,   449,   494,   544,   598,   658,
                            724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
                            2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,
                            7132,  7845,  8630,  9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350,
                            22385, 24623, 27086, 29794, 32767};
// Indexed by the code without its sign bit: small differences lower the step index by one, large
// ones raise it by up to 8.
constexpr int kIndexMove[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

constexpr std::uint64_t kHeader = 32;
constexpr std::uint64_t kBlock = 256;
// A 256-byte block has 4 header bytes and 252 bytes of two codes each: 504 coded samples plus the
// one in the header make 505.
constexpr std::uint64_t kBlockSamples = 505;

// Appends the low `bytes` bytes of v, least significant first; 0x1234 in 2 bytes becomes 34 12.
void le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// One code for `sample` from the state, which moves as a decoder's would.
unsigned encode_one(int sample, int& predictor, int& index) {
    const int step = kSteps[index];
    int diff = sample - predictor;
    unsigned code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // moved adds up what a decoder would rebuild from the code, so predictor follows the decoded
    // value and not the true sample. From predictor 0 and index 0 (step 7), sample 10 sets bits 4
    // and 2: moved is 0 + 7 + 3 = 10, the code is 6 and index rises to 6.
    int moved = step >> 3;
    if (diff >= step) { code |= 4; diff -= step; moved += step; }
    if (diff >= step / 2) { code |= 2; diff -= step / 2; moved += step >> 1; }
    if (diff >= step / 4) { code |= 1; moved += step >> 2; }
    predictor = (code & 8) ? predictor - moved : predictor + moved;
    predictor = std::clamp(predictor, -32768, 32767);
    index = std::clamp(index + kIndexMove[code & 7], 0, 88);
    return code;
}


// Block k on its own: its first sample seeds it, the step index starts at 0.
std::string pelk_block(const SimRecording& r, std::uint64_t k) {
    // k * kBlockSamples must be below r.samples, or the subtraction for count wraps around.
    // sim_recording_bytes keeps to this by stopping at the recording's size.
    const std::uint64_t first = k * kBlockSamples;
    const std::uint64_t count = std::min(kBlockSamples, r.samples - first);
    std::string b;
    int predictor = sim_tone_sample(r, first);
    int index = 0;
    le(b, static_cast<std::uint16_t>(predictor), 2);
    // The first zero is the step index a decoder starts from and must match `index` above; the
    // second fills the block header to 4 bytes.
    b.push_back(0);
    b.push_back(0);
    for (std::uint64_t i = 1; i < count; i += 2) {
        unsigned lo = encode_one(sim_tone_sample(r, first + i), predictor, index);
        // An even count codes its last sample twice; the header's count cuts it.
        const std::uint64_t j = i + 1 < count ? i + 1 : i;
        unsigned hi = encode_one(sim_tone_sample(r, first + j), predictor, index);
        // The earlier sample goes in the low four bits.
        b.push_back(static_cast<char>(lo | hi << 4));
    }
    return b;
}

std::string pelk_header(const SimRecording& r) {
    std::string h = "PELK";
    le(h, 1, 4);
    le(h, r.rate, 4);
    le(h, 1, 4);
    le(h, r.samples, 4);
    // The fields take 20 bytes and zeros fill the rest, so the first block starts at byte 32.
    h.resize(kHeader, '\0');
    return h;
}

std::string wav_header(std::uint32_t rate, std::uint64_t samples) {
    std::string h = "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus two bytes per sample.
    le(h, 36 + samples * 2, 4);
    h += "WAVEfmt ";
    le(h, 16, 4);
    // Format 1 is PCM, then one channel, the rate, the bytes per second, 2 bytes per frame and 16
    // bits per sample.
    le(h, 1, 2);
    le(h, 1, 2);
    le(h, rate, 4);
    le(h, rate * 2, 4);
    le(h, 2, 2);
    le(h, 16, 2);
    h += "data";
    le(h, samples * 2, 4);
    return h;
}

// Returns n bytes for any offset: the tone runs on past r.samples, so staying within
// sim_recording_wav_size is up to the caller.
std::string wav_range(const SimRecording& r, std::uint64_t offset, std::size_t n) {
    std::string out;
    out.reserve(n);
    const std::string head = wav_header(r.rate, r.samples);
    const std::uint64_t end = offset + n;
    for (std::uint64_t pos = offset; pos < end && pos < head.size(); ++pos) out.push_back(head[pos]);
    std::uint64_t pos = std::max<std::uint64_t>(offset, head.size());
    while (pos < end) {
        // A range may start in the middle of a sample: offset 45 is data byte 1, the high byte of
        // sample 0.
        const std::uint64_t sample = (pos - head.size()) / 2;
        const auto v = static_cast<std::uint16_t>(sim_tone_sample(r, sample));
        out.push_back(static_cast<char>((pos - head.size()) % 2 == 0 ? v & 0xff : v >> 8));
        ++pos;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percent_decode(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // An escape needs two hex digits after the "%"; a cut-off or malformed one such as "%4" or
        // "%zz" is kept as plain text.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hex_value(s[i + 1]);
            const int lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

PeerReply not_found(const std::string& error = "not_found") {
    return peer_json(json{{"ok", false}, {"error", error}}, 404);
}

// The body in 64 KiB pieces as the peer asks for them.
PeerReply streamed(const SimRecording& r, bool as_wav) {
    PeerReply reply;
    reply.content_type = "application/octet-stream";
    // Raw bytes go out whole as the body. A WAV request passes them by and renders the recipe.
    if (r.raw && !as_wav) {
        reply.body = *r.raw;
        return reply;
    }
    const std::uint64_t size = as_wav ? sim_recording_wav_size(r) : sim_recording_size(r);
    // The callback owns a copy of the recipe, so deleting the recording from the card does not
    // pull it away while the body is still being sent.
    auto recipe = std::make_shared<SimRecording>(r);
    reply.stream = PeerStream{.size = size,
                              .content_length = size,
                              .fill = [recipe, as_wav](std::uint64_t offset, std::string& piece) {
                                  piece = as_wav ? sim_recording_wav_bytes(*recipe, offset, piece.size())
                                                 : sim_recording_bytes(*recipe, offset, piece.size());
                              }};
    return reply;
}

// The pointer leads into card.recordings and holds only until that vector changes. Of several
// recordings with one name the first is found, while erase removes them all.
SimRecording* find(RecorderCard& card, const std::optional<std::string>& name) {
    if (!name) return nullptr;
    for (auto& r : card.recordings)
        if (r.name == *name) return &r;
    return nullptr;
}

bool erase(RecorderCard& card, const std::optional<std::string>& name) {
    if (!name) return false;
    const auto before = card.recordings.size();
    std::erase_if(card.recordings, [&](const SimRecording& r) { return r.name == *name; });
    return card.recordings.size() != before;
}

}  // namespace

std::int16_t sim_tone_sample(const SimRecording& r, std::uint64_t i) {
    // A rate of 0 counts as 1 to avoid dividing by zero. At 16000 Hz and 440 Hz, sample 0 is 0 and
    // sample 1 is 1375.
    const double t = static_cast<double>(i) / std::max<std::uint32_t>(r.rate, 1);
    return static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * M_PI * r.tone_hz * t)));
}

std::uint64_t sim_recording_size(const SimRecording& r) {
    if (r.raw) return r.raw->size();
    if (r.format == "wav") return sim_recording_wav_size(r);
    if (r.samples == 0) return kHeader;
    const std::uint64_t full = r.samples / kBlockSamples;
    const std::uint64_t rest = r.samples % kBlockSamples;
    // A partial block has 4 header bytes and rest / 2 code bytes, since its first sample sits in
    // the header and an odd code out fills a byte. The default 16000 samples make 31 full blocks
    // and 345 left over: 32 + 7936 + 176 = 8144 bytes.
    return kHeader + full * kBlock + (rest ? 4 + rest / 2 : 0);
}

std::string sim_recording_bytes(const SimRecording& r, std::uint64_t offset, std::size_t n) {
    // substr throws when it starts past the end, so the offset is held to the size and such a
    // request gives an empty string.
    if (r.raw) return r.raw->substr(std::min<std::uint64_t>(offset, r.raw->size()), n);
    if (r.format == "wav") return wav_range(r, offset, n);
    const std::uint64_t end = std::min(offset + n, sim_recording_size(r));
    std::string out;
    out.reserve(n);
    const std::string head = pelk_header(r);
    std::uint64_t pos = offset;
    for (; pos < end && pos < kHeader; ++pos) out.push_back(head[pos]);
    while (pos < end) {
        const std::uint64_t k = (pos - kHeader) / kBlock;
        // Each code depends on those before it in the block, so the block is encoded from its
        // start even for a few bytes. Offset 300 is byte 12 of block 1.
        const std::string block = pelk_block(r, k);
        const std::uint64_t in_block = (pos - kHeader) % kBlock;
        const std::uint64_t take = std::min<std::uint64_t>(block.size() - in_block, end - pos);
        out.append(block, in_block, take);
        pos += take;
    }
    return out;
}

// 44 is the length of what wav_header writes; the two must change together.
std::uint64_t sim_recording_wav_size(const SimRecording& r) { return 44 + r.samples * 2; }

std::string sim_recording_wav_bytes(const SimRecording& r, std::uint64_t offset, std::size_t n) {
    return wav_range(r, offset, n);
}

std::optional<std::string> sim_query_param(const std::string& target, const std::string& key) {
    const auto q = target.find('?');
    if (q == std::string::npos) return std::nullopt;
    std::string query = target.substr(q + 1);
    if (const auto hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto amp = query.find('&', start);
        const std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        const auto eq = pair.find('=');
        // Pairs are split before decoding, so "file=a%26b" gives "a&b". A name without "=" gives
        // an empty string, which differs from the nullopt of a missing name.
        if (percent_decode(pair.substr(0, eq)) == key)
            return eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

std::optional<PeerReply> recorder_route(const PeerRequest& req, RecorderCard& card) {
    const std::string key = req.method + " " + req.path;
    // The "recordings" routes pick by "name" and the "recorder" ones by "file"; a missing
    // parameter ends in a 404 just as an unknown recording does.
    const auto file = sim_query_param(req.target, "file");
    const auto name = sim_query_param(req.target, "name");
    if (key == "GET /api/v1/recordings") {
        json list = json::array();
        for (const auto& r : card.recordings) list.push_back({{"name", r.name}, {"size", sim_recording_size(r)}});
        return peer_json(json{{"ok", true}, {"recordings", list}});
    }
    if (key == "DELETE /api/v1/recordings") {
        if (!erase(card, name)) return not_found();
        return peer_json(json{{"ok", true}, {"deleted", *name}});
    }
    if (key == "GET /api/v1/recordings/raw") {
        const SimRecording* r = find(card, name);
        return r ? streamed(*r, false) : not_found();
    }
    if (key == "GET /api/v1/recordings/download") {
        const SimRecording* r = find(card, name);
        return r ? streamed(*r, true) : not_found();
    }
    if (key == "GET /api/v1/recorder/files") {
        json files = json::array();
        for (const auto& r : card.recordings)
            files.push_back({{"name", r.name},
                             {"size_bytes", sim_recording_size(r)},
                             {"duration_sec", static_cast<double>(r.samples) / std::max<std::uint32_t>(r.rate, 1)},
                             {"bookmarks_sec", r.bookmarks_sec},
                             {"format", r.format}});
        return peer_json(json{{"ok", true},
                              {"storage", card.storage},
                              {"free_kb", card.free_kb},
                              {"total_kb", card.total_kb},
                              {"recording", card.recording},
                              {"files", files}});
    }
    // Both paths send the stored form; unlike the "recordings" download, this one does not turn
    // PELK into WAV.
    if (key == "GET /api/v1/recorder/raw" || key == "GET /api/v1/recorder/download") {
        const SimRecording* r = find(card, file);
        return r ? streamed(*r, false) : not_found();
    }
    if (key == "GET /api/v1/recorder/transcript") {
        const SimRecording* r = find(card, file);
        if (!r) return not_found();
        if (!r->transcript) return not_found("no_transcript");
        return peer_json(json{{"ok", true}, {"file", r->name}, {"text", *r->transcript}});
    }
    if (key == "DELETE /api/v1/recorder/delete") {
        if (!erase(card, file)) return not_found();
        return peer_json(json{{"ok", true}, {"deleted", *file}});
    }
    if (key == "POST /api/v1/recorder/control") {
        json body = json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("action") || !body["action"].is_string())
            return peer_json(json{{"ok", false}, {"error", "invalid_json"}}, 400);
        const std::string action = body["action"];
        // Unknown actions are logged and answered with ok as well, but leave the recording flag
        // alone.
        card.control_actions.push_back(action);
        if (action == "start") card.recording = true;
        if (action == "stop") card.recording = false;
        return peer_json(json{{"ok", true}, {"action", action}, {"recording", card.recording}});
    }
    if (key == "GET /api/v1/recorder/asr/config") return peer_json(card.asr_config);
    if (key == "POST /api/v1/recorder/asr/config") {
        json body = json::parse(req.body, nullptr, false);
        if (body.is_discarded()) return peer_json(json{{"ok", false}, {"error", "invalid_json"}}, 400);
        // Replaces the whole config without merging, and any body that parses is accepted, even
        // one that is not an object.
        card.asr_config = body;
        return peer_json(json{{"ok", true}});
    }
    return std::nullopt;
}

}  // namespace vantrel::sim
