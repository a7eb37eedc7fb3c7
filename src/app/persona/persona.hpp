#pragma once
// The companion the clock shows and speaks as: set it from the persona page,
// upload a custom avatar picture, re-send it with the desktop's time and
// language, and pet it. Each ends in the clock's ClockCommandResult.
//
// The persona message itself (build_persona_fields, then the set-persona
// request around it) is shared with the watch tick, which pushes it when a
// clock appears.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_sink.hpp"
#include "settings/character_store.hpp"
#include "transport/link/clock_command_result.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::state {
struct AppState;
}

namespace vantrel::app::persona {

// Bounds of a companion's speaking rate, in words per minute.
inline constexpr std::uint32_t kMinTtsRate = 90;
inline constexpr std::uint32_t kMaxTtsRate = 320;
// The clock's custom companion name, in UTF-8 bytes.
inline constexpr std::size_t kCustomNameMaxBytes = 47;

// The store's profile with exactly that id; when there is none, the default
// profile for the id in the detected system language, appended first.
settings::CharacterProfile& find_or_add_character_profile(settings::CharacterStore& store, std::string_view avatar_id);

// {avatar_greeting, avatar_id, avatar_name, role_antigravity, role_claude,
// role_codex}: the id as given, the profile's nickname and greeting, the
// store's agent bindings.
util::Json build_persona_fields(std::string_view avatar_id, const settings::CharacterProfile& profile,
                                const settings::CharacterStore& store);

// The set-persona request for that companion with the desktop's time and
// UTC offset of this moment.
util::Json persona_request(std::string_view avatar_id, const settings::CharacterProfile& profile,
                           const settings::CharacterStore& store);

// The profile the clock gets for an id: the store's, else the built-in
// "nova" companion.
settings::CharacterProfile persona_profile_for(const settings::CharacterStore& store, std::string_view avatar_id);

// What the persona page changes; an absent member keeps the stored value.
struct PersonaEdit {
    std::string avatar_id;
    std::optional<std::string> nickname;
    std::optional<std::string> greeting;
    std::optional<std::string> tts_voice;
    std::optional<std::uint32_t> tts_rate;
    std::optional<std::string> system_prompt;
    std::optional<std::vector<std::string>> skills;
    std::optional<std::string> role_claude;
    std::optional<std::string> role_codex;
    std::optional<std::string> role_antigravity;
};

// Records the companion in the store and the clock configuration (files
// written and announced whatever the clock does), then pushes the persona.
// Errors: the store's bounds (nothing changes then), and the clock link's
// text when the push fails.
Result<transport::ClockCommandResult> set_clock_persona(state::AppState& state, const platform::EventSink& app,
                                                        const PersonaEdit& edit);

struct CustomAvatarUpload {
    std::vector<std::uint8_t> rle;
    std::string avatar_name;
    std::optional<std::string> greeting;
    std::optional<std::string> png_b64;
    std::optional<std::string> tts_voice;
    std::optional<std::uint32_t> tts_rate;
};

// Makes "custom" the active companion with the picture, sends the picture
// and, once the clock has it, switches the clock to it (that switch's outcome
// is not reported). Errors: "Custom avatar RLE bytes are empty", the store's
// bounds, and the upload's texts; the store keeps its change after an
// upload failure.
Result<transport::ClockCommandResult> upload_custom_avatar(state::AppState& state, const platform::EventSink& app,
                                                           const CustomAvatarUpload& upload);

// The desktop's UI language, then the clock's own (or the active) companion
// with the time of this moment. Only the persona push can fail the call.
Result<transport::ClockCommandResult> sync_clock_time(const state::AppState& state);

// {"action": "pet_interact"}.
Result<transport::ClockCommandResult> trigger_pet_interact(const state::AppState& state);

}  // namespace vantrel::app::persona
