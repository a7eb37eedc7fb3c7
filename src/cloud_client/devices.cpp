/*
 * Updates, syncs and binds devices in the cloud account. Each operation builds a JSON body with
 * one of the build functions, passes it through send, which creates a client and adds the token,
 * and then reads the reply into a CloudDevice or CloudBindResult. sync_cloud_devices makes two
 * requests in order: it lists the devices, picks one by MAC, and patches that one with the local
 * configuration. Settings and tokens come in as arguments, and nothing is kept between calls.
 */
#include "cloud_client/devices.hpp"

#include "cloud_client/cloud_http.hpp"
#include "cloud_client/json_fields.hpp"
#include "settings/builtin_companions.hpp"
#include "transport/link/device_state.hpp"
#include "util/text.hpp"

namespace vantrel::cloud_client {
namespace {

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

// Absent and white space only are treated alike.
bool blank(const std::optional<std::string>& s) { return !s || util::trim_unicode(*s).empty(); }

// The key argument when given and not empty (untrimmed), else the default.
std::string key_or(const std::optional<std::string>& key, const char* fallback) {
    return key && !key->empty() ? *key : std::string(fallback);
}

// The device of a reply: its "device" member when there is one, else the whole reply.
CloudDevice device_of_reply(const util::Json& reply) {
    if (const util::Json* d = member(reply, "device")) return parse_cloud_device(*d);
    return parse_cloud_device(reply);
}

// A reply of any status. send succeeds for a 404 or 500 too, so callers must check the status
// before they trust the body.
struct Sent {
    std::uint16_t status = 0;
    std::string body;
};

// One request with the bearer token. `send_error` wraps the client's text
// of a request that got no reply.
Result<Sent> send(util::HttpRequest request, std::string_view token, std::string_view send_error) {
    VANTREL_TRY(auto client, cloud_http_client());
    // Trimmed here, so callers may pass the token as stored; they check for a blank one themselves
    // where it matters.
    cloud_bearer_auth(request, trimmed(token));
    auto response = client->send(request);
    if (!response) return make_error(std::string(send_error) + response.error().text());
    // A body that did not arrive whole fails here, before the status is looked at.
    VANTREL_TRY(std::string text, cloud_body_text(*response));
    return Sent{response->status, std::move(text)};
}

}  // namespace

// Puts in just the fields the update carries, and a blank one is left out. The three key members
// rename their field: a voice_key of "voice" sends the voice under "voice" instead of "tts_voice".
util::Json build_device_profile_body(const CloudDeviceProfileUpdate& u) {
    util::Json body = util::Json::object();
    if (!blank(u.nickname)) body["nickname"] = trimmed(*u.nickname);
    if (!blank(u.avatar_id)) body["avatar_id"] = trimmed(*u.avatar_id);
    // Needs only to be present, unlike its neighbours: a blank prompt is sent as an empty string,
    // which lets a caller clear it.
    if (u.system_prompt) body[key_or(u.prompt_key, "system_prompt")] = trimmed(*u.system_prompt);
    if (!blank(u.tts_voice)) body[key_or(u.voice_key, "tts_voice")] = trimmed(*u.tts_voice);
    if (!blank(u.language)) body[key_or(u.lang_key, "language")] = trimmed(*u.language);
    return body;
}

Result<CloudDevice> update_cloud_device_profile(std::string_view base_url_setting, std::string_view token,
                                                const CloudDeviceProfileUpdate& update) {
    // Token and ID are checked before any request goes out. An empty ID would leave the path
    // pointing at the device collection instead of one device.
    if (util::trim_unicode(token).empty()) return make_error("请先登录 Vantrel 云端账号");
    const std::string id = trimmed(update.device_id);
    if (id.empty()) return make_error("缺少设备 ID");
    const std::string base = normalize_cloud_base_url(base_url_setting);
    VANTREL_TRY(Sent sent, send(cloud_json_request("PATCH", base + "/api/v1/devices/" + id,
                                                   build_device_profile_body(update)),
                                token, "更新设备配置失败: "));
    // Comes before parsing, so that an error page that is not JSON is reported with its status and
    // not as a parse failure.
    if (sent.status < 200 || sent.status > 299) return make_error(parse_cloud_error_body(sent.status, sent.body));
    auto parsed = util::parse_json_strict(sent.body);
    if (!parsed) return make_error("解析设备更新响应失败: " + parsed.error().text());
    return device_of_reply(*parsed);
}

// Reduces a MAC to its hex digits in upper case, so that "aa:bb:0c" and "AA-BB-0C" both give
// "AABB0C". It does not check the length; other letters are dropped silently, so the caller must
// test for 12 digits.
std::string mac_match_key(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (c >= '0' && c <= '9') key += c;
        else if (c >= 'a' && c <= 'f') key += static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'F') key += c;
    }
    return key;
}

