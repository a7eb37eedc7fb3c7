#include "lan_realtime/terminal_text.hpp"

#include <unicode/uchar.h>

#include "util/text.hpp"

namespace vantrel::lan_realtime {
namespace {

bool is_byte_in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Characters that change how a text reads without showing: every format
// character (bidirectional marks, embeddings, overrides and isolates, so a
// command can read backwards; zero-width spaces and joiners, so two words
// look like one; the soft hyphen; invisible operators), the whole tag block
// (invisible in a terminal, yet a language model reads words spelt in it),
// and the Hangul filler, which shows as blank.
bool invisible(char32_t cp) {
    return u_charType(static_cast<UChar32>(cp)) == U_FORMAT_CHAR || (cp >= 0xe0000 && cp <= 0xe007f) || cp == 0x3164;
}

// The dictated text without what a terminal reads as keys or commands: the
// one-line reading, or (for the clipboard) the same with line breaks kept
// as LF.
std::string readable_text(std::string_view text, bool keep_lines) {
    std::string out;
    out.reserve(text.size());
    const char line_break = keep_lines ? '\n' : ' ';
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Skips a CSI whose parameters start at `i`: parameter and intermediate
    // bytes up to its final byte.
    auto skip_csi = [&](std::size_t i) {
        while (i < text.size() && is_byte_in(byte(i), 0x20, 0x3f)) ++i;
        if (i < text.size() && is_byte_in(byte(i), 0x40, 0x7e)) ++i;
        return i;
    };
    // Skips a control string (OSC, DCS, SOS, PM, APC) whose body starts at
    // `i`, up to BEL or ST. Without either, only its opening (up to `i`) is
    // dropped: the rest is read as text, and its controls are dropped there.
    auto skip_string = [&](std::size_t i) {
        for (std::size_t j = i; j < text.size(); ++j) {
            if (text[j] == '\a') return j + 1;
            if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j + 2;
            if (text.compare(j, 2, "\xc2\x9c") == 0) return j + 2;
        }
        return i;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = byte(i);
        if (c == '\r' || c == '\n' || c == '\t') {
            out.push_back(c == '\t' ? ' ' : line_break);
            i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == 0x1b) {
            if (i + 1 >= text.size()) break;
            const auto next = byte(i + 1);
            if (next == '[') {
                i = skip_csi(i + 2);
            } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
                i = skip_string(i + 2);
            } else if (next >= 0x20 && next <= 0x7e) {
                // Intermediate bytes, then one final byte.
                i += 1;
                while (i < text.size() && is_byte_in(byte(i), 0x20, 0x2f)) ++i;
                if (i < text.size() && is_byte_in(byte(i), 0x30, 0x7e)) ++i;
            } else {
                ++i;
            }
        } else if (c < 0x20 || c == 0x7f) {
            ++i;
        } else if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else {
            char32_t cp = 0;
            const std::size_t n = util::decode_utf8_at(text, i, cp);
            if (n == 0) {
                ++i;  // not UTF-8: a terminal could read a lone byte as a C1 control
            } else if (cp == 0x9b) {
                i = skip_csi(i + n);
            } else if (cp == 0x90 || cp == 0x98 || cp == 0x9d || cp == 0x9e || cp == 0x9f) {
                i = skip_string(i + n);
            } else if (cp == 0x2028 || cp == 0x2029) {
                out.push_back(line_break);
                i += n;
            } else if ((cp >= 0x80 && cp <= 0x9f) || invisible(cp)) {
                i += n;
            } else {
                out.append(text.substr(i, n));
                i += n;
            }
        }
    }
    return std::string(util::trim_unicode(out));
}

}  // namespace

std::string one_line_for_typing(std::string_view text) { return readable_text(text, false); }

std::string text_for_clipboard(std::string_view text) { return readable_text(text, true); }

}  // namespace vantrel::lan_realtime
