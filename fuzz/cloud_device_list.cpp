// The cloud's device list and bind reply, and the choice of the device a
// configuration sync updates.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/devices.hpp"
#include "util/json.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    const auto devices = parse_cloud_device_list(*parsed);
    auto chosen = choose_sync_device(devices, std::string("a4:cf:12:0b:9e:01"));
    if (chosen && devices.size() != 1 && mac_match_key(chosen->device_mac) != "A4CF120B9E01") __builtin_trap();
    const std::string out = vantrel::util::dump_json(write_cloud_bind_result(read_bind_reply(*parsed)));
    if (!vantrel::util::parse_json_strict(out)) __builtin_trap();
    return 0;
}
