// The clock's LAN API serves its screen as a BMP.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/bmp.hpp"
#include "media/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ic = vantrel::media;
    auto img = ic::bmp24_to_rgba(std::span(data, size));
    if (img && img->rgba.size() != std::size_t{img->width} * img->height * 4) std::abort();
    (void)ic::screen_capture_from_bmp(std::span(data, size));
    return 0;
}
