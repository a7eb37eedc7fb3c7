/*
 * Brings the clock in line with the settings by pushing the device configuration when one was
 * updated and then the language, ignoring both results so that a push reporting failure does not
 * hold back the language.
 */
#include "app/settings_sync.hpp"

#include "transport/config_sync.hpp"
#include "transport/language_sync.hpp"
#include "util/text.hpp"

namespace vantrel::app {

void settings_device_sync(const AppState& state, const SettingsSyncInputs& inputs) {
    // The copy is taken before any clock traffic; no lock is held across it.
    const transport::DeviceState device =
        state.device_state.read([](const transport::DeviceState& d) { return transport::device_state_clone(d); });

    if (inputs.updated_config) {
        (void)transport::push_device_config(state.clock_link, inputs.clock_url, inputs.transport_mode,
                                            inputs.preferred_usb_port, *inputs.updated_config);
    }

    transport::ClockLanguageSyncInputs language;
    language.language = inputs.language;
    language.clock_url = inputs.clock_url;
    language.transport_mode = inputs.transport_mode;
    language.preferred_usb_port = inputs.preferred_usb_port;
    // An address of nothing but whitespace counts as none and leaves wifi_ip unset here; any other
    // is passed on untrimmed.
    if (!util::trim_unicode(device.wifi_ip).empty()) language.wifi_ip = device.wifi_ip;
    language.is_ap = device.is_ap;
    (void)transport::sync_language_to_clock(state.clock_link, language);
}

}  // namespace vantrel::app
