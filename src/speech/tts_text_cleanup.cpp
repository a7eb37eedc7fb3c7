/*
 * Turns Markdown into one line of speakable words in fixed passes. Line ends are unified, fenced
 * code is dropped, links shrink to their labels, and then each line loses its leading marks and is
 * split into words that are cleaned one by one. The joined line is last cut to a character count.
 * Character offsets are worked out on the joined text, so the cut never falls inside a valid UTF-8
 * character.
 */
#include "speech/tts_text_cleanup.hpp"

#include <vector>

#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// Length of the White_Space character at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
    char32_t cp;
    std::size_t n = util::decode_utf8_at(s, i, cp);
    return n != 0 && util::is_unicode_whitespace(cp) ? n : 0;
}

std::string_view trim_start(std::string_view s) {
    std::size_t n;
    while (!s.empty() && (n = space_at(s, 0)) != 0) s.remove_prefix(n);
    return s;
}

// The words are views into the line, which must outlive them. Stepping byte by byte inside a word
// is sound because a UTF-8 continuation byte cannot begin a blank.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t n;
        while (i < line.size() && (n = space_at(line, i)) != 0) i += n;
        const std::size_t start = i;
        while (i < line.size() && space_at(line, i) == 0) ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

bool starts_with_ignore_case(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && util::equals_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

// Brackets followed by some other parenthesis, as in "[1](see below)", are not taken for links and
// stay as written.
bool is_link_target(std::string_view target) {
    const std::string_view t = util::trim_unicode(target);
    if (t.empty()) return false;
    for (std::string_view p : {"http://", "https://", "/", "./", "file://"})
        if (t.starts_with(p)) return true;
    return false;
}

// Scans from bracket to bracket and copies what lies between. "[x] [a](/b)" becomes "[x] a": the
// first pair has no parenthesis after it, the second is a link.
std::string replace_links(std::string_view text) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find('[', i);
        if (open == std::string_view::npos) break;
        out.append(text.substr(i, open - i));
        const std::size_t close = text.find(']', open + 1);
        // With no closing bracket left, no further link is possible; the rest is copied after the
        // loop.
        if (close == std::string_view::npos) {
            i = open;
            break;
        }
        if (close + 1 < text.size() && text[close + 1] == '(') {
            const std::size_t end = text.find(')', close + 2);
            if (end != std::string_view::npos && is_link_target(text.substr(close + 2, end - close - 2))) {
                out.append(text.substr(open + 1, close - open - 1));
                i = end + 1;
                continue;
            }
        }
        // Only the bracket itself is passed over, so a link beginning further on is still found.
        out.push_back('[');
        i = open + 1;
    }
    if (i < text.size()) out.append(text.substr(i));
    return out;
}

bool is_ascii_alnum(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string replace_all_with_char(std::string_view text, std::string_view pattern, char replacement) {
    // An empty pattern matches everywhere without advancing, so the loop below would never end.
    if (pattern.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (true) {
        const std::size_t at = text.find(pattern, i);
        if (at == std::string_view::npos) break;
        out.append(text.substr(i, at - i));
        out.push_back(replacement);
        // The search resumes after the match, so "aaa" with the pattern "aa" gives one replacement
        // and a left-over "a".
        i = at + pattern.size();
    }
    out.append(text.substr(i));
    return out;
}

void truncate_at_char_boundary(std::string& text, std::size_t length) {
    if (length < text.size()) text.resize(length);
}

std::string clean_text_for_speech(std::string_view text, std::size_t max_chars) {
    // The pair goes first; otherwise each "\r\n" would turn into two line ends.
    const std::string unified = replace_all_with_char(replace_all_with_char(text, "\r\n", '\n'), "\r", '\n');

    std::string outside;
    bool in_code = false;
    for (std::string_view line : util::split_lines(unified)) {
        // Each fence line flips the state, so a fence left open drops everything after it. The
        // blank stands in for the fence line.
        if (trim_start(line).starts_with("```")) {
            in_code = !in_code;
            outside.push_back(' ');
        } else if (!in_code) {
            outside.append(line);
            outside.push_back('\n');
        }
    }
    // When nothing but code was there, the code is spoken without its fences rather than returning
    // silence.
    if (util::trim_unicode(outside).empty()) outside = replace_all_with_char(unified, "```", ' ');

    // Links go before the split into words, because a label may hold blanks and its target would
    // be stuck to the last word.
    const std::string linked = replace_links(outside);

    std::string joined;
    for (std::string_view line : util::split_lines(linked)) {
        // Hashes, quote marks and one bullet come off in that order, so "> - item" leaves "item".
        // A bullet needs its blank, which keeps "-5" whole.
        std::string_view l = util::trim_unicode(line);
        while (!l.empty() && l.front() == '#') l.remove_prefix(1);
        while (!l.empty() && l.front() == '>') l.remove_prefix(1);
        l = trim_start(l);
        for (std::string_view bullet : {"- ", "* ", "+ "}) {
            if (l.starts_with(bullet)) {
                l = trim_start(l.substr(bullet.size()));
                break;
            }
        }
        for (std::string_view word : split_words(l)) {
            if (starts_with_ignore_case(word, "http://") || starts_with_ignore_case(word, "https://")) continue;
            std::string w;
            for (char c : word)
                if (c != '*' && c != '`' && c != '|' && c != '~') w.push_back(c);
            // Underscores are removed at the ends only: "__my_name__" becomes "my_name". A word
            // made of marks alone ends up empty and is skipped.
            const std::size_t b = w.find_first_not_of('_');
            if (b == std::string::npos) continue;
            const std::size_t e = w.find_last_not_of('_');
            if (!joined.empty()) joined.push_back(' ');
            joined.append(w, b, e - b + 1);
        }
    }

    if (joined.size() <= 31) return joined;
    // Byte offsets of the characters.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < joined.size();) {
        starts.push_back(i);
        char32_t cp;
        std::size_t n = util::decode_utf8_at(joined, i, cp);
        // An undecodable byte counts as one character, so the loop always advances.
        i += n == 0 ? 1 : n;
    }
    if (starts.size() <= max_chars) return joined;
    // There are more starts than max_chars here, so this index exists.
    std::string kept = joined.substr(0, starts[max_chars]);
    char32_t cut_first = 0, last_kept = 0;
    util::decode_utf8_at(joined, starts[max_chars], cut_first);
    if (max_chars > 0) util::decode_utf8_at(joined, starts[max_chars - 1], last_kept);
    // A cut between two Chinese characters, or beside a blank, needs no backing off. Inside an
    // ASCII word, 40 kept bytes go back to a blank at 35 but not to one at 12, which would lose
    // too much.
    if (max_chars > 0 && is_ascii_alnum(cut_first) && is_ascii_alnum(last_kept)) {
        const std::size_t blank = kept.rfind(' ');
        if (blank != std::string::npos && blank >= kept.size() / 2) truncate_at_char_boundary(kept, blank);
    }
    return std::string(util::trim_unicode(kept));
}

}  // namespace vantrel::speech
