/*
 * Keeps the desktop's record of the active companion and the clock's persona in step. Edits go
 * through one store-changing helper, are then announced to the app, and finally travel to the
 * clock over the route taken from the settings. The desktop side is therefore updated before the
 * clock answers, and a failed push does not undo it. The time sync works the other way round: it
 * changes no store and starts from the avatar the clock reports.
 */
#include "app/persona/persona.hpp"

#include <algorithm>

#include "state/app_state.hpp"
#include "state/characters.hpp"
#include "state/events.hpp"
#include "settings/builtin_companions.hpp"
#include "settings/device_config.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/settings_store.hpp"
#include "transport/ops/uploads/avatar_upload.hpp"
#include "transport/link/clock_mcp.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "transport/ops/persona/language_sync.hpp"
#include "util/base64.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace vantrel::app::persona {
namespace {

using settings::CharacterProfile;
using settings::CharacterStore;
using settings::DeviceConfigV1;
using transport::ClockCommandResult;

std::string trimmed(std::string_view text) { return std::string(util::trim_unicode(text)); }

bool is_blank(std::string_view text) { return util::trim_unicode(text).empty(); }

// A given text that is not blank replaces the stored one, trimmed.
void replace_unless_blank(std::string& stored, const std::optional<std::string>& given) {
    if (given && !is_blank(*given)) stored = trimmed(*given);
}

// Out-of-range rates are pulled to the nearest bound instead of being refused: 50 becomes 90 and
// 400 becomes 320.
std::uint32_t bounded_tts_rate(std::uint32_t rate) { return std::clamp(rate, kMinTtsRate, kMaxTtsRate); }

// The store after `change`, checked, written (a write error is not
// reported) and made the live one. Nothing changes when the bounds fail.
template <class Change>
Result<CharacterStore> change_character_store(state::AppState& state, Change&& change) {
    // The whole change runs inside the store's write call, on a clone. `live` is assigned last, so
    // an early return from the bounds check leaves both the memory and the file as they were.
    return state.characters.write([&](CharacterStore& live) -> Result<CharacterStore> {
        CharacterStore store = settings::clone_character_store(live);
        change(store);
        // Normalising comes before the bounds check, so the check sees the same content that is
        // written and made live.
        settings::normalize_character_store_for_system_language(store);
        VANTREL_TRY_STATUS(state::check_character_store_bounds(store));
        (void)settings::write_character_store_file(store);
        live = store;
        // The returned copy lets callers announce and push exactly what they stored, without
        // reading the live store again.
        return store;
    });
}

}  // namespace

CharacterProfile& find_or_add_character_profile(CharacterStore& store, std::string_view avatar_id) {
    auto it = std::find_if(store.profiles.begin(), store.profiles.end(),
                           [&](const CharacterProfile& p) { return p.id == avatar_id; });
    if (it != store.profiles.end()) return *it;
    // Appending may move the vector's elements, so references to profiles obtained earlier must
    // not be used after this call. The returned one holds until the list next grows or is
    // replaced.
    store.profiles.push_back(settings::default_companion_profile(avatar_id, settings::detect_system_language()));
    return store.profiles.back();
}

util::Json build_persona_fields(std::string_view avatar_id, const CharacterProfile& profile,
                                const CharacterStore& store) {
    return util::Json{
        {"avatar_id", std::string(avatar_id)},     {"avatar_name", profile.nickname},
        {"avatar_greeting", profile.greeting},     {"role_claude", store.role_claude},
        {"role_codex", store.role_codex},          {"role_antigravity", store.role_antigravity},
    };
}

util::Json persona_request(std::string_view avatar_id, const CharacterProfile& profile, const CharacterStore& store) {
    // The clock time is read on each call, so a request should be built right before it is sent;
    // one kept for later would carry an old time.
    const util::TimeWithOffset now = util::now_with_tz_offset();
    return transport::build_set_persona_payload(build_persona_fields(avatar_id, profile, store), now.unix_seconds,
                                                now.tz_offset_min);
}

