#pragma once
// The converter that stands in for `afconvert -f WAVE -d LEI16@16000 -c 1`:
// a WAV file in, a 16 kHz mono 16-bit PCM WAV file out, through our own codecs.
#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace vantrel::speech_common {

// Largest input file read: speech of many minutes, far below this.
inline constexpr std::uintmax_t kMaxConvertInputBytes = 256u << 20;

// Reads `in`, mixes it to one channel, resamples it to 16 kHz and writes `out`
// atomically (mode 0600). Gives the bytes written. Errors: the reader's and
// codecs' texts, or the system's text of a failed write.
Result<std::uint64_t> convert_wav_to_16k_mono(const std::filesystem::path& in, const std::filesystem::path& out);

}  // namespace vantrel::speech_common
