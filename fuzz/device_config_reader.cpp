// The clock configuration reader on arbitrary file text: a record or an
// error, never a crash; a normalised record re-reads from its own file and
// compact forms.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/device_config.hpp"

using namespace vantrel::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = read_device_config_json(text);
    if (!read) return 0;
    const DeviceConfigV1 normalized = apply_device_config(*read);
    auto from_file = read_device_config_json(device_config_file_text(normalized));
    if (!from_file || !(*from_file == normalized)) __builtin_trap();
    auto from_compact = read_device_config_json(device_config_to_json_string(normalized));
    if (!from_compact || !(*from_compact == normalized)) __builtin_trap();
    (void)device_config_to_wire_value(normalized);
    return 0;
}