util::Json build_cloud_device_sync_body(const settings::DeviceConfigV1& committed) {
    // From here on the body is built from the applied configuration, not from `committed`, so the
    // single fields and device_config agree with each other.
    const settings::DeviceConfigV1 config = settings::apply_device_config(committed);
    util::Json body = util::Json::object();
    body["avatar_id"] = config.persona.avatar_id;
    body["language"] = config.system.ui_lang;
    const std::string role = settings::persona_key_for_avatar(config.persona.avatar_id);
    // role_preset is sent only when the avatar's persona key is one of these five; for another key
    // the member is left out.
    for (const char* preset : {"geek", "mentor", "healer", "secretary", "prankster"})
        if (role == preset) body["role_preset"] = role;
    // The name set for the current UI language wins, then the general custom name. With both
    // blank, no nickname is sent.
    std::string nickname;
    if (auto it = config.persona.custom_names.find(config.system.ui_lang); it != config.persona.custom_names.end())
        nickname = trimmed(it->second);
    if (nickname.empty()) nickname = trimmed(config.persona.custom_name);
    if (!nickname.empty()) body["nickname"] = nickname;
    body["device_config"] = settings::device_config_to_wire_value(config);
    return body;
}

// Picks the device to write to. A wanted MAC with a full 12 digits selects the first device with
// the same key, however either is punctuated.
std::optional<CloudDevice> choose_sync_device(const std::vector<CloudDevice>& devices,
                                              const std::optional<std::string>& wanted_mac) {
    if (wanted_mac) {
        const std::string key = mac_match_key(*wanted_mac);
        if (key.size() == 12)
            for (const auto& d : devices)
                if (mac_match_key(d.device_mac) == key) return d;
    }
    // Without a match, a lone device is taken, even if a MAC was wanted. With several, guessing
    // could overwrite the wrong one, so nothing is chosen.
    if (devices.size() == 1) return devices.front();
    return std::nullopt;
}

// An empty optional is a success that means nothing was synced: no token, no devices in the
// account, or no clear choice among them. Errors are kept for requests and replies that failed.
Result<std::optional<CloudDevice>> sync_cloud_devices(std::string_view base_url_setting, std::string_view token,
                                                      const std::optional<std::string>& mac,
                                                      const settings::DeviceConfigV1& config) {
    if (util::trim_unicode(token).empty()) return std::optional<CloudDevice>{};
    const std::string base = normalize_cloud_base_url(base_url_setting);
    util::HttpRequest list_request;
    list_request.url = base + "/api/v1/devices";
    VANTREL_TRY(Sent listed, send(std::move(list_request), token, "Failed listing cloud devices: "));
    if (listed.status < 200 || listed.status > 299)
        return make_error(parse_cloud_error_body(listed.status, listed.body));
    auto list = util::parse_json_strict(listed.body);
    if (!list) return make_error("Failed parsing cloud device list: " + list.error().text());
    const std::vector<CloudDevice> devices = parse_cloud_device_list(*list);
    if (devices.empty()) return std::optional<CloudDevice>{};

    std::optional<std::string> wanted = mac ? transport::normalize_mac_address(*mac) : std::nullopt;
    // The device_id of the configuration stands in when no MAC was given or when the given one
    // could not be normalized.
    if (!wanted) wanted = transport::normalize_mac_address(config.device.device_id);
    auto chosen = choose_sync_device(devices, wanted);
    if (!chosen) return std::optional<CloudDevice>{};

    // The ID comes from the cloud's own list and is trimmed because it becomes part of the path.
    VANTREL_TRY(Sent sent, send(cloud_json_request("PATCH", base + "/api/v1/devices/" + trimmed(chosen->id),
                                                   build_cloud_device_sync_body(config)),
                                token, "Failed syncing device_config to cloud: "));
    if (sent.status < 200 || sent.status > 299) return make_error(parse_cloud_error_body(sent.status, sent.body));
    auto parsed = util::parse_json_strict(sent.body);
    if (!parsed) return make_error("Failed parsing cloud device_config response: " + parsed.error().text());
    return std::optional<CloudDevice>(device_of_reply(*parsed));
}

