// Paragraphs of transcripts.
#include "speech/transcript_layout.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantrel::speech {
namespace {

TEST(TranscriptLayout, Paragraphs) {
    const std::string long_sentence = std::string(199, 'x') + ".";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {" \r\n \t ", ""},
        // two sentences: the compacted text unchanged
        {"  One.   Two.  ", "One. Two."},
        {"One. Two. Three.", "One. Two. Three."},
        {"S1. S2. S3. S4. S5. S6. S7.", "S1. S2. S3.\n\nS4. S5. S6.\n\nS7."},
        {"S1! S2? S3. S4.", "S1! S2? S3.\n\nS4."},
        // a decimal point is not a sentence end
        {"It costs 3.5 dollars. Yes. No. Maybe.", "It costs 3.5 dollars. Yes. No.\n\nMaybe."},
        // lines stay paragraphs
        {"line one\r\nline  two\rline three\n\n", "line one\n\nline two\n\nline three"},
        // Chinese joins without spaces
        {"今天天气很好。我们去公园。好的！", "今天天气很好。我们去公园。好的！"},
        {"一。二。三。四。", "一。二。三。\n\n四。"},
        // a long sentence stands alone
        {long_sentence + " A. B. C.", long_sentence + "\n\nA. B. C."},
        // past 139 characters after two sentences the paragraph closes
        {std::string(100, 'a') + ". " + std::string(50, 'b') + ". C. D.",
         std::string(100, 'a') + ". " + std::string(50, 'b') + ".\n\nC. D."},
        // ASCII end without a following space keeps going
        {"a.b. c. d.", "a.b. c. d."},
    };
    for (const auto& c : cases) EXPECT_EQ(format_transcript_paragraphs(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vantrel::speech
