#pragma once
// Firmware versions: Semantic Versioning 2.0.0, strict form, with its
// precedence rules.
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::transport {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;  // dot-separated identifiers after "-"
    std::string build;             // after "+"; ignored by precedence

    // Precedence: numbers first; a version with a pre-release sorts before
    // the same version without one; pre-release identifiers compare one by
    // one (numeric ones as numbers and below alphanumeric ones).
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// "1.0.2", "1.0.2-rc.1+build.5". No leading "v", no leading zeros, no
// white space; anything else gives nothing.
std::optional<SemVer> parse_semver(std::string_view text);

}  // namespace vantrel::transport
