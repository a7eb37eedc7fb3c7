/*
 * Decides whether a version text reaches a required release. The text is trimmed, stripped of its
 * suffix and split into up to three pieces, which the helpers turn into 32-bit numbers for one
 * ordered comparison. An unreadable piece gives false, so callers cannot tell a malformed version
 * from an older one.
 */
#include "transport/ops/firmware/firmware_version.hpp"

#include <optional>
#include <tuple>

#include "util/text.hpp"

namespace vantrel::transport {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Adds one decimal digit; false on overflow of 32 bits.
bool push_digit(std::uint32_t& value, char c) {
    const auto digit = static_cast<std::uint32_t>(c - '0');
    // Tested before multiplying, as the product could wrap. At 429496729 a further 5 still fits
    // (4294967295), while a 6 is refused.
    if (value > (UINT32_MAX - digit) / 10) return false;
    value = value * 10 + digit;
    return true;
}

// An unsigned 32-bit decimal number: an optional "+", then digits only.
std::optional<std::uint32_t> whole_number(std::string_view piece) {
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    if (piece.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : piece)
        if (!is_digit(c) || !push_digit(value, c)) return std::nullopt;
    return value;
}

// The leading digits of the patch piece ("1rc2" is 1); none is 0.
std::optional<std::uint32_t> leading_number(std::string_view piece) {
    // An empty patch piece stays 0, so "1.2." reads as 1.2.0.
    std::uint32_t value = 0;
    for (char c : piece) {
        if (!is_digit(c)) break;
        if (!push_digit(value, c)) return std::nullopt;
    }
    return value;
}

}  // namespace

bool parse_firmware_version(std::string_view text, std::uint32_t major, std::uint32_t minor, std::uint32_t patch) {
    std::string_view rest = util::trim_unicode(text);
    if (!rest.empty() && (rest.front() == 'v' || rest.front() == 'V')) rest.remove_prefix(1);
    // Pre-release and build suffixes do not count.
    if (const auto cut = rest.find_first_of("-+"); cut != std::string_view::npos) rest = rest.substr(0, cut);
    // Cutting the suffix can expose new trailing space, as in "1.4 -beta".
    rest = util::trim_unicode(rest);
    if (rest.empty()) return false;

    std::string_view pieces[3];
    std::size_t count = 0;
    while (count < 3) {
        const auto dot = rest.find('.');
        pieces[count++] = rest.substr(0, dot);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    const auto have_major = whole_number(util::trim_unicode(pieces[0]));
    if (!have_major) return false;
    std::uint32_t have_minor = 0, have_patch = 0;
    if (count > 1) {
        const auto m = whole_number(util::trim_unicode(pieces[1]));
        if (!m) return false;
        have_minor = *m;
    }
    if (count > 2) {
        const auto p = leading_number(util::trim_unicode(pieces[2]));
        if (!p) return false;
        have_patch = *p;
    }
    // Tuples compare from the left, so 1.10.0 passes a gate of 1.9.5 because 10 exceeds 9. Equal
    // versions pass too.
    return std::tie(*have_major, have_minor, have_patch) >= std::tie(major, minor, patch);
}

}  // namespace vantrel::transport
