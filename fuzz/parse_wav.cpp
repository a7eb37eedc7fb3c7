// WAV files come from speech engines, the cloud and users.
#include <cstddef>
#include <cstdint>
#include <span>

#include "media/resample.hpp"
#include "media/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = vantrel::media;
    auto wav = ac::parse_wav(std::span(data, size));
    if (wav) (void)ac::resample_pcm16_to_16k(wav->sample_rate, wav->samples);
    return 0;
}
