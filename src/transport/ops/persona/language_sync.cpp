/*
 * Sets the clock's display language over USB or the LAN. The language is normalised once and the
 * same code then goes to both legs. The USB leg sends an ordinary configuration request and, if
 * the clock does not support it, may turn to a simulation action that is checked by reading the
 * language back. The LAN leg posts to each candidate address until one accepts or answers that the
 * path does not exist, which is treated as success for older firmware.
 */
#include "transport/ops/persona/language_sync.hpp"

#include <algorithm>

#include "settings/language.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/error_codes.hpp"
#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/text.hpp"

namespace vantrel::transport {

using util::Json;

namespace {

// Needs an exact match; a reply that is no object, or an "error" that is no text, gives false.
bool error_is(const Json& reply, std::string_view text) {
    if (!reply.is_object()) return false;
    const auto it = reply.find("error");
    return it != reply.end() && it->is_string() && it->get<std::string>() == text;
}

Result<ClockCommandResult> sync_over_lan(const ClockLinkContext& ctx, const ClockLanguageSyncInputs& inputs,
                                         const std::string& code) {
    std::vector<lan::ClockBaseUrl> candidates = lan::clock_base_url_candidates(ctx, inputs.route);
    // The address from the device state goes last, so the usual candidates are tried first. It is
    // trimmed before the test, and skipped if it is unusable or already listed, which avoids
    // waiting twice on one address.
    if (inputs.wifi_ip) {
        const std::string ip(util::trim_unicode(*inputs.wifi_ip));
        if (lan::usable_clock_lan_ip(ip, inputs.is_ap)) {
            const lan::ClockBaseUrl extra("http://" + ip);
            if (std::find(candidates.begin(), candidates.end(), extra) == candidates.end())
                candidates.push_back(extra);
        }
    }
    // This starting value is what the caller gets when there are no candidates at all; otherwise
    // the error of the last one tried is returned.
    Error last = make_error("device_http_unreachable");
    const Json body{{"lang", code}};
    for (const auto& base : candidates) {
        auto reply = lan::post_clock_json(ctx, base, kLangPath, body, kLangLanTimeoutMs);
        if (reply)
            return ClockCommandResult{true, "http", "POST /api/v1/system/lang (" + code + ") OK",
                                      std::move(reply).value()};
        // Ends the loop as a success with its own route text and a null reply, so a caller that
        // must know whether the language was really set has to look at the route.
        if (reply.error().code() == errc::kHttpNotFound)
            return ClockCommandResult{true, "http-404-ignored",
                                      "Legacy firmware 404 ignored for /api/v1/system/lang (" + code + ")", nullptr};
        last = std::move(reply).error();
    }
    return last;
}

}  // namespace

// Names only the schema and the one setting, so the request carries no other configuration values.
Json clock_language_config_request(std::string_view code) {
    return Json{{"action", "config_set"},
                {"config", {{"schema", "vantrel.device.config.v1"}, {"system", {{"ui_lang", std::string(code)}}}}}};
}

Result<Json> set_clock_language_usb(const ClockLinkContext& ctx, const Json& request,
                                    const usb::PreferredPort& preferred_usb_port, std::string_view code) {
    // The request, the firmware query, the action and the read-back all run inside a single USB
    // transaction.
    return usb::run_usb_transaction(ctx, [&]() -> Result<Json> {
        VANTREL_TRY(usb::UsbMcpReply configured,
                    usb::usb_mcp_transaction(ctx, preferred_usb_port, request, kLangConfigWaitMs, true));
        // Every other reply goes back unchanged, refusals included; sync_language_to_clock is
        // where those become errors.
        if (!error_is(configured.reply, "unsupported_action")) return std::move(configured.reply);

        // The conversational firmware sets its language only by the
        // simulation action; read it back, since the action's own
        // acknowledgement does not say whether it took.
        VANTREL_TRY(usb::HilInfo info, usb::request_hil_info(ctx, preferred_usb_port));
        const Json* variant = info.info.is_object() && info.info.contains("fw_variant") ? &info.info["fw_variant"]
                                                                                        : nullptr;
        // For any other firmware the first reply is handed back, so the caller still sees its
        // "unsupported_action" error.
        if (!variant || !variant->is_string() || variant->get<std::string>() != "parlo-clock")
            return std::move(configured.reply);

        VANTREL_TRY(usb::HilActionReply acted,
                    usb::send_hil_action(ctx, preferred_usb_port, "SIM_SET_LANG:" + std::string(code), kSimSetLangWaitMs));
        (void)acted;
        VANTREL_TRY(usb::HilInfo after, usb::request_hil_info(ctx, preferred_usb_port));
        // Each level is checked before it is entered. If "extra" or "ui_lang" is missing, `shown`
        // stays null and the change counts as not made.
        const Json* extra = after.info.is_object() && after.info.contains("extra") ? &after.info["extra"] : nullptr;
        const Json* shown = extra && extra->is_object() && extra->contains("ui_lang") ? &(*extra)["ui_lang"] : nullptr;
        if (shown && shown->is_string() && shown->get<std::string>() == code)
            return Json{{"ok", true}, {"ui_lang", std::string(code)}};
        return make_error("USB clock did not change its display language");
    });
}

Result<ClockCommandResult> sync_language_to_clock(const ClockLinkContext& ctx, const ClockLanguageSyncInputs& inputs) {
    const std::string code(settings::normalize_clock_language(inputs.language));
    auto usb_leg = [&]() -> Result<ClockCommandResult> {
        VANTREL_TRY(Json reply, set_clock_language_usb(ctx, clock_language_config_request(code),
                                                       inputs.route.preferred_port, code));
        // Turning the refusal into an error makes the USB leg count as failed, so mode "auto" can
        // go on to the LAN.
        if (reply_says_not_ok(reply)) return clock_refusal_error(reply, "usb_config_set_lang_failed");
        return ClockCommandResult{true, "usb", "USB display language (" + code + ") applied", std::move(reply)};
    };
    return usb_then_lan(inputs.route, "usb_lang_join_err: ", usb_leg, [&] { return sync_over_lan(ctx, inputs, code); });
}

ClockLanguageSyncInputs clock_language_sync_inputs(std::string language, ClockRoute route, const DeviceState& state) {
    ClockLanguageSyncInputs inputs;
    inputs.language = std::move(language);
    inputs.route = std::move(route);
    // A blank address leaves wifi_ip unset, so the LAN leg adds no extra candidate. The text is
    // stored untrimmed, and sync_over_lan trims it before use.
    if (!util::trim_unicode(state.wifi_ip).empty()) inputs.wifi_ip = state.wifi_ip;
    inputs.is_ap = state.is_ap;
    return inputs;
}

}  // namespace vantrel::transport
