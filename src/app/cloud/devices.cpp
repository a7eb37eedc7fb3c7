/*
 * Binds the USB-connected clock to the signed-in account, edits a device's cloud profile and sends
 * a committed configuration to the cloud in the background. Binding depends on its order: the
 * local checks come first, then the cloud's bind, then for one firmware variant the credential
 * written to the clock, and last the balance and account refresh. A request that fails a local
 * check therefore changes neither cloud nor clock. Binding and profile edits both end in
 * refresh_cloud_account, whose failure does not turn their success into an error.
 */
#include "app/cloud/devices.hpp"

#include "state/cloud_credits.hpp"
#include "state/app_state.hpp"
#include "app/cloud/account.hpp"
#include "app/cloud/clock.hpp"
#include "runtime/runtime.hpp"
#include "cloud_client/cloud_http.hpp"
#include "cloud_client/devices.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "settings/language.hpp"
#include "settings/settings_store.hpp"
#include "transport/link/semver.hpp"
#include "util/text.hpp"

namespace vantrel::app::cloud {
namespace {

namespace cc = cloud_client;
using settings::DesktopSettings;

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

// The text of the interface language: English, Traditional or Simplified Chinese.
std::string localized(std::string_view ui, const char* en, const char* tw, const char* cn) {
    // The texts are passed in the order English, Traditional, Simplified; swapping the last two
    // would compile and show the wrong script.
    if (ui == "zh-CN") return cn;
    if (ui == "zh-TW") return tw;
    return en;
}

// Changes only ASCII letters and does not depend on the locale: "a4:0f" becomes "A4:0F".
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A version that can't be parsed, also an empty one, counts as too old. "1.0.3" is too old,
// "1.0.4" and "1.1.0" are not.
bool firmware_too_old(std::string_view version) {
    auto v = transport::parse_semver(version);
    return !v || *v < transport::SemVer{1, 0, 4, {}, {}};
}

}  // namespace

Result<cc::CloudDevice> update_device_profile(state::AppState& state, const platform::EventSink& app,
                                              runtime::Runtime* runtime, const cc::CloudDeviceProfileUpdate& update) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    // A refused update returns here, so the account is refreshed only after a change the cloud
    // accepted.
    VANTREL_TRY(cc::CloudDevice device, cc::update_cloud_device_profile(s.cloud_base_url, s.cloud_api_token, update));
    (void)refresh_cloud_account(state, app, s.cloud_base_url, s.cloud_api_token, pool_spawner(runtime));
    return device;
}

