/*
 * Exchanges the macro slots with the clock as JSON over HTTP and brings non-empty lists into one
 * normal form. Both commands resolve the address first, use the same path, turn a refusal in the
 * reply into an error and answer through macro_reply_json. Fetching takes a missing list as an
 * empty one but fails on an unreadable one. Saving checks the slots before anything is sent, and
 * answers with what it sent when the clock's own list is of no use.
 */
#include "recorder_notes/keyloft_macros.hpp"

#include <algorithm>
#include <array>

#include "recorder_notes/device_address.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/link/clock_replies.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

constexpr std::string_view kMacrosPath = "/api/v1/keyloft/macros";

// Here n counts characters and the cut falls between them: 40 characters of three bytes each, cut
// to 32, keep 96 bytes.
std::string first_chars(std::string_view text, std::size_t n) {
    return std::string(text.substr(0, util::utf8_prefix_bytes(text, n)));
}

// The reply's "error" text, or `fallback`.
std::string reply_error_text(const util::Json& reply, std::string_view fallback) {
    const auto it = reply.find("error");
    // An "error" member that isn't text counts as absent, because it can't be read as a string.
    if (it != reply.end() && it->is_string()) return it->get<std::string>();
    return std::string(fallback);
}

// What a list element starts from: a member the JSON leaves out keeps slot 0 or an empty text.
KeyloftMacroSlot slot_base() { return {}; }

}  // namespace

Result<std::vector<KeyloftMacroSlot>> read_keyloft_macro_slots(const util::Json& value) {
    std::vector<KeyloftMacroSlot> slots;
    VANTREL_TRY_STATUS(util::nested_list(kKeyloftMacroSlotMembers, slot_base).read(slots, value));
    return slots;
}

Result<std::vector<KeyloftMacroSlot>> parse_keyloft_macro_slots(std::string_view text) {
    VANTREL_TRY(const util::Json value, util::parse_json_strict(text));
    return read_keyloft_macro_slots(value);
}

Result<std::vector<KeyloftMacroSlot>> validate_macro_slots(std::vector<KeyloftMacroSlot> slots) {
    if (slots.empty() || slots.size() > kKeyloftMaxSlots)
        return make_error("Keyloft 宏槽位数量必须为 1~6 个，当前为 " + std::to_string(slots.size()));
    std::array<bool, kKeyloftMaxSlots> seen{};
    for (KeyloftMacroSlot& s : slots) {
        // This has to come before the lookup in `seen`, which has room for the indices 0 to 5
        // only.
        if (s.slot >= kKeyloftMaxSlots)
            return make_error("宏槽位索引越界: " + std::to_string(s.slot) + "（允许范围 0..5）");
        if (seen[s.slot]) return make_error("存在重复的宏槽位编号: " + std::to_string(s.slot));
        seen[s.slot] = true;
        const std::string_view label = util::trim_unicode(s.label);
        // The trimmed views point into the member being replaced; the right-hand side builds a new
        // string first, so nothing is read after it is overwritten. Slot 0 with a blank label
        // becomes "KEY 1".
        s.label = label.empty() ? "KEY " + std::to_string(s.slot + 1) : first_chars(label, kKeyloftLabelMaxChars);
        const std::string_view action = util::trim_unicode(s.action);
        s.action = action.empty() ? std::string("hotkey") : std::string(action);
        s.keys = first_chars(util::trim_unicode(s.keys), kKeyloftKeysMaxChars);
    }
    // The numbers are distinct by now, so the order is fully determined and an unstable sort is
    // enough.
    std::sort(slots.begin(), slots.end(),
              [](const KeyloftMacroSlot& a, const KeyloftMacroSlot& b) { return a.slot < b.slot; });
    return slots;
}

util::OrderedJson macro_reply_json(std::string_view device_url, const std::vector<KeyloftMacroSlot>& slots) {
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = true;
    out["device_url"] = std::string(device_url);
    out["macros"] = util::nested_list(kKeyloftMacroSlotMembers, slot_base).write<util::OrderedJson>(slots);
    return out;
}

Result<util::OrderedJson> keyloft_fetch_macros(const state::AppState& state,
                                               const std::optional<std::string>& device_url) {
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    VANTREL_TRY(const util::Json reply,
                transport::lan::get_clock_json(state.clock_link, base, kMacrosPath, kKeyloftFetchTimeoutMs));
    if (transport::reply_says_not_ok(reply))
        return make_error("Keyloft 返回错误: " + reply_error_text(reply, "device_returned_error"));
    // Stays empty when the reply isn't an object or has no "macros"; that is still answered as a
    // success.
    std::vector<KeyloftMacroSlot> slots;
    if (reply.is_object()) {
        if (const auto it = reply.find("macros"); it != reply.end()) {
            auto read = read_keyloft_macro_slots(*it);
            if (!read) return make_error("解析 Keyloft 宏列表失败: " + read.error().text());
            slots = std::move(read).value();
            // The check refuses an empty list, so a clock without macros has to go around it.
            if (!slots.empty()) {
                VANTREL_TRY(slots, validate_macro_slots(std::move(slots)));
            }
        }
    }
    return macro_reply_json(base, slots);
}

Result<util::OrderedJson> keyloft_save_macros(const state::AppState& state,
                                              const std::optional<std::string>& device_url,
                                              std::vector<KeyloftMacroSlot> slots) {
    VANTREL_TRY(const std::string base, resolve_device_url(device_url, state));
    // The normalised slots are both the request's content and the fallback answer, so a fault in
    // the list ends the call before the clock is contacted.
    VANTREL_TRY(const std::vector<KeyloftMacroSlot> sent, validate_macro_slots(std::move(slots)));
    // A generic object: the members go in byte order of their names.
    const util::Json body{
        {"macros", util::nested_list(kKeyloftMacroSlotMembers, slot_base).write<util::Json>(sent)}};
    VANTREL_TRY(const util::Json reply,
                transport::lan::post_clock_json(state.clock_link, base, kMacrosPath, body, kKeyloftSaveTimeoutMs));
    if (transport::reply_says_not_ok(reply))
        return make_error("保存 Keyloft 宏配置失败: " + reply_error_text(reply, "save_macros_failed"));
    // The clock's own list when it is a good one; a bad one is no error.
    if (reply.is_object()) {
        if (const auto it = reply.find("macros"); it != reply.end()) {
            auto read = read_keyloft_macro_slots(*it);
            if (read && !read->empty())
                if (auto checked = validate_macro_slots(std::move(read).value())) return macro_reply_json(base, *checked);
        }
    }
    // Reached when the reply holds no list, or an unreadable, empty or invalid one; the page then
    // sees the slots as normalised here, not as it typed them.
    return macro_reply_json(base, sent);
}

}  // namespace vantrel::recorder_notes
