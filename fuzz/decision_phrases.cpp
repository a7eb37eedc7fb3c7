// The user's typed or recognised answer to a waiting coding agent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/decision_phrases.hpp"
#include "util/text.hpp"

// Uses the first byte as a cut length of 0 to 255 and the rest as the answer, which goes
// separately to the classifier, the instruction extractor and the character cut.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vantrel;
    if (size < 1) return 0;
    const std::size_t n = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    // Broken input may give broken output; the later checks demand valid UTF-8 only when the input
    // had it.
    const bool valid = util::is_valid_utf8(text);

    const assistant::TurnIntent intent = assistant::classify_decision(text);
    if (intent.follow_up_instruction) {
        if (intent.decision == assistant::TurnDecision::none) __builtin_trap();
        if (intent.follow_up_instruction->empty()) __builtin_trap();
        if (valid && !util::is_valid_utf8(*intent.follow_up_instruction)) __builtin_trap();
    }
    if (auto instruction = assistant::extract_follow_up_instruction(text))
        if (valid && !util::is_valid_utf8(*instruction)) __builtin_trap();

    // The limit counts characters, not bytes: with n = 1, a two-byte letter must be kept whole or
    // dropped, never split.
    const std::string cut = util::truncate_chars(text, n);
    if (util::utf8_char_count(cut) > n) __builtin_trap();
    if (valid && !util::is_valid_utf8(cut)) __builtin_trap();
    return 0;
}
