// Frame buffers from the clock: the begin line and the run-length body.
// Input: 3 bytes of pixel count (big-endian), then the PackBits16 stream. The
// whole input is also tried as a begin line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "media/frame.hpp"
#include "media/packbits16.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ic = vantrel::media;
    if (auto header = ic::parse_frame_buffer_header(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (header->width > ic::kMaxFrameWidth || header->height > ic::kMaxFrameHeight) std::abort();
    }
    if (size < 3) return 0;
    const std::uint64_t pixels = (std::uint64_t{data[0]} << 16) | (std::uint64_t{data[1]} << 8) | data[2];
    auto rgb = ic::decode_packbits16(std::span(data + 3, size - 3), pixels);
    if (!rgb) return 0;
    if (rgb->size() != pixels * 2) std::abort();
    if (ic::rgb565_to_rgba(*rgb).size() != pixels * 4) std::abort();
    return 0;
}
