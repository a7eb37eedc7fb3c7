/*
 * Breaks a long transcript into paragraphs separated by blank lines. The text is first compacted;
 * if it still has line breaks, these are taken as the paragraphs and doubled. A single line is cut
 * into sentences, which are then gathered again into paragraphs limited by sentence count and
 * length. Fewer than three sentences stay one paragraph.
 */
#include "speech/transcript_layout.hpp"

#include <vector>

#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// A paragraph of 139 characters stays open for the next sentence; one of 140 is closed.
constexpr std::size_t kParagraphCharLimit = 139;

// Characters as code points with their bytes; invalid bytes stand alone.
struct Char {
    char32_t cp;
    std::string_view bytes;
};

std::vector<Char> characters(std::string_view text) {
    std::vector<Char> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        const std::size_t len = util::decode_utf8_lossy_at(text, i, cp);
        out.push_back({cp, text.substr(i, len)});
        i += len;
    }
    return out;
}

void store_trimmed(std::string_view text, std::vector<std::string>& out) {
    const std::string_view t = util::trim_unicode(text);
    if (!t.empty()) out.emplace_back(t);
}

std::vector<std::string> split_sentences(std::string_view line) {
    const std::vector<Char> chars = characters(line);
    std::vector<std::string> sentences;
    std::string current;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i].cp;
        current += chars[i].bytes;
        // The full-width marks end a sentence wherever they stand. The ASCII ones need whitespace
        // or the end of the line after them, so "3.14" stays whole while "Yes. No." gives two
        // sentences.
        bool end = c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F';
        if (c == U'.' || c == U'!' || c == U'?')
            end = i + 1 == chars.size() || util::is_unicode_whitespace(chars[i + 1].cp);
        if (end) {
            store_trimmed(current, sentences);
            current.clear();
        }
    }
    store_trimmed(current, sentences);
    return sentences;
}

bool starts_with_punctuation(std::string_view sentence) {
    for (std::string_view p : {"!", ",", ".", "?", "\u3002", "\uFF0C"})
        if (sentence.substr(0, p.size()) == p) return true;
    return false;
}

}  // namespace

std::string format_transcript_paragraphs(std::string_view text) {
    const std::string compact = util::compact_text_lines(text);
    if (compact.empty()) return compact;
    if (compact.find('\n') != std::string::npos) {
        std::string out;
        for (char c : compact) {
            if (c == '\n') out += "\n\n";
            else out += c;
        }
        return out;
    }
    const std::vector<std::string> sentences = split_sentences(compact);
    if (sentences.size() < 3) return compact;

    std::vector<std::string> paragraphs;
    std::string paragraph;
    int count = 0;
    auto close = [&] {
        store_trimmed(paragraph, paragraphs);
        paragraph.clear();
        count = 0;
    };
    for (const auto& sentence : sentences) {
        if (!paragraph.empty() && !starts_with_punctuation(sentence)) {
            // Trimming took the space between sentences, so it is put back after printable ASCII.
            // The last byte of a multi-byte UTF-8 character is 128 or more, so Chinese sentences
            // are joined without a gap.
            const unsigned char last = static_cast<unsigned char>(paragraph.back());
            if (last >= 33 && last <= 126) paragraph += ' ';
        }
        paragraph += sentence;
        // The count holds the sentences already in the paragraph, so the third one closes it:
        // seven short sentences become groups of 3, 3 and 1. Length is measured after appending,
        // so a paragraph can exceed the limit but no sentence is split.
        if (count >= 2) {
            close();
        } else {
            ++count;
            if (util::utf8_char_count(paragraph) > kParagraphCharLimit) close();
        }
    }
    store_trimmed(paragraph, paragraphs);

    std::string out;
    for (const auto& p : paragraphs) {
        if (!out.empty()) out += "\n\n";
        out += p;
    }
    return out;
}

}  // namespace vantrel::speech
