// Version texts arrive from the clock's state reports and the configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/ops/firmware/firmware_version.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using vantrel::transport::parse_firmware_version;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const bool gate = parse_firmware_version(text, 2, 4, 1);
    // Whatever reads as at least 2.4.1 reads as at least anything lower.
    if (gate && !parse_firmware_version(text, 2, 4, 0)) __builtin_trap();
    if (gate && !parse_firmware_version(text, 0, 0, 0)) __builtin_trap();
    if (parse_firmware_version(text, 2, 5, 0) && !gate) __builtin_trap();
    return 0;
}
