// Clips pulled from the clock and cached on disk.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/ima_adpcm.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = vantrel::media;
    auto samples = ac::decode_ima_adpcm(std::span(data, size));
    if (!samples) return 0;
    if (samples->size() != 2 * (size - 4)) std::abort();
    // Re-encoding what was decoded keeps the sample count.
    const auto again = ac::encode_ima_adpcm(*samples);
    if (again.size() != 4 + (samples->size() + 1) / 2) std::abort();
    (void)ac::split_clock_adpcm_clip(std::span(data, size));
    return 0;
}
