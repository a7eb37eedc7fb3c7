#pragma once
// What the system plays for a coding agent's event (a finished task, a
// decision it needs, a notification): nothing, a chime, a fixed phrase, the
// event's text or a summary of it, with or without a chime before the voice.
// The clock configuration's audio section decides; the plan is pure.
#include <cstdint>
#include <string>
#include <string_view>

#include "settings/device_config.hpp"

namespace vantrel::app::audio {

// Numbered like the level of a device event.
enum class AudioEventKind : std::uint8_t { done = 0, confirm = 1, notify = 2 };

enum class VoiceAction : std::uint8_t { none = 0, phrase = 1, content = 2, smart = 3 };

struct AudioScenePlan {
    std::string chime = "done";  // the chime name (see plan_audio_scene)
    std::string phrase;          // the sentence of the phrase action; empty otherwise
    bool play_chime = false;     // a chime (or the signature sound) is played
    VoiceAction voice_action = VoiceAction::none;

    bool operator==(const AudioScenePlan&) const = default;
};

// A fixed sentence and the system voice named with it.
struct ScenePhrase {
    std::string_view voice;
    std::string_view sentence;
};

// By normalize_clock_language of the language; any other language gives the
// English row.
ScenePhrase confirm_phrase_for_language(std::string_view language);
ScenePhrase notify_phrase_for_language(std::string_view language);

// The plan for one event. `quiet` and `muted` are the clock's own quiet mode
// and mute (the preview passes false for both).
AudioScenePlan plan_audio_scene(AudioEventKind kind, const settings::DeviceConfigV1& config, bool quiet, bool muted);

}  // namespace vantrel::app::audio
