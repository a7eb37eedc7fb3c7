#pragma once
// Small text helpers shared by the normalisers: Unicode-aware trimming and
// UTF-8 checks. All of them work on UTF-8 byte strings.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::util {

// True for the code points of Unicode's White_Space property.
bool is_unicode_whitespace(char32_t cp);

// Removes Unicode White_Space at both ends. Bytes that are not valid UTF-8
// are kept and stop the trimming.
std::string_view trim_unicode(std::string_view text);

// The text without any White_Space character, wherever it stands. Bytes that
// are not valid UTF-8 are kept.
std::string remove_unicode_whitespace(std::string_view text);

// True when the text holds a control character (U+0000..U+001F,
// U+007F..U+009F) or a byte that is not valid UTF-8.
bool has_control_or_invalid(std::string_view text);

// Maps ASCII A-Z to a-z and leaves every other byte.
std::string ascii_lower(std::string_view text);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);

bool is_valid_utf8(std::string_view text);

// Decodes the UTF-8 sequence starting at byte `i` into `cp` and gives its
// length, or 0 for an invalid sequence (overlong, surrogate, past U+10FFFF,
// cut short). `i` must be below text.size().
std::size_t decode_utf8_at(std::string_view text, std::size_t i, char32_t& cp);
// As decode_utf8_at, but a byte that starts no valid sequence is one
// character of its own, U+FFFD: the length is never 0.
std::size_t decode_utf8_lossy_at(std::string_view text, std::size_t i, char32_t& cp);

// Characters (code points) of the text. A byte that does not start a valid
// UTF-8 sequence counts as one character of its own.
std::size_t utf8_char_count(std::string_view text);
// Byte length of the first `n` characters, counted as utf8_char_count does
// (the whole text when it has fewer); a valid sequence is never split.
std::size_t utf8_prefix_bytes(std::string_view text, std::size_t n);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Trims Unicode white space, then keeps the longest prefix of whole characters
// of at most `max_bytes` bytes.
std::string trim_to_max_bytes(std::string_view text, std::size_t max_bytes);
// Lines split at "\n"; a final "\n" ends the last line instead of opening an
// empty one.
std::vector<std::string_view> split_lines(std::string_view text);
// "\r\n" and lone "\r" read as "\n"; in each line every run of White_Space
// becomes one space and the ends are trimmed; empty lines are dropped; the
// rest joined with "\n". Bytes that are not valid UTF-8 are kept as they are.
std::string compact_text_lines(std::string_view text);
// Trims White_Space at both ends; a text of more than `max_chars` characters
// becomes its first max_chars - 1 characters and "…" (U+2026), so exactly
// max_chars in all. A limit of 0 gives the empty text.
std::string truncate_chars(std::string_view text, std::size_t max_chars);
// True when an element equals the text byte for byte.
bool string_list_contains(std::span<const std::string> list, std::string_view text);

}  // namespace vantrel::util