Result<cc::CloudBindResult> bind_connected_clock(state::AppState& state, const platform::EventSink& app,
                                                 runtime::Runtime* runtime, const BindRequest& request) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    const std::string base = cc::normalize_cloud_base_url(s.cloud_base_url);
    const std::string token = s.cloud_api_token;
    const std::string ui(settings::normalize_ui_language(s.language));

    // One snapshot serves the whole bind, so port, firmware and names below describe the clock at
    // the same moment.
    const transport::DeviceState clock = state.device_state.snapshot();
    const ConnectedClockMac usb = connected_clock_mac(clock);
    if (!usb.mac)
        return make_error(localized(ui, "Connect your clock with a USB-C data cable before binding.",
                                    "請用 USB-C 資料線連接鬧鐘後再綁定。", "请用 USB-C 数据线连接闹钟后再绑定。"));
    if (request.expected_device_mac) {
        // Both addresses are compared in normalised form. An expected address that can't be
        // normalised is refused just like a different one.
        auto expected = transport::normalize_mac_address(*request.expected_device_mac);
        if (!expected || *expected != *usb.mac)
            return make_error(localized(ui, "The connected clock changed. Check the device and try again.",
                                        "連接的鬧鐘已更換，請核對裝置後重試。", "连接的闹钟已更换，请核对设备后重试。"));
    }

    const settings::CharacterStore store = settings::character_store_snapshot(state.characters);

    const bool conversational = clock.fw_variant == "parlo-clock";
    if (conversational) {
        // Tested before the cloud is asked, because the credential it issues has to be written to
        // this port afterwards. A clock with firmware 1.0.3, or one not connected over USB, is
        // turned away while nothing has been bound yet.
        const bool ready = transport::via_usb(clock.via) && !clock.usb_port.empty() &&
                           !firmware_too_old(clock.fw_version) && !clock.device_mac.empty();
        if (!ready)
            return make_error(localized(ui, "Connect your updated Parlo clock over USB to enable cloud intercom.",
                                        "請用 USB 連接已更新的 Parlo 鬧鐘，再啟用雲端對講。",
                                        "请用 USB 连接已更新的 Parlo 闹钟，再启用云端对讲。"));
        if (!base.starts_with("https://"))
            return make_error(localized(ui, "Clock cloud intercom requires an HTTPS service URL.",
                                        "鬧鐘雲端對講需要 HTTPS 服務位址。", "闹钟云端对讲需要 HTTPS 服务地址。"));
    }

    // Each step fills only a value that is still empty: the request, then what the clock reports,
    // then the active avatar of the store. A requested avatar of only blanks counts as none.
    std::string avatar = request.avatar_id ? trimmed(*request.avatar_id) : std::string();
    if (avatar.empty()) avatar = trimmed(clock.avatar_id);
    if (avatar.empty()) avatar = store.active_avatar_id;

    std::string nickname = request.nickname ? trimmed(*request.nickname) : std::string();
    if (nickname.empty()) nickname = trimmed(clock.avatar_name);
    // Needs the avatar settled above: its stored profile gives the name, or else the built-in
    // companion's name in the interface language.
    if (nickname.empty()) {
        if (const auto* profile = settings::find_character_profile(store.profiles, avatar))
            nickname = profile->nickname;
        else nickname = settings::default_companion_profile(avatar, ui).nickname;
    }

    if (util::trim_unicode(token).empty())
        return make_error("Please sign in to your Vantrel Cloud account before binding hardware");
    auto mac = transport::normalize_mac_address(*usb.mac);
    if (!mac) return make_error("Invalid device MAC address: " + *usb.mac);
    const util::Json body = cc::build_bind_body({*mac, clock.fw_variant, clock.fw_version, nickname, avatar});
    // From here on the cloud has accepted the bind; the steps below can still return an error, but
    // do not take the bind back.
    VANTREL_TRY(cc::CloudBindResult bound, cc::bind_device_direct(base, token, body));

    if (conversational) {
        if (bound.device_token.empty()) return make_error("The cloud did not provide a clock credential");
        // The clock's record gets the address in upper case, while the cloud's body above has it
        // as normalised.
        const util::Json payload{{"device_mac", upper(*mac)}, {"cloud_base_url", base},
                                 {"device_token", bound.device_token}};
        auto written = write_cloud_config_to_clock(state, clock.usb_port, payload);
        if (!written) return std::move(written).error();
    }

    // A balance of 0 or less is not stored from this answer; the refresh below brings the
    // account's own figure.
    if (bound.credits_balance > 0) {
        const std::int64_t balance = bound.credits_balance;
        state::store_cloud_credits_balance(state, app, balance);
    }
    (void)refresh_cloud_account(state, app, s.cloud_base_url, token, pool_spawner(runtime));
    return bound;
}

void start_cloud_device_sync(runtime::Runtime* runtime, const state::AppState& state,
                             const settings::DeviceConfigV1& committed) {
    const DesktopSettings s = settings::settings_snapshot(state.settings);
    // Signed out, there is nothing to sync and no task is started.
    if (util::trim_unicode(s.cloud_api_token).empty()) return;
    std::optional<std::string> mac;
    const std::string state_mac = trimmed(state.device_state.snapshot().device_mac);
    // The address the clock reports wins over the device id in the committed configuration. With
    // neither, the sync is called without an address.
    if (!state_mac.empty()) mac = state_mac;
    else if (!committed.device.device_id.empty()) mac = committed.device.device_id;
    // Everything is captured by value, because the task runs after this function has returned and
    // the caller's configuration may be gone. The result is dropped, so a failed sync is not
    // reported.
    auto task = [base = s.cloud_base_url, token = s.cloud_api_token, mac, committed] {
        (void)cc::sync_cloud_devices(base, token, mac, committed);
    };
    // Without a runtime the task is discarded rather than run here, which keeps the caller from
    // blocking on the cloud.
    if (runtime) runtime->spawn_blocking(std::move(task));
}

}  // namespace vantrel::app::cloud
