// The clock's configuration replies on arbitrary bytes: a record or an error,
// never a crash. An accepted reply is merged with the desktop's record and
// turned back into a push payload.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/device_config.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "util/json.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto reply = util::parse_json_strict(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!reply) return 0;
    auto parsed = transport::parse_device_config_response(*reply);
    if (!parsed) return 0;
    const settings::DeviceConfigV1 local = settings::default_device_config();
    const settings::DeviceConfigV1 merged = transport::merge_device_config_reply(*parsed, local, *reply);
    (void)util::dump_json(transport::build_clock_config_payload(merged));
    (void)transport::persona_display_name(merged);
    return 0;
}