CharacterProfile persona_profile_for(const CharacterStore& store, std::string_view avatar_id) {
    // Returns a copy and, unlike find_or_add_character_profile, leaves the store alone when the id
    // is missing.
    if (const CharacterProfile* p = settings::find_character_profile(store.profiles, avatar_id)) return *p;
    return settings::default_companion_character();
}

Result<ClockCommandResult> set_clock_persona(state::AppState& state, const platform::EventSink& app,
                                             const PersonaEdit& edit) {
    std::string avatar_id = trimmed(edit.avatar_id);
    // A blank id falls back to "nova", so the steps below have a name to store and send.
    if (avatar_id.empty()) avatar_id = "nova";

    VANTREL_TRY(const CharacterStore store, change_character_store(state, [&](CharacterStore& s) {
                    s.active_avatar_id = avatar_id;
                    replace_unless_blank(s.role_claude, edit.role_claude);
                    replace_unless_blank(s.role_codex, edit.role_codex);
                    replace_unless_blank(s.role_antigravity, edit.role_antigravity);
                    // The profile is looked up in the clone, and added there if needed, so a new
                    // profile is discarded too when the bounds check fails.
                    CharacterProfile& p = find_or_add_character_profile(s, avatar_id);
                    replace_unless_blank(p.nickname, edit.nickname);
                    // Unlike the nickname, an empty greeting or prompt clears it.
                    if (edit.greeting) p.greeting = trimmed(*edit.greeting);
                    replace_unless_blank(p.tts_voice, edit.tts_voice);
                    if (edit.tts_rate) p.tts_rate = bounded_tts_rate(*edit.tts_rate);
                    if (edit.system_prompt) p.system_prompt = trimmed(*edit.system_prompt);
                    // The list is replaced as a whole, not merged; an empty list that is given
                    // clears the stored skills.
                    if (edit.skills) p.skills = *edit.skills;
                }));
    (void)state::emit_characters_changed(app, store);

    // Read from the stored result and not from `edit`, so the push carries trimmed values and the
    // kept ones for members that were absent.
    const CharacterProfile profile = persona_profile_for(store, avatar_id);
    const settings::DesktopSettings settings = settings::settings_snapshot(state.settings);

    // The clock configuration names the built-in avatar, and the nickname
    // only when it is not the avatar's own name in the clock's language.
    const DeviceConfigV1 config = state.device_config.change([&](DeviceConfigV1& c) {
        // This must be set first, since the name lookup on the next line reads it back. Only the
        // configuration gets the normalised id; the persona request below sends the id as stored.
        c.persona.avatar_id = settings::normalize_avatar_id(avatar_id);
        const std::string builtin_name = settings::avatar_display_name(c.persona.avatar_id, c.system.ui_lang);
        const std::string_view nickname = util::trim_unicode(profile.nickname);
        // An empty custom name stands for the avatar's own name, so a nickname that merely repeats
        // it is not stored. Other nicknames are limited to 47 bytes, which is fewer than 47
        // characters once some need several UTF-8 bytes.
        c.persona.custom_name = nickname.empty() || nickname == builtin_name
                                    ? std::string()
                                    : util::trim_to_max_bytes(profile.nickname, kCustomNameMaxBytes);
    });
    (void)state::emit_device_config(app, config);

    // The answer is the outcome of this push alone. The store and configuration changes made above
    // stay when it fails.
    return transport::send_clock_mcp(state.clock_link, transport::clock_route_of(settings),
                                     persona_request(avatar_id, profile, store));
}

