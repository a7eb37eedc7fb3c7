#pragma once
// The companions the user can choose, their local roles and which of them is
// active, with characters.json and the compact form sent to the web page.
// The live store follows the rule for records of util/guarded.hpp (writer
// mutex, new record from the current one, atomic file write, short swap,
// emit after release).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::settings {

struct CharacterProfile {
    std::string id;
    std::string nickname;
    std::string greeting;
    std::string tts_voice;
    std::uint32_t tts_rate = 0;
    std::optional<std::string> custom_png_b64;
    std::optional<std::string> custom_rle_b64;
    std::string system_prompt;
    std::vector<std::string> skills;

    bool operator==(const CharacterProfile&) const = default;
};

struct LocalCharacterRole {
    std::string id;
    std::string name;
    std::string personality;
    std::string speaking_style;

    bool operator==(const LocalCharacterRole&) const = default;
};

struct CharacterStore {
    std::string active_avatar_id;
    std::string role_claude;
    std::string role_codex;
    std::string role_antigravity;
    std::vector<CharacterProfile> profiles;
    std::string partner_address;
    std::string partner_backend;
    std::vector<LocalCharacterRole> local_roles;
    std::optional<std::string> active_local_role_id;

    bool operator==(const CharacterStore&) const = default;
};

// Missing profile members read from the default companion ("nova" of the
// system language), with a blank prompt for the normalisation to fill.
CharacterProfile profile_reading_base();

// Member tables: every JSON form of the records. Absent optional members are
// written as null.
inline constexpr auto kCharacterProfileMembers = util::record_table<CharacterProfile>(
    "CharacterProfile",
    util::member("id", &CharacterProfile::id),
    util::member("nickname", &CharacterProfile::nickname),
    util::member("greeting", &CharacterProfile::greeting),
    util::member("tts_voice", &CharacterProfile::tts_voice),
    util::member("tts_rate", &CharacterProfile::tts_rate),
    util::member("custom_png_b64", &CharacterProfile::custom_png_b64),
    util::member("custom_rle_b64", &CharacterProfile::custom_rle_b64),
    util::member("system_prompt", &CharacterProfile::system_prompt),
    util::member("skills", &CharacterProfile::skills));

inline constexpr auto kLocalCharacterRoleMembers = util::record_table<LocalCharacterRole>(
    "LocalCharacterRole",
    util::member("id", &LocalCharacterRole::id),
    util::member("name", &LocalCharacterRole::name),
    util::member("personality", &LocalCharacterRole::personality),
    util::member("speaking_style", &LocalCharacterRole::speaking_style));

namespace detail {
inline LocalCharacterRole local_role_reading_base() { return {}; }
}  // namespace detail

inline constexpr auto kCharacterStoreMembers = util::record_table<CharacterStore>(
    "CharacterStore",
    util::member("active_avatar_id", &CharacterStore::active_avatar_id),
    util::member("role_claude", &CharacterStore::role_claude),
    util::member("role_codex", &CharacterStore::role_codex),
    util::member("role_antigravity", &CharacterStore::role_antigravity),
    util::member("profiles", &CharacterStore::profiles,
                 util::nested_list(kCharacterProfileMembers, &profile_reading_base)),
    util::member("partner_address", &CharacterStore::partner_address),
    util::member("partner_backend", &CharacterStore::partner_backend),
    util::member("local_roles", &CharacterStore::local_roles,
                 util::nested_list(kLocalCharacterRoleMembers, &detail::local_role_reading_base)),
    util::member("active_local_role_id", &CharacterStore::active_local_role_id));

inline constexpr std::string_view kCharactersFileName = "characters.json";
// characters.json carries avatar pictures as Base64; anything past this is
// not a store we wrote. One bound: the loader treats a larger file as
// unreadable and the writer refuses to write one.
inline constexpr std::size_t kMaxCharacterStoreFileBytes = 32u * 1024u * 1024u;

// Plain copies; the records own all their members.
inline CharacterStore clone_character_store(const CharacterStore& s) { return s; }
inline CharacterProfile clone_character_profile(const CharacterProfile& p) { return p; }

CharacterStore default_character_store_for_language(std::string_view language);
// Default store of the detected system language.
CharacterStore default_character_store();
// The built-in profile of that exact id in the language, or a new profile.
CharacterProfile default_companion_profile(std::string_view id, std::string_view language);
// The "nova" profile of the detected system language; readers take missing
// profile members from it.
CharacterProfile default_companion_character();

// First profile whose id matches byte for byte, or null.
const CharacterProfile* find_character_profile(const std::vector<CharacterProfile>& profiles, std::string_view id);
// The active local role: only while "nova" is active and the id names a role.
const LocalCharacterRole* active_local_role(const CharacterStore& store);
// The character id bound to a coding agent by its name, lower-cased (ASCII):
// containing "claude" gives role_claude; "codex" or "openai" role_codex;
// "antigravity" or "gemini" role_antigravity; the first rule that holds wins.
// Null for any other name.
const std::string* agent_role_character_id(const CharacterStore& store, std::string_view agent);

void normalize_character_store(CharacterStore& store, std::string_view language);
void normalize_character_store_for_system_language(CharacterStore& store);

// Readers, for the file and for command arguments alike: objects by member
// name (unknown members skipped) or arrays in declaration order.
Result<CharacterStore> character_store_from_value(const util::Json& value);
Result<CharacterProfile> character_profile_from_value(const util::Json& value);
Result<LocalCharacterRole> local_character_role_from_value(const util::Json& value);
// Strict text reader: one value, nothing but whitespace after it.
Result<CharacterStore> read_character_store_json(std::string_view text);

// Declaration-ordered JSON value of the records.
void to_json(util::OrderedJson& j, const CharacterProfile& p);
void to_json(util::OrderedJson& j, const LocalCharacterRole& r);
void to_json(util::OrderedJson& j, const CharacterStore& s);

// Compact form: event payload and command results.
std::string character_store_to_json(const CharacterStore& store);
// File form: two-space indentation and one trailing newline.
std::string character_store_file_text(const CharacterStore& store);

std::filesystem::path character_store_path();
// Writes the store as it is given (callers normalise first where needed).
// Refuses, before anything changes, a file the loader would not read back
// (code util::kFileTooLarge past kMaxCharacterStoreFileBytes); a file in place
// that the loader can't use is first kept as "characters.json.corrupt-<unix-ms>".
// Errors: "Failed creating <dir>: <err>", "Failed to write characters.json: <err>".
Status write_character_store_file(const CharacterStore& store);
Status write_character_store_file(const CharacterStore& store, const std::filesystem::path& path);

// Never fails: a missing or broken file gives the default store of
// `ui_language`. Nothing is written, moved or removed here: a file that can't
// be used stays until the next save replaces it.
CharacterStore load_character_store(const std::filesystem::path& path, std::string_view ui_language);

CharacterStore character_store_snapshot(const util::Guarded<CharacterStore>& live);

}  // namespace vantrel::settings
