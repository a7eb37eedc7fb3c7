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

// What a step index decides, worked out once per index. A code's magnitude
// (its low three bits) k stands for reach[k] = (k & 4 ? step : 0) +
// (k & 2 ? step / 2 : 0) + (k & 1 ? step / 4 : 0); the predictor moves by
// step / 8 + reach[k]. reach rises with k.
struct StepRow {
    std::array<std::int32_t, 8> reach{};
    // rise[0] = step / 8, rise[k] = reach[k] - reach[k - 1]: the predictor's
    // change for magnitude k is the sum of rise[0..k].
    std::array<std::int32_t, 8> rise{};
};

constexpr std::array<StepRow, 89> make_step_rows() {
    std::array<StepRow, 89> rows{};
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const std::int32_t step = kStepTable[index];
        auto& row = rows[index];
        for (std::size_t k = 0; k < 8; ++k)
            row.reach[k] = (k & 4 ? step : 0) + (k & 2 ? step >> 1 : 0) + (k & 1 ? step >> 2 : 0);
        row.rise[0] = step >> 3;
        for (std::size_t k = 1; k < 8; ++k) row.rise[k] = row.reach[k] - row.reach[k - 1];
    }
    return rows;
}

constexpr std::array<std::array<std::uint8_t, 8>, 89> make_next_index() {
    std::array<std::array<std::uint8_t, 8>, 89> next{};
    for (std::size_t index = 0; index < next.size(); ++index)
        for (std::size_t k = 0; k < 8; ++k)
            next[index][k] = static_cast<std::uint8_t>(
                std::clamp(static_cast<std::int32_t>(index) + kIndexAdjust[k], 0, 88));
    return next;
}

constexpr std::array<StepRow, 89> kStepRows = make_step_rows();
constexpr std::array<std::array<std::uint8_t, 8>, 89> kNextIndex = make_next_index();

// Predictor and step index between two codes. Both directions are free of
// data-dependent branches: speech makes them unpredictable, and the coder
// runs once per sample.
struct ImaState {
    std::int32_t predictor = 0;
    std::int32_t index = 0;

    // Moves the predictor by `delta`, down when `negative` is -1, up when 0.
    // Each direction can pass only one bound, so both are worked out and the
    // sign picks one through a mask (a conditional here becomes a branch).
    void move(std::int32_t delta, std::int32_t negative) {
        const std::int32_t up = std::min(predictor + delta, 32767);
        const std::int32_t down = std::max(predictor - delta, -32768);
        predictor = (up & ~negative) | (down & negative);
    }

    void apply(std::uint8_t code) {
        const StepRow& row = kStepRows[static_cast<std::size_t>(index)];
        const std::size_t magnitude = code & 7;
        move(row.rise[0] + row.reach[magnitude], -((code >> 3) & 1));
        index = kNextIndex[static_cast<std::size_t>(index)][magnitude];
    }

    // The classic coder compares |d| with step, then what is left with step/2,
    // then with step/4. Because reach rises with k, the magnitude it arrives
    // at is the number of reach[1..7] that |d| attains: seven independent
    // comparisons, whose masks also pick the rises that add up to the
    // predictor's change, so the predictor does not wait on a table read.
    std::uint8_t encode(std::int32_t x) {
        const StepRow& row = kStepRows[static_cast<std::size_t>(index)];
        std::int32_t d = x - predictor;
        const std::int32_t negative = d >> 31;  // -1 below the predictor, 0 otherwise
        d = (d ^ negative) - negative;
        const auto& r = row.reach;
        const std::int32_t m1 = -(d >= r[1]), m2 = -(d >= r[2]), m3 = -(d >= r[3]), m4 = -(d >= r[4]),
                           m5 = -(d >= r[5]), m6 = -(d >= r[6]), m7 = -(d >= r[7]);
        const std::int32_t magnitude = -(((m1 + m2) + (m3 + m4)) + ((m5 + m6) + m7));
        const auto& u = row.rise;
        const std::int32_t delta = ((u[0] + (u[1] & m1)) + ((u[2] & m2) + (u[3] & m3))) +
                                   (((u[4] & m4) + (u[5] & m5)) + ((u[6] & m6) + (u[7] & m7)));
        move(delta, negative);
        index = kNextIndex[static_cast<std::size_t>(index)][static_cast<std::size_t>(magnitude)];
        return static_cast<std::uint8_t>((negative & 8) | magnitude);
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
    out.resize(4 + (n + 1) / 2);
    std::uint8_t* codes = out.data() + 4;
    std::size_t k = 0;
    for (; k + 1 < n; k += 2) {
        const std::uint8_t lo = st.encode(samples[k]);
        const std::uint8_t hi = st.encode(samples[k + 1]);
        *codes++ = static_cast<std::uint8_t>(lo | (hi << 4));
    }
    if (k < n) {  // an odd count codes the last sample twice
        const std::uint8_t lo = st.encode(samples[k]);
        const std::uint8_t hi = st.encode(samples[k]);
        *codes = static_cast<std::uint8_t>(lo | (hi << 4));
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
