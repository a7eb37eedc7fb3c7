// Feeds clock state replies to every reader, then writes the state back out.
// The first byte picks the order and the route label, so replies of one
// kind can land on a state already filled by another.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/link/device_state.hpp"
#include "transport/ops/probe/state_replies.hpp"

using namespace vantrel::transport;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    (void)normalize_mac_address(text);

    auto parsed = parse_state_reply_text(text);
    if (!parsed) return 0;
    const auto& reply = *parsed;

    DeviceState state = device_state_default();
    if (mode & 0x01) state.via = vantrel::transport::DeviceVia::http;
    if (mode & 0x02) {
        state.local_talk_seq = 1;
        state.local_talk_turn_transport = "lan";
    }
    const std::string_view label = (mode & 0x04) ? "lan" : "usb";

    (void)json_string_member(reply, "via");
    (void)json_count_member(reply, "volume");
    if (mode & 0x08) {
        parse_agent_state_record(state, reply);
        parse_hil_info_record(state, reply);
    } else {
        parse_hil_info_record(state, reply);
        parse_agent_state_record(state, reply);
    }
    read_local_talk_state(state, reply, label);
    apply_ota_slots(state, reply);
    apply_status_reply(state, reply);

    if (state.volume > 100) __builtin_trap();
    if (state.sessions.size() > kMaxClockSessions) __builtin_trap();
    if (state.ota_slots && state.ota_slots->catalog.size() > kMaxOtaCatalogEntries) __builtin_trap();

    const DeviceState copy = device_state_clone(state);
    auto json = device_state_to_json(copy);
    if (!json) __builtin_trap();
    return 0;
}
