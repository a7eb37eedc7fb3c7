/*
 * Reads clock replies defensively: the predicates check that the reply is an object and that the
 * member has the expected type before using its value, so a malformed reply gives false. The
 * refusal helpers turn a reply or result that says no into an Error.
 */
#include "transport/link/clock_replies.hpp"

#include <string>

#include "settings/device_config.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

Result<Json> parse_clock_reply_json(std::string_view text) {
    return util::parse_json_strict(text, {.map_members = settings::kDeviceConfigMapMembers});
}

bool reply_says_not_ok(const Json& reply) {
    if (!reply.is_object()) return false;
    const auto ok = reply.find("ok");
    return ok != reply.end() && ok->is_boolean() && !ok->get<bool>();
}

bool reply_flag_true(const Json& reply, const char* name) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(name);
    return it != reply.end() && it->is_boolean() && it->get<bool>();
}

bool reply_count_is(const Json& reply, const char* name, std::uint64_t expected) {
    if (!reply.is_object()) return false;
    const auto it = reply.find(name);
    if (it == reply.end()) return false;
    // Unsigned values are compared first in their own type, so counts above the signed 64-bit
    // range stay exact.
    if (it->is_number_unsigned()) return it->get<std::uint64_t>() == expected;
    if (it->is_number_integer()) {
        const auto v = it->get<std::int64_t>();
        // The sign is checked before the cast, because -1 would otherwise become
        // 18446744073709551615 and could equal a huge expected count.
        return v >= 0 && static_cast<std::uint64_t>(v) == expected;
    }
    return false;
}

Error clock_refusal_error(const Json& reply, std::string_view fallback) {
    const auto it = reply.is_object() ? reply.find("error") : reply.end();
    // An empty "error" text still counts as given; the fallback serves only a missing or non-text
    // member.
    if (it != reply.end() && it->is_string()) return make_error(it->get<std::string>());
    return make_error(std::string(fallback));
}

Result<ClockCommandResult> accepted_by_clock(Result<ClockCommandResult> result) {
    if (!result) return result;
    // The reply is asked before the ok flag, so the clock's "error" text takes precedence over the
    // result's detail.
    if (reply_says_not_ok(result->data)) return clock_refusal_error(result->data, "device_returned_error");
    if (!result->ok) return make_error(result->detail.empty() ? std::string("device_returned_error") : result->detail);
    return result;
}

bool reply_is_unsupported_action(const Json& reply) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("error");
    if (it == reply.end() || !it->is_string()) return false;
    const std::string text = util::ascii_lower(it->get<std::string>());
    // These are substring matches: "Unsupported action" matches, while "not found" with a space
    // does not.
    return text.find("unknown") != std::string::npos || text.find("unsupported") != std::string::npos ||
           text.find("not_found") != std::string::npos;
}

}  // namespace vantrel::transport
