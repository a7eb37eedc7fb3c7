/*
 * Sends the companion and language to the clock and brings its identity and screen back. A persona
 * pass is decided under the watch memory's lock; push, language sync and, on the first pass since
 * the clock appeared, identity adoption then run one after another on the pool, each going ahead
 * even if the one before failed. The screen step uses the same memory to skip a picture it already
 * has. The lock covers only decisions and notes, not the exchanges.
 */
#include "app/watch/persona_mirror.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "app/persona/persona.hpp"
#include "state/events.hpp"
#include "runtime/runtime_io.hpp"
#include "app/watch/device_publish.hpp"
#include "settings/character_store.hpp"
#include "settings/device_config.hpp"
#include "settings/paths.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "util/text.hpp"

namespace vantrel::app {
namespace {

namespace asio = boost::asio;

// Runs a blocking clock exchange on the pool; nothing when it threw. Only
// the runtime's shutdown is passed on.
template <class F>
auto try_blocking(runtime::Runtime& runtime, F job) -> asio::awaitable<std::optional<std::invoke_result_t<F>>> {
    // An empty optional means the job threw. A job that returned an error Result still fills it,
    // so a caller that needs the value must check both layers.
    try {
        co_return co_await runtime::run_blocking(runtime, std::move(job));
    } catch (const runtime::ShuttingDown&) {
        throw;
    } catch (...) {
    }
    co_return std::nullopt;
}

// Whether this tick pushes the persona, and whether the push is the first
// since the clock appeared; notes the push.
struct PersonaDecision {
    bool push = false;
    bool first = false;
};

// Decision and note are one locked step, taken before the exchange, so a failed push is not
// retried on the next tick. The tick clears persona_pushed when the clock is gone, which makes the
// next push a first one again.
PersonaDecision decide_persona_push(state::AppState& state, const transport::DeviceState& next) {
    return with_device_watch_memory(state, [&](state::DeviceWatchMemory& m) {
        const state::Instant now = std::chrono::steady_clock::now();
        // The clock can report the same time text on several ticks; the interval keeps each of
        // them from pushing again. Every push stamps the time, the first included, so a first push
        // also holds back a repush that follows soon after.
        const bool repush = next.clock_hhmm == kPersonaRepushClockText &&
                            (!m.persona_pushed_at || now - *m.persona_pushed_at >= kPersonaRepushInterval);
        PersonaDecision d;
        if (m.persona_pushed && !repush) return d;
        d.push = true;
        d.first = !m.persona_pushed;
        m.persona_pushed = true;
        m.persona_pushed_at = now;
        return d;
    });
}

// Sets `changed` but never clears it, so several calls can share one flag.
void replace_if_changed(std::string& stored, std::string value, bool& changed) {
    if (stored == value) return;
    stored = std::move(value);
    changed = true;
}

}  // namespace

bool adopt_clock_identity(settings::DeviceConfigV1& config, const transport::DeviceState& next) {
    bool changed = false;
    // Only an empty id is filled: one already stored stays even when another clock answers. The
    // firmware fields below follow the latest report instead.
    if (config.device.device_id.empty()) {
        std::string id = transport::device_id_from_mac(next.device_mac);
        if (!id.empty()) replace_if_changed(config.device.device_id, std::move(id), changed);
    }
    // A variant over the byte limit differs from its stored, shortened form each time and passes
    // this test. The second comparison, made on the shortened text, keeps that from counting as a
    // change.
    if (!next.fw_variant.empty() && next.fw_variant != config.device.fw_id)
        replace_if_changed(config.device.fw_id, util::trim_to_max_bytes(next.fw_variant, kFirmwareIdMaxBytes),
                           changed);
    if (!next.fw_version.empty() && next.fw_version != config.device.fw_version)
        replace_if_changed(config.device.fw_version,
                           util::trim_to_max_bytes(next.fw_version, kFirmwareVersionMaxBytes), changed);
    return changed;
}

asio::awaitable<void> push_persona_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                        const transport::DeviceState& next) {
    state::AppState& state = *watch.state;
    const PersonaDecision decision = decide_persona_push(state, next);
    if (!decision.push) co_return;

    // The first push brings the desktop's companion; later ones keep the one
    // the user chose on the clock.
    const settings::CharacterStore store = settings::character_store_snapshot(state.characters);
    // A later push also falls back to the desktop's companion when the clock reports no avatar.
    const std::string avatar_id =
        !decision.first && !next.avatar_id.empty() ? next.avatar_id : store.active_avatar_id;
    const settings::CharacterProfile profile = persona::persona_profile_for(store, avatar_id);
    const transport::ClockRoute route = transport::clock_route_of(settings);

    // The outcomes of the push and the language are dropped.
    auto push = [shared = watch.state, route, request = persona::persona_request(avatar_id, profile, store)] {
        return transport::send_clock_mcp(shared->clock_link, route, request);
    };
    (void)co_await try_blocking(*watch.runtime, std::move(push));

    const std::string config_language = state.device_config.snapshot().system.ui_lang;
    // The device config's language goes before the desktop settings' one, which only fills in for
    // an empty value.
    const std::string& language = config_language.empty() ? settings.language : config_language;
    auto sync = [shared = watch.state, inputs = transport::clock_language_sync_inputs(language, route, next)] {
        return transport::sync_language_to_clock(shared->clock_link, inputs);
    };
    (void)co_await try_blocking(*watch.runtime, std::move(sync));

    if (!decision.first) co_return;
    // On the pool: the file is written under the record's writer lock.
    auto adopt = [shared = watch.state, app = watch.app, next] {
        auto changed = shared->device_config.mirror(
            [&](settings::DeviceConfigV1& c) { return adopt_clock_identity(c, next); },
            state::DeviceConfigStore::Stamp::keep);
        if (changed) (void)state::emit_device_config(app, *changed);
        return changed.has_value();
    };
    (void)co_await try_blocking(*watch.runtime, std::move(adopt));
}

asio::awaitable<void> screen_mirror_step(DeviceWatchContext& watch, const settings::DesktopSettings& settings,
                                         const transport::DeviceState& next) {
    // An unset hook counts as a hidden window, so no capture is made.
    if (!watch.shell.main_window_visible || !watch.shell.main_window_visible()) co_return;
    state::AppState& state = *watch.state;
    // A clock that reports no checksum is mirrored once.
    const bool due = with_device_watch_memory(state, [&](state::DeviceWatchMemory& m) {
        // The first capture needs no checksum. After it, with "a1" noted, a report of "a1" or an
        // empty one is skipped and "b2" is captured.
        return !m.mirror_at || (!next.fb_crc32.empty() && next.fb_crc32 != m.mirror_key);
    });
    if (!due) co_return;

    auto shoot = [shared = watch.state, settings] { return capture_clock_screen_now(*shared, settings); };
    auto shot = co_await try_blocking(*watch.runtime, std::move(shoot));
    // Either the job threw or the capture gave an error. Nothing is noted in both cases, so a
    // later tick tries again.
    if (!shot || !*shot) co_return;
    const transport::ScreenCapture& capture = **shot;

    with_device_watch_memory(state, [&](state::DeviceWatchMemory& m) {
        // The probe's checksum is preferred because later probes are compared with it. If the
        // screen changed between probe and capture, the next probe differs and the picture is
        // taken again.
        m.mirror_key = next.fb_crc32.empty() ? capture.crc32 : next.fb_crc32;
        m.mirror_at = std::chrono::steady_clock::now();
    });
    (void)state::emit_mirror(watch.app, capture);
}

}  // namespace vantrel::app
