#pragma once
// The firmware version gate: whether a version text the clock reports is at
// least a given release. Lenient on purpose (a leading "v", pre-release and
// build suffixes, a missing minor or patch, letters after the patch number),
// unlike the strict reader of the firmware catalogue.
#include <cstdint>
#include <string_view>

namespace vantrel::transport {

// True when `text` reads as a version of at least major.minor.patch; a text
// that does not read as a version gives false.
bool parse_firmware_version(std::string_view text, std::uint32_t major, std::uint32_t minor, std::uint32_t patch);

}  // namespace vantrel::transport
