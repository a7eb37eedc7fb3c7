#pragma once
// Dictated text as it may be typed into a terminal or put on the clipboard:
// without anything a terminal reads as keys or commands, and without the
// invisible characters that make a text read otherwise than it runs.
#include <string>
#include <string_view>

namespace vantrel::lan_realtime {

// The text as it may be typed: one line. CR, LF, CR LF, tab and the Unicode
// line and paragraph separators (U+2028, U+2029) become one space each;
// other C0 controls, DEL, C1 controls (U+0080 to U+009F), bytes that are not
// UTF-8, whole escape sequences (CSI, OSC and the other control strings,
// two-byte escapes, and their C1 forms), every format character (Unicode's
// general category Cf: bidirectional marks and controls, zero-width
// characters, the soft hyphen, invisible operators, ...), the tag block
// (U+E0000 to U+E007F) and the Hangul filler (U+3164) are dropped; a control
// string without its end drops only its opening; the rest is trimmed. Empty
// when nothing typeable is left.
std::string one_line_for_typing(std::string_view text);

// The text as it goes on the clipboard: as one_line_for_typing, except that
// line breaks (LF, CR LF, CR, U+2028, U+2029) stay, as LF.
std::string text_for_clipboard(std::string_view text);

}  // namespace vantrel::lan_realtime
