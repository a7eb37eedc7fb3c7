#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <cstdint>

#include "util/result.hpp"

namespace vantrel::platform {

// A process environment variable; nothing when unset. An empty value is set.
std::optional<std::string> env_var(const char* name);

// The program to run for a tool setting: a name with "/" is taken as a path
// and must be executable; a bare name is looked up in PATH. Nothing when not
// found.
std::optional<std::string> find_program(const std::string& name);

// Path of the running executable (/proc/self/exe); nothing when unknown.
std::optional<std::filesystem::path> current_executable();

// Development and test overrides of where the app looks for the clock, so
// the real binary can run against a simulated clock without multicast on
// the local network or a private /dev:
//   VANTREL_MDNS_DESTINATION  "<IPv4 address>:<port>" the mDNS query goes to
//   VANTREL_SERIAL_DIR        folder searched for serial candidates
//   VANTREL_SERIAL_PREFIX     name prefix of the candidates ("ttyACM")
//   VANTREL_USB_LOCK_FILE     the inter-process USB lock file
struct UdpDestination {
    std::string address;
    std::uint16_t port = 0;
};
// Nothing when unset; an error naming the variable when it is malformed.
Result<std::optional<UdpDestination>> mdns_destination_override();

// Where local whisper models are downloaded from: VANTREL_WHISPER_MODELS_URL
// when set and not empty (tests point it at a loopback server), else
// `fallback`.
std::string whisper_models_url(std::string_view fallback);

// Where the maker's firmware catalogue is read from, in place of both of the
// maker's services: VANTREL_FIRMWARE_CATALOG_URL when set and not empty
// (tests point it at a loopback server); nothing otherwise.
std::optional<std::string> firmware_catalog_url_override();

}  // namespace vantrel::platform
