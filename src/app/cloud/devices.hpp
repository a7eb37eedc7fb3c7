#pragma once
// The account's clocks: profile edits, the configuration sync after a
// commit, and binding the clock connected over USB to the account.
#include <optional>
#include <string>

#include "cloud_client/account.hpp"
#include "cloud_client/devices.hpp"
#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::cloud {

// Changes the clock's profile in the account, then refreshes the account
// (its outcome is not the answer). Gives the clock as the cloud stored it.
Result<cloud_client::CloudDevice> update_device_profile(state::AppState& state, const platform::EventSink& app,
                                                        runtime::Runtime* runtime,
                                                        const cloud_client::CloudDeviceProfileUpdate& update);

// What the bind page gives; blank or absent names fall back to the clock's
// own, then the active companion's.
struct BindRequest {
    std::optional<std::string> nickname;
    std::optional<std::string> avatar_id;
    std::optional<std::string> expected_device_mac;  // the clock the page showed
};

// Binds the clock connected over USB to the account. A conversational clock
// must be up to date, on USB and bound over HTTPS; it then gets the cloud
// address and its credential over USB. Errors come in the UI language where
// the page shows them as they are.
Result<cloud_client::CloudBindResult> bind_connected_clock(state::AppState& state, const platform::EventSink& app,
                                                           runtime::Runtime* runtime, const BindRequest& request);

// Starts the cloud sync of a committed configuration on the pool and returns
// at once (only when signed in). The MAC is the clock state's, else the
// configuration's device id. The outcome leaves no trace.
void start_cloud_device_sync(runtime::Runtime* runtime, const state::AppState& state,
                             const settings::DeviceConfigV1& committed);

}  // namespace vantrel::app::cloud
