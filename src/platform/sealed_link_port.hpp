#pragma once
// Where the sealed link reaches a clock: port 80 of the address the clock
// reports. Tests, whose simulated clock listens on a free loopback port,
// point the link there through this process-wide setting (only through the
// scoped guard of tests/support); nothing in the program sets it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::platform {

struct SealedLinkSettings {
    std::optional<std::uint16_t> port;  // none: the clock's own port 80
};
SealedLinkSettings sealed_link_settings();
void set_sealed_link_settings(SealedLinkSettings settings);

// "http://" + the reported address, with the setting's port when there is one.
std::string sealed_link_base_url(std::string_view address);

}  // namespace vantrel::platform
