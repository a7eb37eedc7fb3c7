#include "media/ima_adpcm.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace vantrel::media {
namespace {

constexpr std::array<std::int32_t, 89> kStepTable = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,   253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,   876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749,  3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493,  10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr std::array<std::int32_t, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                                       -1, -1, -1, -1, 2, 4, 6, 8};

// Predictor and step index between two codes.
struct ImaState {
    std::int32_t predictor = 0;
    std::int32_t index = 0;

    void apply(std::uint8_t code) {
        const std::int32_t step = kStepTable[static_cast<std::size_t>(index)];
        std::int32_t vp = step >> 3;
        if (code & 4) vp += step;
        if (code & 2) vp += step >> 1;
        if (code & 1) vp += step >> 2;
        predictor = std::clamp(code & 8 ? predictor - vp : predictor + vp, -32768, 32767);
        index = std::clamp(index + kIndexAdjust[code & 0x0F], 0, 88);
    }

    std::uint8_t encode(std::int32_t x) {
        const std::int32_t step = kStepTable[static_cast<std::size_t>(index)];
        std::int32_t d = x - predictor;
        std::uint8_t code = 0;
        if (d < 0) {
            code = 8;
            d = -d;
        }
        std::int32_t vp = step >> 3;
        if (d >= step) {
            code |= 4;
            d -= step;
            vp += step;
        }
        if (d >= step >> 1) {
            code |= 2;
            d -= step >> 1;
            vp += step >> 1;
        }
        if (d >= step >> 2) {
            code |= 1;
            vp += step >> 2;
        }
        predictor = std::clamp(code & 8 ? predictor - vp : predictor + vp, -32768, 32767);
        index = std::clamp(index + kIndexAdjust[code], 0, 88);
        return code;
    }
};

ImaState read_header(std::span<const std::uint8_t> clip) {
    ImaState st;
    st.predictor = static_cast<std::int16_t>(static_cast<std::uint16_t>(clip[0] | (clip[1] << 8)));
    st.index = std::min<std::int32_t>(clip[2], 88);
    return st;
}

void write_header(ClockAdpcmClip& out, const ImaState& st) {
    const auto p = static_cast<std::uint16_t>(static_cast<std::int16_t>(st.predictor));
    out.push_back(static_cast<std::uint8_t>(p & 0xFF));
    out.push_back(static_cast<std::uint8_t>(p >> 8));
    out.push_back(static_cast<std::uint8_t>(st.index));
    out.push_back(0);
}

}  // namespace

ClockAdpcmClip encode_ima_adpcm(std::span<const std::int16_t> samples) {
    const std::size_t n = samples.size();
    ClockAdpcmClip out;
    out.reserve(4 + (n + 1) / 2);
    if (n == 0) {
        out.assign(4, 0);
        return out;
    }
    ImaState st;
    st.predictor = samples[0];
    write_header(out, st);
    for (std::size_t k = 0; k < n; k += 2) {
        const std::uint8_t lo = st.encode(samples[k]);
        const std::uint8_t hi = st.encode(samples[k + 1 < n ? k + 1 : n - 1]);
        out.push_back(static_cast<std::uint8_t>(lo | (hi << 4)));
    }
    return out;
}

Result<Pcm16> decode_ima_adpcm(std::span<const std::uint8_t> clip) {
    if (clip.size() < 4)
        return make_error("IMA-ADPCM buffer too short: " + std::to_string(clip.size()) +
                          " bytes (need >= 4)");
    ImaState st = read_header(clip);
    Pcm16 out;
    out.reserve(2 * (clip.size() - 4));
    for (std::size_t i = 4; i < clip.size(); ++i) {
        st.apply(clip[i] & 0x0F);
        out.push_back(static_cast<std::int16_t>(st.predictor));
        st.apply(clip[i] >> 4);
        out.push_back(static_cast<std::int16_t>(st.predictor));
    }
    return out;
}

Result<std::vector<ClockAdpcmClip>> split_clock_adpcm_clip(std::span<const std::uint8_t> clip) {
    std::vector<ClockAdpcmClip> pieces;
    if (clip.size() <= kMaxClockClipBytes) {
        pieces.emplace_back(clip.begin(), clip.end());
        return pieces;
    }
    if (clip[0] == 'P' && clip[1] == 'E' && clip[2] == 'L' && clip[3] == 'K')
        return make_error("Expected raw IMA-ADPCM with a nonempty payload");

    constexpr std::size_t kMaxCodes = kMaxClockClipBytes - 4;
    const auto codes = clip.subspan(4);
    const std::size_t count = (codes.size() + kMaxCodes - 1) / kMaxCodes;
    const std::size_t size = (codes.size() + count - 1) / count;

    ImaState st = read_header(clip);
    pieces.reserve(count);
    for (std::size_t off = 0; off < codes.size(); off += size) {
        const auto part = codes.subspan(off, std::min(size, codes.size() - off));
        ClockAdpcmClip piece;
        piece.reserve(4 + part.size());
        write_header(piece, st);
        piece.insert(piece.end(), part.begin(), part.end());
        // Run the decoder over this piece so the next header starts where it ends.
        for (const std::uint8_t b : part) {
            st.apply(b & 0x0F);
            st.apply(b >> 4);
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

}  // namespace vantrel::media
