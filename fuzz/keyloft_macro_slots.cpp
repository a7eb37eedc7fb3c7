// The macro deck's slot list as the page or a clock may send it: read
// strictly; a list that passes the check holds 1-6 sorted slots within the
// length bounds, passes it again, and what is written reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/keyloft_macros.hpp"
#include "util/text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = recorder_notes::parse_keyloft_macro_slots(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    auto checked = recorder_notes::validate_macro_slots(*read);
    if (!checked) return 0;
    if (checked->empty() || checked->size() > recorder_notes::kKeyloftMaxSlots) __builtin_trap();
    for (std::size_t i = 0; i < checked->size(); ++i) {
        const auto& s = (*checked)[i];
        if (s.slot > 5 || (i > 0 && (*checked)[i - 1].slot >= s.slot) || s.label.empty() || s.action.empty())
            __builtin_trap();
        if (util::utf8_char_count(s.label) > recorder_notes::kKeyloftLabelMaxChars ||
            util::utf8_char_count(s.keys) > recorder_notes::kKeyloftKeysMaxChars)
            __builtin_trap();
    }
    // A cut may leave white space at the end, which a second pass trims.
    if (!recorder_notes::validate_macro_slots(*checked)) __builtin_trap();
    const std::string written = util::dump_json(recorder_notes::macro_reply_json("http://h", *checked)["macros"]);
    auto back = recorder_notes::parse_keyloft_macro_slots(written);
    if (!back || *back != *checked) __builtin_trap();
    return 0;
}
