#pragma once
// Paragraphs for transcripts written into meeting minutes.
#include <string>
#include <string_view>

namespace vantrel::speech {

// The compacted text; a single line of three or more sentences (English or
// Chinese sentence ends) is grouped into paragraphs of at most three
// sentences, closed early past 139 characters, separated by blank lines.
// Text that already has several lines gets one paragraph per line.
std::string format_transcript_paragraphs(std::string_view text);

}  // namespace vantrel::speech
