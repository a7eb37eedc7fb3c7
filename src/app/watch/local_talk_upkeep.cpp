/*
 * Keeps the desktop and a clock in step for local talk and starts the turns the clock asks for.
 * The tick's probed state is cloned onto the blocking pool, where the steps edit the clone in a
 * fixed order: the pairing key may set the ready flag before the LAN target is worked out, and the
 * LAN outcome settles the verified link before the identity check reads it. The clone then
 * replaces the tick's state. Turns start later, from the published state, and run detached.
 * Throttle marks and the last turn live in AppState slots, so they outlast a tick.
 */
#include "app/watch/local_talk_upkeep.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <utility>
#include <variant>

#include "assistant/local_talk.hpp"
#include "assistant/local_talk_readiness.hpp"
#include "runtime/runtime_io.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/character_store.hpp"
#include "transport/lan/clock_lan_link.hpp"
#include "transport/ops/firmware/firmware_version.hpp"
#include "transport/ops/probe/device_probe.hpp"
#include "transport/usb/usb_settings.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;
using transport::DeviceState;
using Clock = std::chrono::steady_clock;

// The context only borrows, so `state` and `slot` must outlive its use. Both routes share the
// model probe cache and the link; the separate slot keeps a repeat on one route from silencing the
// other.
assistant::LocalTalkStatusContext status_context(state::AppState& state, state::LocalTalkStatusSlot& slot) {
    assistant::LocalTalkStatusContext ctx;
    ctx.slot = &slot;
    ctx.probe_cache = &state.local_model_probe_cache;
    ctx.link = &state.clock_link;
    return ctx;
}

// Step 1: the pairing key over USB; true when the clock took it. Failures
// end the attempt; the throttle brings the next one 30 s later.
Result<bool> provision_pairing_key(state::AppState& state, const DeviceState& next) {
    // Both routes are required because the key travels over USB but serves the LAN link.
    if (!assistant::clock_supports_usb_local_talk(next) || !assistant::clock_supports_lan_local_talk(next))
        return false;
    // Being ready is not enough: when no key can be read here for this MAC, the attempt goes
    // ahead.
    if (next.local_talk_lan_ready && assistant::read_clock_pairing_key(next.device_mac)) return false;
    const auto now = Clock::now();
    // Test and mark happen under one lock, and the mark is set before anything is sent, so a
    // failed attempt waits out the 30 s too. With an attempt at 0 s, a tick at 29 s is held back
    // and one at 31 s goes through. Only the latest clock is remembered, so a different MAC is not
    // held back.
    const bool throttled = state.pairing_key_throttle.with([&](std::optional<state::PairingKeyAttempt>& last) {
        if (last && last->device_mac == next.device_mac && now - last->at < kPairingKeyRetry) return true;
        last = state::PairingKeyAttempt{next.device_mac, now};
        return false;
    });
    if (throttled) return false;
    VANTREL_TRY(std::string key, assistant::load_clock_pairing_key(next.device_mac));
    // The parsed key is discarded: parsing only tests its form, and the original text is what goes
    // out. The refusal is a fixed text, so the key can't leak into an error.
    const auto mac = pairing_mac_text(next.device_mac);
    if (!mac || next.usb_port.empty() || !transport::lan::parse_clock_pairing_key(key))
        return make_error(std::string(kPairingKeyWriteRefused));
    util::Json payload{{"device_mac", *mac}, {"key", std::move(key)}};
    auto request = transport::usb::usb_settings_request("LOCAL_INTERCOM_KEY", next.usb_port, std::move(payload));
    if (!request) return make_error(std::string(kPairingKeyWriteRefused));
    VANTREL_TRY_STATUS(transport::usb::write_settings_over_usb(state.clock_link, *request));
    return true;
}

// Clears the challenge but leaves the remembered host. The endpoint's lock is released before
// trusted_clock is called, so it isn't held during that call.
void forget_verified_lan_link(state::AppState& state) {
    {
        std::lock_guard lock(state.clock_link.lan_endpoint->mutex);
        state.clock_link.lan_endpoint->challenge.clear();
    }
    state.trusted_clock->forget_verified_lan();
}

