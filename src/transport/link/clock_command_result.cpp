/*
 * Copies the command result's members into an order-keeping JSON object, so insertion order here
 * decides the order of the text.
 */
#include "transport/link/clock_command_result.hpp"

namespace vantrel::transport {

std::string clock_command_result_to_json(const ClockCommandResult& result) {
    util::OrderedJson j;
    j["ok"] = result.ok;
    j["via"] = result.via;
    j["detail"] = result.detail;
    j["data"] = util::OrderedJson(result.data);
    return util::dump_json(j);
}

}  // namespace vantrel::transport
