#pragma once
// The Keyloft edition's macro deck: up to six key slots read from and written
// to the clock at an address the user may type. Every non-empty list, sent or
// received, goes through one check and normalisation. Blocking: run on the
// pool.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::recorder_notes {

inline constexpr std::int64_t kKeyloftFetchTimeoutMs = 2'500;
inline constexpr std::int64_t kKeyloftSaveTimeoutMs = 3'000;
inline constexpr std::size_t kKeyloftMaxSlots = 6;
inline constexpr std::size_t kKeyloftLabelMaxChars = 32;
inline constexpr std::size_t kKeyloftKeysMaxChars = 64;

struct KeyloftMacroSlot {
    std::uint8_t slot = 0;
    std::string label;
    std::string action;
    std::string keys;

    bool operator==(const KeyloftMacroSlot&) const = default;
};

// Object form (every member optional, others ignored) or an array of up to
// four elements in this order.
inline constexpr auto kKeyloftMacroSlotMembers = util::record_table<KeyloftMacroSlot>(
    "KeyloftMacroSlot", util::member("slot", &KeyloftMacroSlot::slot),
    util::member("label", &KeyloftMacroSlot::label), util::member("action", &KeyloftMacroSlot::action),
    util::member("keys", &KeyloftMacroSlot::keys));

// A list of slots from a JSON value, and from text with the strict reader
// (a member given twice fails).
Result<std::vector<KeyloftMacroSlot>> read_keyloft_macro_slots(const util::Json& value);
Result<std::vector<KeyloftMacroSlot>> parse_keyloft_macro_slots(std::string_view text);

// 1 to 6 slots numbered 0..5 without repeats; labels trimmed (blank: "KEY
// n+1") and cut to 32 characters, actions trimmed ("hotkey" when blank), keys
// trimmed and cut to 64 characters; sorted by slot. The first fault in list
// order is the error.
Result<std::vector<KeyloftMacroSlot>> validate_macro_slots(std::vector<KeyloftMacroSlot> slots);

// {"ok": true, "device_url", "macros": [{slot, label, action, keys}...]}.
util::OrderedJson macro_reply_json(std::string_view device_url, const std::vector<KeyloftMacroSlot>& slots);

Result<util::OrderedJson> keyloft_fetch_macros(const state::AppState& state,
                                               const std::optional<std::string>& device_url);
Result<util::OrderedJson> keyloft_save_macros(const state::AppState& state,
                                              const std::optional<std::string>& device_url,
                                              std::vector<KeyloftMacroSlot> slots);

}  // namespace vantrel::recorder_notes