// The clock answered the sealed link's challenge at this address, so the LAN
// server may trust requests from it.
void remember_verified_lan_link(state::AppState& state, const DeviceState& next) {
    {
        // Host and challenge change under one lock, so a reader holding it can't pair the new
        // address with the old challenge.
        std::lock_guard lock(state.clock_link.lan_endpoint->mutex);
        state.clock_link.lan_endpoint->host = next.wifi_ip;
        state.clock_link.lan_endpoint->challenge = next.local_talk_lan_challenge;
    }
    state.trusted_clock->remember_verified_lan(next.wifi_ip);
}

// Step 6: the active companion's role on the clock.
void sync_local_talk_role(state::AppState& state, const DeviceState& next,
                          const std::optional<transport::LocalTalkLanTarget>& lan_target) {
    if (next.local_talk_role.empty()) return;
    std::optional<transport::LocalTalkTarget> route;
    // USB is preferred; the LAN target is used only when the clock has no local talk over USB.
    if (assistant::clock_supports_usb_local_talk(next)) route = transport::LocalTalkUsbTarget{next.usb_port};
    else if (lan_target) route = *lan_target;
    if (!route) return;

    const settings::CharacterStore store = settings::character_store_snapshot(state.characters);
    const std::string role = settings::persona_key_for_avatar(store.active_avatar_id);
    if (role == kCustomAvatarRole) return;
    util::Json message{{"action", "local_talk_role"}, {"role", role}};
    std::string name;
    // For older firmware `name` stays empty and the message carries no display_name, so the
    // comparison below asks for an empty name on the clock as well. An active local role's name
    // goes before the profile's nickname.
    if (transport::parse_firmware_version(next.fw_version, 1, 0, 7)) {
        if (const auto* local = settings::active_local_role(store)) name = local_talk_display_name(local->name);
        else if (const auto* profile = settings::find_character_profile(store.profiles, store.active_avatar_id))
            name = local_talk_display_name(profile->nickname);
        message["display_name"] = name;
    }
    if (next.local_talk_role == role && next.role_display_name == name) return;

    const auto now = Clock::now();
    // The mark covers clock, role and name together: a newly chosen companion goes out on the next
    // tick, while an identical message waits 3 s for the clock to show it. It is set before the
    // send, so a failed send waits as well.
    const bool recent = state.local_talk_role_slot.with([&](std::optional<state::LocalTalkRoleMark>& last) {
        if (last && last->device_mac == next.device_mac && last->role == role && last->display_name == name &&
            now - last->at < kLocalTalkRoleResend)
            return true;
        last = state::LocalTalkRoleMark{next.device_mac, role, name, now};
        return false;
    });
    if (recent) return;
    (void)assistant::send_clock_intercom_command(message, *route, state.clock_link);
}

// Steps 1 to 6, blocking.
void link_upkeep_blocking(state::AppState& state, const settings::DesktopSettings& settings, DeviceState& next) {
    // 0. A clock on the cable is the one the LAN server trusts by address
    // (a failed file write leaves it trusted for this run).
    if (next.connected && next.via == transport::DeviceVia::usb)
        (void)state.trusted_clock->remember_usb(next.device_mac, next.wifi_ip, next.is_ap);
    // 1. The pairing key; a written key makes the clock ready for this tick.
    if (auto written = provision_pairing_key(state, next); written && *written) next.local_talk_lan_ready = true;
    // Filled only by a route that really sent. USB runs second, so its state wins when both did.
    std::optional<std::string> host_state;

    // 2. The host state on the sealed LAN link.
    const auto lan_target = assistant::local_talk_lan_target(next, state.clock_link.lan_address_policy);
    if (!lan_target) {
        // Emptying the cache keeps a returning clock's first announcement from being taken for a
        // repeat.
        state.lan_host_state_cache.set(std::nullopt);
        forget_verified_lan_link(state);
    } else {
        // Either a new address or a new challenge makes a new key, so the announcement is due
        // again at once.
        const std::string key = next.wifi_ip + "|" + next.local_talk_lan_challenge;
        auto report = assistant::local_talk_status(status_context(state, state.lan_host_state_cache), *lan_target,
                                                   key, settings);
        // An error drops the verified link and a sent report renews it. A report that was not sent
        // changes neither the link nor the host state.
        if (!report) {
            forget_verified_lan_link(state);
        } else if (report->sent) {
            remember_verified_lan_link(state, next);
            host_state = report->state;
        }
    }

    // 3. Ready on the LAN only for the clock the link was verified with.
    transport::check_lan_link_identity(state.clock_link, next);

    // 4. The host state over USB.
    if (assistant::clock_supports_usb_local_talk(next)) {
        auto report = assistant::local_talk_status(status_context(state, state.usb_host_state_cache),
                                                   transport::LocalTalkUsbTarget{next.usb_port}, next.usb_port,
                                                   settings);
        // Unlike on the LAN, an error here touches no trust: the verified link rests on the LAN
        // exchange alone.
        if (report && report->sent) host_state = report->state;
    } else {
        state.usb_host_state_cache.set(std::nullopt);
    }

    // 5. What the published state shows.
    if (host_state) next.local_talk_host_state = *host_state;
    else if (!assistant::clock_supports_usb_local_talk(next) && !next.local_talk_lan_ready)
        next.local_talk_host_state = "off";

    // Gets the LAN target from step 2 even when the announcement there failed.
    sync_local_talk_role(state, next, lan_target);
}

}  // namespace

