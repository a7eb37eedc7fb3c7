// The maker's firmware catalogue, as downloaded: read strictly, then the
// offer chosen for a clock whose edition and version the first bytes pick.
#include <cstddef>
#include <cstdint>
#include <string>
#include <iterator>
#include <string_view>

#include "app/firmware/catalog.hpp"

using namespace vantrel::app::firmware;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const auto& edition = kFirmwareEditions[data[0] % kFirmwareEditions.size()];
    static const char* const versions[] = {"1.2.0", "v1.2.0", "1.3.0-rc.1", "0.0.0", "V1.0.0", "2.0.0+7"};
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

    (void)parse_catalog_version(text.substr(0, 64));
    auto catalog = read_firmware_catalog(text);
    if (!catalog) return 0;
    auto state = vantrel::transport::device_state_default();
    state.connected = true;
    state.fw_variant = std::string(edition.variant_id);
    state.fw_version = versions[data[1] % std::size(versions)];
    auto offer = select_firmware_offer(*catalog, state, "https://svc.example");
    if (offer && !parse_catalog_version(offer->version)) __builtin_trap();
    return 0;
}
