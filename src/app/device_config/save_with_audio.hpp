#pragma once
// The configuration save of the sound page: the commit, then the music clip
// uploaded as the clock's signature sound, then the completion voice brought
// up to date with the saved configuration.
#include <optional>
#include <string>

#include "platform/event_sink.hpp"
#include "settings/device_config.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::runtime {
class Runtime;
}

namespace vantrel::app::device_config {

struct SavedWithAudio {
    settings::DeviceConfigV1 config;
    bool completion_voice_pending = false;         // the voice still has to reach the clock
    std::optional<std::string> completion_voice_error;
};

// Commits the configuration, uploads its music clip to a connected clock
// (not to the conversational firmware) and syncs the completion voice when
// its identity changed or `retry_voice_sync` asks. A voice that could not be
// delivered leaves the voice pending and the record marked not synced,
// stored only when no other save came in meanwhile. Fails with the commit's
// errors and the clip upload's.
Result<SavedWithAudio> save_device_config_with_audio(state::AppState& state, const platform::EventSink& app,
                                                     runtime::Runtime* runtime, settings::DeviceConfigV1 config,
                                                     bool retry_voice_sync);

}  // namespace vantrel::app::device_config
