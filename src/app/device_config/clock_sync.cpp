/*
 * Connects the desktop's stored configuration and the clock in both directions: one function reads
 * the clock's record and keeps it, the other sends a language out. Both take the route from a
 * settings snapshot and the clock's condition from a device state snapshot, and leave the exchange
 * itself to the transport layer.
 */
#include "app/device_config/clock_sync.hpp"

#include "state/app_state.hpp"
#include "state/events.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "transport/ops/persona/config_sync.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::device_config {

using settings::DeviceConfigV1;

DeviceConfigV1 read_device_config_from_clock(state::AppState& s, const platform::EventSink& app) {
    // Must be taken before the clock is asked. A count read afterwards would already include a
    // save made during the exchange, and the clock's older answer would replace it.
    const state::DeviceConfigStore::Revision saves_at_start = s.device_config.revision();
    const transport::ClockRoute route = transport::clock_route_of(settings::settings_snapshot(s.settings));
    const transport::DeviceState state = s.device_state.snapshot();
    const settings::ClipCacheSizes sizes = settings::clip_cache_sizes();
    const DeviceConfigV1 local = s.device_config.snapshot();

    auto read = transport::read_device_config(s.clock_link, route, local);
    if (!read) {
        // Nothing read: the stored record, announced but neither saved nor stored.
        const DeviceConfigV1 cache = transport::device_config_cache_answer(s.device_config.snapshot(), state, sizes);
        (void)state::emit_device_config(app, cache);
        return cache;
    }
    // The stored record goes in twice, as it stood before the exchange and freshly read after it,
    // since it may have changed while the clock was answering.
    const DeviceConfigV1 record = transport::finish_device_config_read(std::move(*read), local, s.device_config.snapshot(),
                                                                       state, sizes, util::local_timestamp_iso());
    // On a refusal the newer stored record is returned, and no event is sent from here.
    if (!s.device_config.replace_from_clock(record, saves_at_start)) return s.device_config.snapshot();
    (void)state::emit_device_config(app, record);
    return record;
}

Result<transport::ClockCommandResult> sync_clock_language(const state::AppState& s,
                                                          const std::optional<std::string>& lang) {
    const auto settings = settings::settings_snapshot(s.settings);
    const std::string_view given = lang ? util::trim_unicode(*lang) : std::string_view();
    const auto inputs = transport::clock_language_sync_inputs(
        given.empty() ? settings.language : std::string(given), transport::clock_route_of(settings),
        s.device_state.snapshot());
    return transport::sync_language_to_clock(s.clock_link, inputs);
}

}  // namespace vantrel::app::device_config
