#pragma once
// The outcome of one clock operation and its JSON form.
#include <string>

#include "util/json.hpp"

namespace vantrel::transport {

struct ClockCommandResult {
    bool ok = false;
    std::string via;  // "usb" or "http"; "http-404-ignored" or "usb-v1-fallback" where an operation says so
    std::string detail;
    util::Json data;  // null when there is none
    bool operator==(const ClockCommandResult&) const = default;
};

// Compact {"ok":..,"via":..,"detail":..,"data":..} in that order.
std::string clock_command_result_to_json(const ClockCommandResult& result);

}  // namespace vantrel::transport
