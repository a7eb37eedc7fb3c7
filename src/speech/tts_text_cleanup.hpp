#pragma once
// Markdown from language models and coding agents turned into one plain line
// of words for speech, cut to a number of characters.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::speech {

// Code blocks, link targets, heading, quote and bullet marks, emphasis marks
// and bare web addresses removed; the words joined by single blanks; a text
// of more than 31 bytes and more than `max_chars` characters cut to
// `max_chars` characters, backing off to the last blank when the cut falls
// inside an ASCII word and that blank lies in the second half. May be empty.
std::string clean_text_for_speech(std::string_view text, std::size_t max_chars);

// Every non-overlapping occurrence of `pattern`, searched from the start,
// replaced by `replacement`. An empty pattern changes nothing.
std::string replace_all_with_char(std::string_view text, std::string_view pattern, char replacement);

// Shortens `text` to `length` bytes; a length at or past the end leaves it.
// The length must fall on a character boundary.
void truncate_at_char_boundary(std::string& text, std::size_t length);

}  // namespace vantrel::speech
