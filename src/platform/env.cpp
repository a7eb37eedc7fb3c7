/*
 * Reads settings from the process environment, searches PATH for programs and resolves the running
 * binary. The variable lookups go through env_var, and each caller decides whether an empty value
 * counts as set. Nothing is cached, so a changed variable shows up on the next call.
 */
#include "platform/env.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace vantrel::platform {

std::optional<std::string> env_var(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    // The copy keeps the value usable after a later setenv, which may invalidate the pointer
    // getenv returned.
    return std::string(v);
}

std::optional<std::string> find_program(const std::string& name) {
    if (name.empty()) return std::nullopt;
    if (name.find('/') != std::string::npos) {
        if (::access(name.c_str(), X_OK) == 0) return name;
        return std::nullopt;
    }
    // The fallback covers only an unset PATH; one set to the empty string yields no directory and
    // so no result.
    auto path = env_var("PATH").value_or("/usr/bin:/bin");
    std::size_t start = 0;
    // For "/a:/b" the entries are [0,2) and [3,5); start then becomes 6, past the size of 5, which
    // ends the loop.
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        // Empty entries are skipped, whereas a POSIX shell would search the current directory for
        // them.
        if (!dir.empty()) {
            std::string candidate = dir + "/" + name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return p;
}

Result<std::optional<UdpDestination>> mdns_destination_override() {
    constexpr const char* kName = "VANTREL_MDNS_DESTINATION";
    auto value = env_var(kName);
    if (!value) return std::optional<UdpDestination>{};
    const auto bad = [&] {
        return make_error(std::string(kName) + " must be <IPv4 address>:<port>, not \"" + *value + "\"");
    };
    // Splitting at the last colon leaves "1:2" as the address of "1:2:3", which inet_pton then
    // rejects.
    const auto colon = value->rfind(':');
    if (colon == std::string::npos) return bad();
    UdpDestination out;
    out.address = value->substr(0, colon);
    in_addr addr{};
    if (::inet_pton(AF_INET, out.address.c_str(), &addr) != 1) return bad();
    const char* first = value->data() + colon + 1;
    const char* last = value->data() + value->size();
    unsigned port = 0;
    auto [end, ec] = std::from_chars(first, last, port);
    // from_chars stops at the first non-digit, so `end != last` refuses "5353x". The range check
    // must come before the cast: 70000 would otherwise wrap to 4464.
    if (ec != std::errc{} || end != last || first == last || port == 0 || port > 65535) return bad();
    out.port = static_cast<std::uint16_t>(port);
    return std::optional<UdpDestination>{std::move(out)};
}

}  // namespace vantrel::platform

namespace vantrel::platform {

std::string whisper_models_url(std::string_view fallback) {
    auto v = env_var("VANTREL_WHISPER_MODELS_URL");
    // An empty variable counts as unset here, unlike in env_var.
    if (v && !v->empty()) return *v;
    return std::string(fallback);
}

std::optional<std::string> firmware_catalog_url_override() {
    auto v = env_var("VANTREL_FIRMWARE_CATALOG_URL");
    if (!v || v->empty()) return std::nullopt;
    return v;
}

}  // namespace vantrel::platform
