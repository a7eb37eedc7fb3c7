#pragma once
// A press of one of the clock's virtual buttons, sent by the page. USB first,
// the LAN otherwise or after a USB failure in mode "auto". Blocking; run it
// on the blocking pool.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::int64_t kHilSimLanTimeoutMs = 1000;

// The action goes inside one "@@HIL:ACTION:<action>@@" line: a control
// character (a line feed would end the frame early) or "@@" is refused.
Status check_hil_sim_action(std::string_view action);

// The LAN request an action becomes: the known codes (exact, case-sensitive)
// as agent requests or simulated agent events, any other text as a
// "hil_action" request by name.
struct HilSimLanRequest {
    std::string path;
    util::Json body;
};
HilSimLanRequest hil_sim_lan_request(std::string_view action);

// USB: the plain action and its acknowledgement ("USB <action> -> <text>");
// in mode "usb" a failure is "USB action <action> failed". LAN: the
// translated request ("HTTP <action>"), or the address candidates' error.
// A result always has ok true.
Result<ClockCommandResult> send_hil_sim_action(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::string_view action);

}  // namespace vantrel::transport