std::optional<std::string> pairing_mac_text(std::string_view mac) {
    // Six pairs and five colons make 17 characters, which puts the colons at indices 2, 5, 8, 11
    // and 14, where i % 3 is 2.
    if (mac.size() != 17) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        // std::isxdigit and std::toupper are undefined for negative values, which a plain char
        // above 127 can have.
        const auto c = static_cast<unsigned char>(mac[i]);
        if (i % 3 == 2) {
            if (c != ':') return std::nullopt;
        } else if (!std::isxdigit(c)) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(std::toupper(c)));
    }
    return out;
}

std::string local_talk_display_name(std::string_view name) {
    std::string flat(name);
    // Done before trimming, so a line break at either end becomes a space that the trim can
    // remove.
    std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return util::trim_to_max_bytes(flat, kLocalTalkDisplayNameMaxBytes);
}

asio::awaitable<void> local_talk_link_upkeep(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                             DeviceState& next) {
    // The job edits its own clone and `next` is assigned only once it has finished. An exception
    // halfway, even after the key was written, therefore leaves no half-edited state in the tick.
    transport::DeviceState copy = transport::device_state_clone(next);
    auto job = [shared = watch.state, settings, copy = std::move(copy)]() mutable {
        link_upkeep_blocking(*shared, settings, copy);
        return copy;
    };
    try {
        next = co_await runtime::run_blocking(*watch.runtime, std::move(job));
    } catch (const runtime::ShuttingDown&) {
        throw;
    } catch (...) {
        // The state stays as probed.
    }
}

void start_local_talk_turn(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                           const DeviceState& next) {
    state::AppState& state = *watch.state;
    std::optional<transport::LocalTalkTarget> target;
    // A LAN turn never falls back to USB: without a LAN target it stays unstarted.
    if (next.local_talk_turn_transport == "lan") {
        if (auto lan = assistant::local_talk_lan_target(next, state.clock_link.lan_address_policy)) target = *lan;
    } else if (assistant::clock_supports_usb_local_talk(next)) {
        target = transport::LocalTalkUsbTarget{next.usb_port};
    }
    // The MAC names the clock on either route; the port stands in when none was reported.
    const std::string clock_key = next.device_mac.empty() ? next.usb_port : next.device_mac;
    const std::uint64_t seq = next.local_talk_seq;
    const bool start = state.local_talk_turn_slot.with([&](std::optional<state::LocalTalkTurnMark>& slot) {
        // The sequence 5, 5, 0, 5 over four ticks starts two turns: the repeat is skipped, and the
        // 0 empties the slot so that the same number counts again.
        if (seq == 0) {
            slot.reset();
            return false;
        }
        // Checked before the slot is written, so a turn without a route is not used up and can
        // start on a later tick.
        if (!target) return false;
        if (slot && slot->clock_key == clock_key && slot->seq == seq) return false;
        slot = state::LocalTalkTurnMark{clock_key, seq};
        return true;
    });
    if (!start) return;
    (void)watch.runtime->spawn_blocking([shared = watch.state, settings, target = *target, clock_key, seq] {
        try {
            assistant::local_talk_turn_task(*shared, settings, target, clock_key, seq);
        } catch (...) {
            // The turn reports its own failures to the clock.
        }
    });
}

}  // namespace vantrel::app