Result<ClockCommandResult> upload_custom_avatar(state::AppState& state, const platform::EventSink& app,
                                                const CustomAvatarUpload& upload) {
    // Refused before the store is touched, so an empty picture cannot replace the stored one.
    if (upload.rle.empty()) return make_error("Custom avatar RLE bytes are empty");
    const std::string language = settings::settings_snapshot(state.settings).language;
    std::string nickname = trimmed(upload.avatar_name);
    // A blank name takes the default nickname for "custom" in the desktop's configured language,
    // not in the detected system language.
    if (nickname.empty()) nickname = settings::default_companion_profile("custom", language).nickname;
    // The store keeps the picture as base64 text, while the clock is sent the raw bytes further
    // down.
    const std::string rle_b64 = util::base64_encode(upload.rle);

    VANTREL_TRY(const CharacterStore store, change_character_store(state, [&](CharacterStore& s) {
                    s.active_avatar_id = "custom";
                    CharacterProfile& p = find_or_add_character_profile(s, "custom");
                    p.nickname = nickname;
                    // Unlike the persona page, a blank greeting keeps the stored one.
                    replace_unless_blank(p.greeting, upload.greeting);
                    // The PNG text is stored as given, without trimming; an absent or blank one
                    // keeps what the profile already had.
                    if (upload.png_b64 && !is_blank(*upload.png_b64)) p.custom_png_b64 = *upload.png_b64;
                    p.custom_rle_b64 = rle_b64;
                    replace_unless_blank(p.tts_voice, upload.tts_voice);
                    if (upload.tts_rate) p.tts_rate = bounded_tts_rate(*upload.tts_rate);
                }));
    (void)state::emit_characters_changed(app, store);

    const auto route = transport::clock_route_of(settings::settings_snapshot(state.settings));
    std::string avatar_name = trimmed(nickname);
    // Reached when even the default nickname is blank, so the upload still has a name.
    if (avatar_name.empty()) avatar_name = "custom";
    // A failed upload returns here, before the persona request, so the clock is not told to switch
    // to a picture it did not receive.
    VANTREL_TRY(ClockCommandResult uploaded,
                transport::upload_custom_avatar_to_clock(state.clock_link, route, upload.rle, avatar_name));

    // The clock has the picture: switch it over. Its outcome is not the answer.
    const CharacterProfile profile = persona_profile_for(store, "custom");
    (void)transport::send_clock_mcp(state.clock_link, route, persona_request("custom", profile, store));
    return uploaded;
}

Result<ClockCommandResult> sync_clock_time(const state::AppState& state) {
    const settings::DesktopSettings settings = settings::settings_snapshot(state.settings);
    const CharacterStore store = settings::character_store_snapshot(state.characters);
    struct Seen {
        std::string avatar_id;
        transport::DeviceState lan;  // only wifi_ip and is_ap are set
    };
    // Copies the three needed fields in one read, so the avatar id and the network details belong
    // to the same moment.
    const Seen seen = state.device_state.read([](const transport::DeviceState& d) {
        Seen s;
        s.avatar_id = d.avatar_id;
        s.lan.wifi_ip = d.wifi_ip;
        s.lan.is_ap = d.is_ap;
        return s;
    });
    // The avatar the clock shows wins over the desktop's choice.
    const std::string avatar_id = is_blank(seen.avatar_id) ? store.active_avatar_id : seen.avatar_id;
    // When the clock shows an avatar that has no stored profile, the request still carries the
    // clock's id, with the nickname and greeting of the built-in companion.
    const CharacterProfile profile = persona_profile_for(store, avatar_id);
    // One route serves both the language step and the push, so a settings change in between cannot
    // split them across two routes.
    const auto route = transport::clock_route_of(settings);

    // The language first; its failure does not stop the time.
    (void)transport::sync_language_to_clock(
        state.clock_link, transport::clock_language_sync_inputs(settings.language, route, seen.lan));
    // Built now, so the time is that of the push, after the language step.
    return transport::send_clock_mcp(state.clock_link, route, persona_request(avatar_id, profile, store));
}

Result<ClockCommandResult> trigger_pet_interact(const state::AppState& state) {
    const auto route = transport::clock_route_of(settings::settings_snapshot(state.settings));
    // Carries just the action, with no companion id or time, and changes nothing in the desktop's
    // store.
    return transport::send_clock_mcp(state.clock_link, route, util::Json{{"action", "pet_interact"}});
}

}  // namespace vantrel::app::persona
