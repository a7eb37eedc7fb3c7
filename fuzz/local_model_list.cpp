// The local model server's model list reply: whatever the body, the list is
// sorted, has no duplicates and holds no remote or cloud model.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/local_model.hpp"

using namespace vantrel::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto names = read_local_model_list(text);
    if (!names) return 0;
    if (!std::is_sorted(names->begin(), names->end())) __builtin_trap();
    if (std::adjacent_find(names->begin(), names->end()) != names->end()) __builtin_trap();
    for (const auto& n : *names)
        if (n.ends_with(":cloud") || n.ends_with("-cloud")) __builtin_trap();
    (void)choose_local_model(text.substr(0, 16), *names);
    return 0;
}
