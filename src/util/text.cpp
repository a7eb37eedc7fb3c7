#include "util/text.hpp"

#include <cstdint>

namespace vantrel::util {
namespace {

// Decodes one UTF-8 sequence at `s[i]`; gives its length (0 when invalid) and
// the code point. Overlongs, surrogates and values past U+10FFFF are invalid.
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[i + k]); };
    std::size_t left = s.size() - i;
    std::uint8_t c = b(0);
    if (c < 0x80) {
        cp = c;
        return 1;
    }
    std::size_t len;
    char32_t min;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; min = 0x10000; }
    else return 0;
    if (left < len) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(k) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& cp) { return decode_at(text, i, cp); }

std::size_t decode_utf8_lossy_at(std::string_view text, std::size_t i, char32_t& cp) {
    if (const std::size_t len = decode_at(text, i, cp)) return len;
    cp = 0xFFFD;
    return 1;
}

bool is_unicode_whitespace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t cp;
        std::size_t n = decode_at(text, begin, cp);
        if (n == 0 || !is_unicode_whitespace(cp)) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last character (at most 4 bytes).
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
            --start;
        char32_t cp;
        std::size_t n = decode_at(text, start, cp);
        if (n != end - start || !is_unicode_whitespace(cp)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string remove_unicode_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_at(text, i, cp);
        if (n == 0) {
            out += text[i++];
            continue;
        }
        if (!is_unicode_whitespace(cp)) out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

bool has_control_or_invalid(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_at(text, i, cp);
        if (n == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return true;
        i += n;
    }
    return false;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp;
        std::size_t n = decode_at(text, i, cp);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf8_char_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count) {
        char32_t cp;
        const std::size_t n = decode_at(text, i, cp);
        i += n == 0 ? 1 : n;
    }
    return count;
}

std::size_t utf8_prefix_bytes(std::string_view text, std::size_t n) {
    std::size_t i = 0;
    for (std::size_t count = 0; i < text.size() && count < n; ++count) {
        char32_t cp;
        const std::size_t len = decode_at(text, i, cp);
        i += len == 0 ? 1 : len;
    }
    return i;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t cp;
        std::size_t n = decode_at(bytes, i, cp);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string trim_to_max_bytes(std::string_view text, std::size_t max_bytes) {
    std::string_view t = trim_unicode(text);
    if (t.size() <= max_bytes) return std::string(t);
    std::size_t cut = max_bytes;
    // Step back to a character boundary: never split a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return std::string(t.substr(0, cut));
}

}  // namespace vantrel::util

namespace vantrel::util {

namespace {

// One line with its White_Space runs reduced to single spaces, trimmed.
void append_compacted_line(std::string_view line, std::string& out) {
    std::string compact;
    bool pending_space = false;
    for (std::size_t i = 0; i < line.size();) {
        char32_t cp = 0;
        std::size_t len = decode_utf8_at(line, i, cp);
        const bool space = len != 0 && is_unicode_whitespace(cp);
        if (len == 0) len = 1;
        if (space) {
            pending_space = !compact.empty();
        } else {
            if (pending_space) compact += ' ';
            pending_space = false;
            compact.append(line.substr(i, len));
        }
        i += len;
    }
    if (compact.empty()) return;
    if (!out.empty()) out += '\n';
    out += compact;
}

}  // namespace

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string compact_text_lines(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\n' && text[i] != '\r') continue;
        append_compacted_line(text.substr(start, i - start), out);
        if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    return out;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    if (max_chars == 0) return {};
    const std::string_view t = trim_unicode(text);
    if (utf8_char_count(t) <= max_chars) return std::string(t);
    std::string out(t.substr(0, utf8_prefix_bytes(t, max_chars - 1)));
    out += "\u2026";
    return out;
}

bool string_list_contains(std::span<const std::string> list, std::string_view text) {
    for (const auto& element : list)
        if (element == text) return true;
    return false;
}

}  // namespace vantrel::util
