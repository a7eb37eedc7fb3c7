// A model server's reply body read for the minutes, and the sentence rules run
// on the same bytes as a transcript: a reply text is never blank nor padded,
// sentences are never blank nor padded, and the rule minutes always render.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/minutes_summary.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto body = util::parse_json_strict(text)) {
        if (auto reply = recorder_notes::extract_llm_reply_text(*body)) {
            if (reply->empty() || util::trim_unicode(*reply) != *reply) __builtin_trap();
        }
    }
    for (const auto& sentence : recorder_notes::split_sentences(text)) {
        if (sentence.empty() || util::trim_unicode(sentence) != sentence) __builtin_trap();
        if (sentence.find('\n') != std::string::npos) __builtin_trap();
        (void)recorder_notes::is_action_item(sentence);
    }
    if (size < 4096) {
        const std::string md = recorder_notes::render_offline_minutes("a.wav", text, "offline-rule-summary",
                                                                      recorder_notes::MinutesLanguage::en, "t");
        if (!md.starts_with("# Meeting Minutes · a.wav\n\n")) __builtin_trap();
    }
    return 0;
}
