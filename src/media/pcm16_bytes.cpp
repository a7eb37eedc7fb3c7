/*
 * Converts samples to and from bytes with shifts instead of a memory copy, so the byte order does
 * not depend on the host's.
 */
#include "media/pcm16_bytes.hpp"

namespace vantrel::media {

Pcm16 pcm16_bytes_to_samples(std::span<const std::uint8_t> bytes) {
    Pcm16 out(bytes.size() / 2);
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * k]) |
                                           static_cast<std::uint16_t>(bytes[2 * k + 1] << 8));
    return out;
}

std::string pcm16_samples_to_bytes(std::span<const std::int16_t> samples) {
    std::string out(samples.size() * 2, '\0');
    for (std::size_t k = 0; k < samples.size(); ++k) {
        // Unsigned first, so the shift brings in zeros: -2 becomes 0xFFFE and is stored as FE FF.
        const auto v = static_cast<std::uint16_t>(samples[k]);
        out[2 * k] = static_cast<char>(v & 0xff);
        out[2 * k + 1] = static_cast<char>(v >> 8);
    }
    return out;
}

}  // namespace vantrel::media
