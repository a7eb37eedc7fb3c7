/*
 * Turns clock recordings into WAV bytes or samples. A converter collects the first bytes until
 * their tag settles the kind, then either copies the input through or decodes it block by block,
 * adding to one output vector that the caller may empty between pieces. Feeding comes first, then
 * finishing; the WAV header is final only after that, since its sizes come from the count of
 * decoded samples. Two of the free functions drive this converter over a whole buffer, and the
 * third picks a decoder by tag and resamples to the clock's rate.
 */
#include "recorder_notes/recording_wav.hpp"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/ima_adpcm.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"

namespace vantrel::recorder_notes {
namespace {

constexpr std::int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Added to the step index by a code's low three bits: small differences move the step down one
// place, large ones up by as many as eight.
constexpr std::int32_t kIndexAdjust[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

Error invalid_header() { return make_error(std::string(kInvalidRecordingHeader)); }

}  // namespace

// Leaves the kind undecided, without an error, while head_ is too short: 4 bytes for the tag, 12
// for RIFF, 32 for PELK. An unknown tag fails as soon as four bytes are in.
Status RecordingWavConverter::decide() {
    if (head_.size() < 4) return {};
    if (std::memcmp(head_.data(), "RIFF", 4) == 0) {
        if (head_.size() < 12) return {};
        if (std::memcmp(head_.data() + 8, "WAVE", 4) != 0) {
            kind_ = Kind::failed;
            return invalid_header();
        }
        kind_ = Kind::wav;
        out_.insert(out_.end(), head_.begin(), head_.end());
        head_.clear();
        return {};
    }
    if (std::memcmp(head_.data(), "PELK", 4) == 0) {
        if (head_.size() < kPelkHeaderBytes) return {};
        const std::uint32_t rate = le32(head_.data() + 8);
        // Beyond what any audio file we read may claim.
        if (rate > media::kMaxSampleRate) {
            kind_ = Kind::failed;
            return invalid_header();
        }
        // The upper limit is tested on the header's own value; a low rate such as 4000 is not
        // refused but raised to 8000.
        rate_ = std::max(rate, kPelkMinRate);
        wanted_ = le32(head_.data() + 16);
        // Must be set before the nested feed below, which would otherwise take the rest for header
        // bytes again.
        kind_ = Kind::pelk;
        out_.resize(out_.size() + kWavHeaderBytes, 0);
        std::vector<std::uint8_t> rest(head_.begin() + kPelkHeaderBytes, head_.end());
        head_.clear();
        head_.shrink_to_fit();
        block_.reserve(kPelkBlockBytes);
        return feed(rest);
    }
    kind_ = Kind::failed;
    return invalid_header();
}

Status RecordingWavConverter::feed(std::span<const std::uint8_t> data) {
    switch (kind_) {
        case Kind::failed: return invalid_header();
        case Kind::wav: out_.insert(out_.end(), data.begin(), data.end()); return {};
        case Kind::undecided: {
            // Only the first 32 bytes are needed to decide.
            const std::size_t take = std::min(data.size(), kPelkHeaderBytes - std::min(head_.size(), kPelkHeaderBytes));
            head_.insert(head_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            VANTREL_TRY_STATUS(decide());
            // What is left goes through feed again in the new mode: a first PELK piece of 300
            // bytes gives 32 to the header and 268 to the blocks.
            data = data.subspan(take);
            if (data.empty()) return {};
            if (kind_ == Kind::undecided) return {};
            return feed(data);
        }
        case Kind::pelk: break;
    }
    while (!data.empty()) {
        // Decoding straight from the input is right only while block_ is empty; otherwise the
        // bytes must first complete the block an earlier piece began, or all later block
        // boundaries would shift.
        if (block_.empty() && data.size() >= kPelkBlockBytes) {
            decode_block(data.first(kPelkBlockBytes));
            data = data.subspan(kPelkBlockBytes);
            continue;
        }
        const std::size_t take = std::min(data.size(), kPelkBlockBytes - block_.size());
        block_.insert(block_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        if (block_.size() == kPelkBlockBytes) {
            decode_block(block_);
            block_.clear();
        }
    }
    return {};
}

Status RecordingWavConverter::finish() {
    switch (kind_) {
        case Kind::failed:
        case Kind::undecided: kind_ = Kind::failed; return invalid_header();
        case Kind::wav: return {};
        case Kind::pelk: break;
    }
    // A trailing piece of 1-3 bytes holds no block.
    if (block_.size() >= 4) decode_block(block_);
    block_.clear();
    return {};
}

void RecordingWavConverter::emit(std::int32_t sample) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
    out_.push_back(static_cast<std::uint8_t>(v));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    ++emitted_;
}

// A full block gives 505 samples: the start value from bytes 0 and 1, then two for each of the 252
// bytes from the fifth on. The span needs at least four bytes, which feed and finish see to.
// Predictor and index start anew in each block.
void RecordingWavConverter::decode_block(std::span<const std::uint8_t> block) {
    // With a header count of 600, the first full block gives 505 samples and the second stops
    // after 95; later blocks are taken but add nothing.
    auto full = [&] { return wanted_ != 0 && emitted_ >= wanted_; };
    if (full()) return;
    std::int32_t predictor = static_cast<std::int16_t>(static_cast<std::uint16_t>(block[0] | block[1] << 8));
    std::int32_t index = std::min<std::int32_t>(block[2], 88);
    emit(predictor);
    // Step 7 with code 5 gives a difference of 0 + 7 + 1 = 8 and raises the index from 0 to 4, so
    // the next step is 11. The bit worth 8 only sets the sign.
    auto step_code = [&](std::uint8_t code) {
        const std::int32_t step = kStepTable[index];
        std::int32_t diff = step >> 3;
        if (code & 4) diff += step;
        if (code & 2) diff += step >> 1;
        if (code & 1) diff += step >> 2;
        predictor = (code & 8) ? predictor - diff : predictor + diff;
        predictor = std::clamp(predictor, -32768, 32767);
        index = std::clamp(index + kIndexAdjust[code & 7], 0, 88);
        emit(predictor);
    };
    for (std::size_t i = 4; i < block.size(); ++i) {
        if (full()) return;
        step_code(block[i] & 0x0f);
        if (full()) return;
        step_code(block[i] >> 4);
    }
}

std::optional<std::array<std::uint8_t, kWavHeaderBytes>> RecordingWavConverter::wav_header() const {
    if (kind_ != Kind::pelk) return std::nullopt;
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    // 505 samples give 1010 data bytes and a RIFF size of 1046. Sizes beyond 32 bits are held at
    // the maximum instead of wrapping to a small number.
    const std::uint64_t data_len = emitted_ * 2;
    const auto u32_sat = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, 0xffffffffu)); };
    std::memcpy(h.data(), "RIFF", 4);
    put32(h.data() + 4, u32_sat(data_len + 36));
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(h.data() + 16, 16);
    put16(h.data() + 20, 1);
    put16(h.data() + 22, 1);
    put32(h.data() + 24, rate_);
    put32(h.data() + 28, rate_ * 2);
    put16(h.data() + 32, 2);
    put16(h.data() + 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    put32(h.data() + 40, u32_sat(data_len));
    return h;
}

Result<std::vector<std::uint8_t>> wrap_pcm_as_wav(std::span<const std::uint8_t> data) {
    RecordingWavConverter conv;
    VANTREL_TRY_STATUS(conv.feed(data));
    VANTREL_TRY_STATUS(conv.finish());
    std::vector<std::uint8_t> out = std::move(conv.output());
    // The header is built from the converter's counters, not its output, so it is still right
    // after the vector is moved out. A WAV gets none and keeps its own first bytes.
    if (auto header = conv.wav_header()) std::copy(header->begin(), header->end(), out.begin());
    return out;
}

Result<PelkAudio> decode_pelk_recording(std::span<const std::uint8_t> data) {
    // The converter would also accept a WAV, whose output has no 44 placeholder bytes, so the tag
    // is checked first; the subtraction below relies on them.
    if (data.size() < 4 || std::memcmp(data.data(), "PELK", 4) != 0) return invalid_header();
    RecordingWavConverter conv;
    VANTREL_TRY_STATUS(conv.feed(data));
    VANTREL_TRY_STATUS(conv.finish());
    const std::vector<std::uint8_t>& out = conv.output();
    PelkAudio audio;
    audio.sample_rate = conv.sample_rate();
    audio.samples.resize((out.size() - kWavHeaderBytes) / 2);
    for (std::size_t i = 0; i < audio.samples.size(); ++i) {
        const std::uint8_t* p = out.data() + kWavHeaderBytes + 2 * i;
        audio.samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
    }
    return audio;
}

Result<ClipWav16k> clip_to_wav16k(std::span<const std::uint8_t> payload) {
    media::Pcm16 samples;
    // A clock clip's fourth byte is its reserved 0, so "PELK" is never a clip.
    if (payload.size() >= 4 && std::memcmp(payload.data(), "PELK", 4) == 0) {
        VANTREL_TRY(PelkAudio audio, decode_pelk_recording(payload));
        VANTREL_TRY(samples, media::resample_pcm16_to_16k(audio.sample_rate, audio.samples));
    } else if (payload.size() > 11 && std::memcmp(payload.data(), "RIFF", 4) == 0 &&
               std::memcmp(payload.data() + 8, "WAVE", 4) == 0) {
        VANTREL_TRY(media::WavAudio wav, media::parse_wav(payload));
        VANTREL_TRY(samples, media::resample_pcm16_to_16k(wav.sample_rate, wav.samples));
    } else {
        VANTREL_TRY(samples, media::decode_ima_adpcm(payload));
    }
    ClipWav16k clip;
    // Counted after resampling, so it matches the WAV written below and not the payload's own
    // rate.
    clip.sample_count = samples.size();
    clip.wav_bytes = media::write_wav_pcm16(media::kClockSampleRate, samples);
    return clip;
}

}  // namespace vantrel::recorder_notes
