/*
 * Puts a reported credit balance into the settings and announces the resulting record; when the
 * setter gives nothing back, no event is sent.
 */
#include "state/cloud_credits.hpp"

#include "settings/settings_store.hpp"
#include "state/app_state.hpp"
#include "state/events.hpp"

namespace vantrel::state {

void store_cloud_credits_balance(AppState& state, const platform::EventSink& app, std::optional<std::int64_t> balance) {
    if (auto stored = settings::set_cloud_credits_balance(state.settings, balance))
        (void)emit_settings_changed(app, *stored);
}

}  // namespace vantrel::state