// Blank texts are replaced by defaults, so those members are never empty. device_mac goes out
// exactly as given.
util::Json build_bind_body(const CloudBindRequest& r) {
    auto or_default = [](std::string_view value, const char* fallback) {
        std::string t = trimmed(value);
        return t.empty() ? std::string(fallback) : t;
    };
    util::Json body = util::Json::object();
    body["device_mac"] = r.device_mac;
    body["sku"] = "orb-4-smart-clock";
    body["fw_variant"] = or_default(r.fw_variant, "tabberly");
    body["fw_version"] = or_default(r.fw_version, "2.4.0");
    body["nickname"] = or_default(r.nickname, "Vantrel Clock");
    const std::string avatar = or_default(r.avatar_id, "nova");
    body["avatar_id"] = avatar;
    // Derived from the avatar after its default is applied, so a blank avatar gets the role of
    // "nova". The key "local" sends no role_preset.
    const std::string role = settings::persona_key_for_avatar(avatar);
    if (role != "local") body["role_preset"] = role;
    return body;
}

// Tolerates missing members: no device, an empty token, and 0 for bonus and balance. The message
// is written here and not taken from the reply; a bonus of 50 gives "Clock bound! First-bind bonus
// +50 credits awarded."
CloudBindResult read_bind_reply(const util::Json& reply) {
    CloudBindResult r;
    if (const util::Json* d = member(reply, "device")) r.device = parse_cloud_device(*d);
    r.device_token = text_field(reply, {"device_token"}).value_or("");
    r.bonus_awarded = int_field(reply, {"bonus_awarded"}).value_or(0);
    r.credits_balance = int_field(reply, {"credits_balance", "balance"}).value_or(0);
    r.message = r.bonus_awarded > 0
                    ? "Clock bound! First-bind bonus +" + std::to_string(r.bonus_awarded) + " credits awarded."
                    : "Clock bound successfully!";
    // Set without looking at the reply, because bind_device_direct gets here only after
    // cloud_reply_json has turned away a failed status or an "ok" of false.
    r.ok = true;
    return r;
}

// Uses base_url as it stands, while the update and sync functions normalize theirs. The caller
// therefore passes an address that already has its scheme and no trailing "/".
Result<CloudBindResult> bind_device_direct(std::string_view base_url, std::string_view token,
                                           const util::Json& body) {
    VANTREL_TRY(Sent sent, send(cloud_json_request("POST", std::string(base_url) + "/api/v1/devices/bind-direct", body),
                                token, "Direct bind request failed: "));
    VANTREL_TRY(const util::Json reply, cloud_reply_json(sent.status, sent.body, "Failed parsing bind response: "));
    return read_bind_reply(reply);
}

util::OrderedJson write_cloud_bind_result(const CloudBindResult& r) {
    util::OrderedJson out = util::OrderedJson::object();
    out["ok"] = r.ok;
    // A missing device is written as null, so the member is present in either case.
    out["device"] = r.device ? write_cloud_device(*r.device) : util::OrderedJson(nullptr);
    out["device_token"] = r.device_token;
    out["bonus_awarded"] = r.bonus_awarded;
    out["credits_balance"] = r.credits_balance;
    out["message"] = r.message;
    return out;
}

}  // namespace vantrel::cloud_client
