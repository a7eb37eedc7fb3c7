// A recording as the clock's raw routes may send it, converted whole and in
// pieces: both forms give the same bytes, and a decoded recording's header
// states the length that follows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "recorder_notes/recording_wav.hpp"

using namespace vantrel::recorder_notes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> in(data, size);
    auto whole = wrap_pcm_as_wav(in);
    // Pieces of a length taken from the input itself.
    const std::size_t piece = size > 0 ? 1 + data[0] % 300 : 1;
    RecordingWavConverter conv;
    std::vector<std::uint8_t> out;
    bool ok = true;
    for (std::size_t at = 0; ok && at < size; at += piece) {
        ok = static_cast<bool>(conv.feed(in.subspan(at, std::min(piece, size - at))));
        out.insert(out.end(), conv.output().begin(), conv.output().end());
        conv.output().clear();
    }
    if (ok) ok = static_cast<bool>(conv.finish());
    if (ok != static_cast<bool>(whole)) __builtin_trap();
    if (!ok) return 0;
    out.insert(out.end(), conv.output().begin(), conv.output().end());
    if (auto header = conv.wav_header()) {
        std::copy(header->begin(), header->end(), out.begin());
        const std::uint32_t data_len = out[40] | out[41] << 8 | out[42] << 16 | static_cast<std::uint32_t>(out[43]) << 24;
        if (data_len != out.size() - 44) __builtin_trap();
    } else if (out != std::vector<std::uint8_t>(data, data + size)) {
        __builtin_trap();
    }
    if (out != *whole) __builtin_trap();
    return 0;
}
