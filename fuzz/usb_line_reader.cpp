// Arbitrary bytes from the clock's serial line: cut into lines as the port
// reader does, and every line through each reply parser.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "transport/link/semver.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"
#include "transport/usb/usb_settings.hpp"

using namespace vantrel::transport;
using namespace vantrel::transport::usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> buffer(data, data + size);
    const std::string action = "B64_MCP:eyJhY3Rpb24iOiJzdGF0dXMifQ==";
    while (auto line = take_serial_line(buffer)) {
        if (auto ack = parse_mcp_ack_line(*line, action); ack && !*ack) {
            // Only JSON the strict reader refuses is a malformed reply.
            if (!malformed_reply_text(ack->error())) __builtin_trap();
        }
        (void)parse_hil_err_line(*line);
        (void)parse_config_json_line(*line);
        (void)is_probe_reply(*line);
        for (std::string_view marker : {kHilInfoMarker, std::string_view("@@HIL_ACK:WIFI_CONFIG:")}) {
            auto at = line->find(marker);
            if (at == std::string::npos) continue;
            std::string_view reply = std::string_view(*line).substr(at);
            (void)parse_hil_info_reply(reply);
            (void)parse_hil_action_reply(reply, marker);
            auto value = parse_framed_reply(reply, marker);
            if (value) (void)info_device_mac(*value);
        }
        (void)parse_semver(*line);
    }
    return 0;
}
