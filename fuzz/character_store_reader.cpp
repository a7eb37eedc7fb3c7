// The character store reader on arbitrary file text: a store or an error,
// never a crash; a normalised store re-reads from its own file form. The
// command's bounded reader takes only what the plain reader takes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "state/characters.hpp"

using namespace vantrel::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = read_character_store_json(text);
    if (auto value = vantrel::util::parse_json_strict(text)) {
        if (auto bounded = vantrel::state::character_store_from_request(*value)) {
            if (!read || !(*bounded == *read)) __builtin_trap();
            if (bounded->profiles.size() > vantrel::state::kMaxCharacterProfiles) __builtin_trap();
        }
    }
    if (!read) return 0;
    CharacterStore store = std::move(*read);
    normalize_character_store(store, "zh-TW");
    auto again = read_character_store_json(character_store_file_text(store));
    if (!again || !(*again == store)) __builtin_trap();
    (void)relocalize_builtin_profiles(store.profiles, "en");
    (void)active_local_role(store);
    return 0;
}
