#pragma once
// The account's clocks in the cloud: profile updates, the configuration sync
// after a commit, and binding the clock connected over USB. Requests and
// their bodies only; the commands read the records and talk to the clock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud_client/account.hpp"
#include "settings/device_config.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::cloud_client {

// --- Profile update

struct CloudDeviceProfileUpdate {
    std::string device_id;
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_id;
    std::optional<std::string> system_prompt;
    std::optional<std::string> tts_voice;
    std::optional<std::string> language;
    std::optional<std::string> prompt_key;
    std::optional<std::string> voice_key;
    std::optional<std::string> lang_key;
};

// Only the members the user gave; only the prompt may be sent empty.
util::Json build_device_profile_body(const CloudDeviceProfileUpdate& update);

// PATCH /api/v1/devices/<id>. Errors (the wording the cloud page shows):
// "请先登录 Vantrel 云端账号", "缺少设备 ID", "HTTP client error: {}",
// "更新设备配置失败: {}", the error-body text, "解析设备更新响应失败: {}".
Result<CloudDevice> update_cloud_device_profile(std::string_view base_url_setting, std::string_view token,
                                                const CloudDeviceProfileUpdate& update);

// --- Configuration sync

// The hexadecimal digits of the text, upper-cased; everything else dropped.
std::string mac_match_key(std::string_view text);

// avatar_id, language, role_preset (the five roles only), nickname (when one
// is found) and device_config, from a normalised copy of the configuration.
util::Json build_cloud_device_sync_body(const settings::DeviceConfigV1& config);

// The device a sync updates: the first whose MAC matches the wanted one,
// else the only device; nothing otherwise.
std::optional<CloudDevice> choose_sync_device(const std::vector<CloudDevice>& devices,
                                              const std::optional<std::string>& wanted_mac);

// Lists the devices and PATCHes the chosen one's device_config. Nothing when
// the token is blank or no device is to be updated.
Result<std::optional<CloudDevice>> sync_cloud_devices(std::string_view base_url_setting, std::string_view token,
                                                      const std::optional<std::string>& mac,
                                                      const settings::DeviceConfigV1& config);

// --- Binding

struct CloudBindResult {
    bool ok = true;
    std::optional<CloudDevice> device;
    std::string device_token;
    std::int64_t bonus_awarded = 0;
    std::int64_t credits_balance = 0;
    std::string message;
};

struct CloudBindRequest {
    std::string device_mac;  // normalised
    std::string fw_variant;
    std::string fw_version;
    std::string nickname;
    std::string avatar_id;
};

// device_mac, sku, fw_variant, fw_version, nickname, avatar_id and
// role_preset (left out for the local companion), with their defaults.
util::Json build_bind_body(const CloudBindRequest& request);

// The bind reply read: device only from its "device" member, the balance from
// "credits_balance" or "balance", and the message from the bonus.
CloudBindResult read_bind_reply(const util::Json& reply);

// POST /api/v1/devices/bind-direct. Errors: "HTTP client error: {}",
// "Direct bind request failed: {}", the error-body text (also of a 200 that
// says "ok": false), "Failed parsing bind response: {}".
Result<CloudBindResult> bind_device_direct(std::string_view base_url, std::string_view token,
                                           const util::Json& body);

util::OrderedJson write_cloud_bind_result(const CloudBindResult& result);

}  // namespace vantrel::cloud_client
