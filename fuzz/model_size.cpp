// The model-size reading of any model name: a size found lies within its
// bounds and its shortest text reads back as the same float; the advice for
// it is always complete.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "recorder_notes/clock_tools.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const auto p = recorder_notes::model_size_b(name);
    if (p) {
        if (!(*p > 0.1f && *p <= 1000.0f)) __builtin_trap();
        const std::string text = recorder_notes::shortest_float_text(*p);
        float back = 0.0f;
        const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), back);
        if (ec != std::errc() || ptr != text.data() + text.size() || back != *p) __builtin_trap();
    }
    const auto r = recorder_notes::model_readiness("local", name);
    if (r.params_b != p || r.advice_zh.empty() || r.advice_en.empty() || r.model_label.empty()) __builtin_trap();
    if (r.advice_en.find("{}") != std::string::npos) __builtin_trap();
    (void)util::dump_json(util::write_members<util::OrderedJson>(r, recorder_notes::kModelReadinessMembers));
    return 0;
}
