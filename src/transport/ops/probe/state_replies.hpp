#pragma once
// Readers of the clock's state replies into DeviceState.
//
// The clock answers in four shapes: the HIL info (USB "@@HIL_INFO:" or
// GET /api/v1/hil/info), the agent state (MCP status over USB,
// /api/v1/agent/state, /api/state or the LAN state endpoint), the OTA slot
// reply (/api/system/ota-slots) and the status reply (/api/status).
//
// Every reader changes only the members it finds: a missing key, or one of
// the wrong JSON type, leaves its member as it was. None of them fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/link/device_state.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

// Bounds on what one reply may bring; anything past them is dropped.
inline constexpr std::size_t kMaxStateReplyBytes = 256 * 1024;
inline constexpr std::size_t kMaxClockSessions = 16;
inline constexpr std::size_t kMaxOtaCatalogEntries = 64;

// Parses the text of a state reply with the strict reader, refusing a text
// over kMaxStateReplyBytes ("state reply exceeds the size limit").
Result<util::Json> parse_state_reply_text(std::string_view text);

// The member `key` of an object when it is a JSON string (empty included).
std::optional<std::string> json_string_member(const util::Json& value, std::string_view key);

// The member `key` of an object when it is a non-negative integer, or a
// non-negative float truncated toward zero (saturating at the u64 maximum).
std::optional<std::uint64_t> json_count_member(const util::Json& value, std::string_view key);

// Applies a HIL info object (flat, with the sub-objects "env", "net" and
// "extra"). The local-talk members of "extra" are read with the label "usb".
void parse_hil_info_record(DeviceState& state, const util::Json& info);

// Applies an agent state object. A "sessions" array (at most
// kMaxClockSessions elements are kept) replaces state.sessions.
void parse_agent_state_record(DeviceState& state, const util::Json& reply);

// Applies the local-talk members of `value`; `label` is "usb" or "lan".
// The route that first reports a turn sequence within one probe owns it: the
// other route's texts are then ignored.
void read_local_talk_state(DeviceState& state, const util::Json& value, std::string_view label);

// Replaces state.ota_slots with the reply read into an OtaSlotStatus (ok
// true unless the reply says false, pull_state "idle" when missing), mirrors
// its non-empty slot texts into the state and always sets other_valid.
void apply_ota_slots(DeviceState& state, const util::Json& reply);

// Fills device_mac, running_partition, wifi_ssid and ota_base_url from the
// status reply, only where the state still holds an empty text.
void apply_status_reply(DeviceState& state, const util::Json& reply);

}  // namespace vantrel::transport
