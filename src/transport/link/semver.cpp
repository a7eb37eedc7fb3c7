/*
 * Turns version text into a SemVer and orders two of them. parse_semver cuts off the build part at
 * the first "+", then the pre-release at the first "-", and what remains must be three numbers.
 * operator<=> compares those numbers and then the pre-release identifiers, and it relies on the
 * parser having refused numeric identifiers with leading zeros.
 */
#include "transport/link/semver.hpp"

#include <charconv>

namespace vantrel::transport {

namespace {

bool is_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool is_ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::optional<std::uint64_t> parse_number(std::string_view s) {
    if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // Digits alone can still be too large: 18446744073709551616 is one past the 64-bit range, so
    // from_chars reports an error and the version is refused.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// Empty parts are kept, so callers must refuse them: "1..2" gives "1", "" and "2", and an empty
// text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    for (auto id : split_dots(s)) {
        if (id.empty()) return false;
        for (char c : id)
            if (!is_ident_char(c)) return false;
        if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool an = is_digits(a), bn = is_digits(b);
    // Numbers are compared as text, so their length has no limit: "9" sorts below "10" because it
    // is shorter.
    if (an && bn) {
        // No leading zeros, so the longer number is the larger one.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& o) const {
    if (auto c = major <=> o.major; c != 0) return c;
    if (auto c = minor <=> o.minor; c != 0) return c;
    if (auto c = patch <=> o.patch; c != 0) return c;
    if (pre.empty() || o.pre.empty()) {
        if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
        return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    }
    for (std::size_t i = 0; i < pre.size() && i < o.pre.size(); ++i)
        if (auto c = compare_identifier(pre[i], o.pre[i]); c != 0) return c;
    // When the shared identifiers are equal the longer list is the larger, so "rc" sorts before
    // "rc.1".
    return pre.size() <=> o.pre.size();
}

std::optional<SemVer> parse_semver(std::string_view text) {
    std::string_view build;
    // The build part has to go first because it may hold a "-": in "1.0.0+a-b" the search below
    // would otherwise find a pre-release.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!valid_identifiers(build, false)) return std::nullopt;
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (!valid_identifiers(pre, true)) return std::nullopt;
    }
    auto core = split_dots(text);
    if (core.size() != 3) return std::nullopt;
    SemVer v;
    auto ma = parse_number(core[0]), mi = parse_number(core[1]), pa = parse_number(core[2]);
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    // split_dots would turn an empty text into one empty identifier, and a plain release would
    // then sort as a pre-release.
    if (!pre.empty())
        for (auto id : split_dots(pre)) v.pre.emplace_back(id);
    v.build = std::string(build);
    return v;
}

}  // namespace vantrel::transport
