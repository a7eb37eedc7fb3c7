/*
 * Writes settings to the clock over USB and reports whether it took them. usb_settings_request
 * turns an action id into a request with its firmware minimum and restart rule. The write runs
 * inside one USB transaction: fetch the clock's info, check the firmware and, for clock-bound
 * records, the MAC, then send the payload as base64 JSON and wait for the matching
 * acknowledgement. A reboot frame follows only if the clock accepted and the request asks for it.
 */
#include "transport/usb/usb_settings.hpp"

#include <chrono>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/link/device_state.hpp"
#include "transport/usb/line_protocol.hpp"
#include "util/base64.hpp"

namespace vantrel::transport::usb {

namespace {

constexpr std::chrono::milliseconds kSettingsAckWait{1500};

const char* const kFirmwareMessage = "Update the connected Parlo clock firmware and retry";
const char* const kMacMismatchMessage =
    "The connected clock is not the clock these settings belong to (MAC address differs)";

// A missing or ill-typed member counts as a refusal, so settings go only to a clock that states
// its variant and version. With a minimum of 1.0.4, "1.0.2" is refused and "1.0.4" passes.
bool firmware_accepts(const util::Json& info, const SemVer& minimum) {
    if (!info.is_object()) return false;
    auto variant = info.find("fw_variant");
    if (variant == info.end() || !variant->is_string() || variant->get<std::string>() != "parlo-clock")
        return false;
    auto version = info.find("fw_version");
    if (version == info.end() || !version->is_string()) return false;
    auto parsed = parse_semver(version->get<std::string>());
    return parsed && *parsed >= minimum;
}

// Records that carry a secret bound to one clock.
bool is_clock_bound(std::string_view action_id) {
    return action_id == "CLOUD_CONFIG" || action_id == "LOCAL_INTERCOM_KEY";
}

std::optional<std::string> mac_member(const util::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return normalize_mac_address(it->get<std::string>());
}

Result<util::Json> write_settings_inner(const UsbLink& link, const UsbSettingsWriteRequest& request) {
    VANTREL_TRY(HilInfo info, request_hil_info(link, request.preferred_port));
    if (!firmware_accepts(info.info, request.minimum_firmware)) return make_error(kFirmwareMessage);
    if (is_clock_bound(request.action_id)) {
        auto clock_mac = info_device_mac(info.info);
        auto payload_mac = mac_member(request.payload, "device_mac");
        // Refuses only when both sides name a MAC and the two differ; if either has none, the
        // write goes on.
        if (clock_mac && payload_mac && *clock_mac != *payload_mac) return make_error(kMacMismatchMessage);
    }

    // Held from the slot check through the reboot frame, so close_usb_serial_port cannot empty the
    // slot in mid-exchange.
    std::lock_guard lock(link.serial_port->mutex);
    auto& slot = link.serial_port->port;
    if (!slot) return make_error("USB disconnected");

    const std::string argument = util::base64_encode(util::dump_json(request.payload));
    // The action id is part of the prefix, so the acknowledgement of another action is read past.
    const std::string prefix = "@@HIL_ACK:" + request.action_id + ":";
    discard_serial_input(*slot);
    VANTREL_TRY_STATUS(write_serial_all(*slot, hil_action_frame(request.action_id + ":" + argument)));
    VANTREL_TRY(auto reply, read_serial_until(*slot, prefix, kSettingsAckWait));
    std::optional<std::string_view> reply_view;
    // The view points into reply, which must stay alive and unchanged until the parse is done.
    if (reply) reply_view = *reply;
    auto value = parse_framed_reply(reply_view, prefix);
    if (!value) return make_error("The clock did not acknowledge settings");
    auto ok = value->is_object() ? value->find("ok") : value->end();
    if (!value->is_object() || ok == value->end() || !ok->is_boolean() || !ok->get<bool>())
        return make_error("The clock rejected settings");
    if (request.restart_after_success) VANTREL_TRY_STATUS(write_serial_all(*slot, kHilRebootFrame));
    return std::move(*value);
}

}  // namespace

std::optional<UsbSettingsWriteRequest> usb_settings_request(std::string_view action_id, std::string preferred_port,
                                                            util::Json payload) {
    UsbSettingsWriteRequest r;
    r.preferred_port = std::move(preferred_port);
    r.action_id = std::string(action_id);
    r.payload = std::move(payload);
    if (action_id == "WIFI_CONFIG") {
        r.minimum_firmware = SemVer{1, 0, 2, {}, {}};
        r.restart_after_success = true;
    } else if (action_id == "CLOUD_CONFIG") {
        r.minimum_firmware = SemVer{1, 0, 4, {}, {}};
        r.restart_after_success = true;
    } else if (action_id == "LOCAL_INTERCOM_KEY") {
        r.minimum_firmware = SemVer{1, 0, 6, {}, {}};
        r.restart_after_success = false;
    } else {
        return std::nullopt;
    }
    return r;
}

// The first member that holds a valid MAC wins: top level, then "net", then "extra". A malformed
// one does not end the search; the next key is tried.
std::optional<std::string> info_device_mac(const util::Json& info) {
    for (const char* key : {"device_mac", "mac", "sta_mac"})
        if (auto mac = mac_member(info, key)) return mac;
    if (info.is_object()) {
        if (auto net = info.find("net"); net != info.end())
            for (const char* key : {"mac", "sta_mac"})
                if (auto mac = mac_member(*net, key)) return mac;
        if (auto extra = info.find("extra"); extra != info.end())
            if (auto mac = mac_member(*extra, "device_mac")) return mac;
    }
    return std::nullopt;
}

std::optional<util::Json> parse_framed_reply(std::optional<std::string_view> reply, std::string_view prefix) {
    // The two extra characters keep the closing "@@" from overlapping the prefix and the length
    // below from wrapping. With the 22-character prefix "@@HIL_ACK:WIFI_CONFIG:", a reply carrying
    // {"ok":true} has 35 characters, and 35 - 22 - 2 leaves the 11 of the JSON body.
    if (!reply || reply->size() < prefix.size() + 2 || !reply->starts_with(prefix) || !reply->ends_with("@@"))
        return std::nullopt;
    auto body = reply->substr(prefix.size(), reply->size() - prefix.size() - 2);
    auto value = parse_clock_reply_json(body);
    if (!value) return std::nullopt;
    return std::move(*value);
}

Result<util::Json> write_settings_usb_blocking(const UsbLink& link, const UsbSettingsWriteRequest& request) {
    return run_usb_transaction(link, [&] { return write_settings_inner(link, request); });
}

Result<ClockCommandResult> write_settings_over_usb(const UsbLink& link, const UsbSettingsWriteRequest& request) {
    // Turns exceptions from the steps below into an ordinary error with a fixed text; the
    // exception's own message is dropped.
    try {
        VANTREL_TRY(util::Json reply, write_settings_usb_blocking(link, request));
        ClockCommandResult result;
        result.ok = true;
        result.via = "usb";
        result.detail = "Settings saved on the clock";
        result.data = std::move(reply);
        return result;
    } catch (const std::exception&) {
        return make_error("USB provisioning stopped");
    }
}

}  // namespace vantrel::transport::usb
