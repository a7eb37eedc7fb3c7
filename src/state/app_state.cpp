/*
 * Builds the shared application state from records handed in by the caller, who gives up their
 * contents.
 */
#include "state/app_state.hpp"

namespace vantrel::state {

// Members not named in this list start from their in-class initialisers or default constructors.
AppState::AppState(settings::DesktopSettings settings_in, settings::CharacterStore characters_in,
                   settings::DeviceConfigV1 device_config_in, transport::ClockLinkContext clock_link_in,
                   transport::DeviceState device_state_in, VoiceHistory voice_history_in)
    : settings(std::move(settings_in)),
      characters(std::move(characters_in)),
      device_config(std::move(device_config_in)),
      clock_link(std::move(clock_link_in)),
      device_state(std::move(device_state_in)),
      voice_history(std::move(voice_history_in)) {}

AppState::~AppState() = default;

}  // namespace vantrel::state
