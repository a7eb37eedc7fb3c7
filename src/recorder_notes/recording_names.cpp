/*
 * Checks recording names and encodes them for use in requests. Both checkers trim first and return
 * the trimmed copy, so callers must go on with the returned name, not with their input. One
 * answers with a single general error, the other with a page text for each kind of refusal.
 * percent_encode_file_name checks nothing, so it belongs after a check.
 */
#include "recorder_notes/recording_names.hpp"

#include <filesystem>

#include "util/text.hpp"

namespace vantrel::recorder_notes {

inline constexpr std::size_t kMaxRecordingNameBytes = 128;

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xc2 && i + 1 < text.size()) {
            // Bytes 80..9F count only straight after C2, since they are ordinary inside longer
            // characters: a dash coded E2 80 94 passes.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

Result<std::string> check_clock_recording_name(std::string_view name) {
    const std::string_view n = util::trim_unicode(name);
    // The test for empty has to come first, because front() on an empty view is undefined.
    if (n.empty() || n.find("..") != std::string_view::npos || n.find_first_of("/\\") != std::string_view::npos ||
        n.front() == '.' || has_control_character(n))
        return make_error(std::string(kInvalidRecordingFilename));
    return std::string(n);
}

Result<std::string> validate_recording_file_name(std::string_view name) {
    const std::string n(util::trim_unicode(name));
    if (n.empty()) return make_error("录音文件名不能为空");
    if (n.size() > kMaxRecordingNameBytes) return make_error("录音文件名过长（最大 128 字符）");
    if (n.find('\0') != std::string::npos || n.find_first_of("/\\") != std::string::npos ||
        n.find("..") != std::string::npos || n.front() == '.')
        return make_error("非法录音文件名（包含路径越权字符）: " + n);
    if (has_control_character(n) || n.find_first_of("#$&:;<>?|`") != std::string::npos)
        return make_error("非法录音文件名（包含禁止符号）: " + n);
    // Asks the path library for its own view too: the name must be exactly one component with no
    // root.
    const std::filesystem::path p(n);
    const auto parts = std::distance(p.begin(), p.end());
    if (parts != 1 || p.has_root_path() || p.filename() != p || p == "." || p == "..")
        return make_error("非法录音文件名: " + n);
    return n;
}

std::string percent_encode_file_name(std::string_view name) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(name.size() * 3);
    for (const char ch : name) {
        // Unsigned, because a negative char would index outside kHex. 0xC3 splits into 12 and 3
        // and becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace vantrel::recorder_notes
