// Clock addresses as the user types them for the recorder page: a
// normalised address is a plain base and normalises to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/device_address.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = recorder_notes::normalize_device_address(text);
    if (!url) return 0;
    if (!url->starts_with("http://") && !url->starts_with("https://")) __builtin_trap();
    if (url->find_first_of("?#@") != std::string::npos || url->ends_with("/")) __builtin_trap();
    auto again = recorder_notes::normalize_device_address(*url);
    if (!again || *again != *url) __builtin_trap();
    return 0;
}
