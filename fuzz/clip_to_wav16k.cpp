// Clock audio of any kind (a PELK recording, a WAV, a clock clip) brought to
// a 16 kHz WAV: the result always reads back with the samples it claims.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/wav.hpp"
#include "recorder_notes/recording_wav.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto clip = recorder_notes::clip_to_wav16k(std::span<const std::uint8_t>(data, size));
    if (!clip) return 0;
    if (clip->sample_rate != 16000) __builtin_trap();
    if (clip->wav_bytes.size() != 44 + 2 * clip->sample_count) __builtin_trap();
    auto back = media::parse_wav(clip->wav_bytes);
    if (clip->sample_count > 0 && (!back || back->sample_rate != 16000 || back->samples.size() != clip->sample_count))
        __builtin_trap();
    return 0;
}
