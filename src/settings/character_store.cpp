/*
 * Builds, reads, repairs and saves the companion store. Loading starts from the defaults, replaces
 * them only when the whole file reads well, and then normalises, so the built-in companions are
 * present and blank prompts and ids are filled. The member tables drive both reading and writing,
 * which keeps the two forms in step. Saving hands the rendered text to the file writer together
 * with the same strict reader that loading uses. The lookups return pointers into the store they
 * are given.
 */
#include "settings/character_store.hpp"

#include <algorithm>
#include <array>

#include "settings/builtin_companions.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

using util::Json;
using util::OrderedJson;
namespace fs = std::filesystem;

constexpr std::size_t kPartnerAddressMaxBytes = 48;

bool is_blank(std::string_view s) { return util::trim_unicode(s).empty(); }

}  // namespace

CharacterProfile profile_reading_base() {
    CharacterProfile p = default_companion_character();
    // If nova's prompt stayed, a "duck" profile without one would seem to be filled in already,
    // and normalize_character_store would leave it with nova's text.
    p.system_prompt.clear();
    p.skills = default_companion_skills();
    return p;
}

CharacterStore default_character_store_for_language(std::string_view language) {
    CharacterStore s;
    s.active_avatar_id = "nova";
    s.role_claude = "nova";
    s.role_codex = "duck";
    s.role_antigravity = "neko";
    s.profiles = builtin_character_profiles(language);
    s.partner_backend = "auto";
    return s;
}

CharacterStore default_character_store() { return default_character_store_for_language(detect_system_language()); }

// The match is exact while the prompt lookup trims and lower-cases, so " Neko" gets the "custom"
// nickname and greeting but the neko prompt, and keeps its id as given.
CharacterProfile default_companion_profile(std::string_view id, std::string_view language) {
    auto builtins = builtin_character_profiles(language);
    if (const CharacterProfile* p = find_character_profile(builtins, id)) return *p;
    // A profile of our own for any other id: the "custom" texts of the language.
    const CharacterProfile* custom = find_character_profile(builtins, "custom");
    CharacterProfile p;
    p.id = std::string(id);
    p.nickname = custom->nickname;
    p.greeting = custom->greeting;
    p.tts_voice = "auto";
    p.tts_rate = 185;
    p.system_prompt = default_system_prompt(id, language);
    p.skills = default_companion_skills();
    return p;
}

CharacterProfile default_companion_character() { return default_companion_profile("nova", detect_system_language()); }

// The pointer goes stale once the vector is changed or destroyed. With duplicate ids the later
// profiles are never reached.
const CharacterProfile* find_character_profile(const std::vector<CharacterProfile>& profiles, std::string_view id) {
    for (const auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

// An id left over from a removed role gives null rather than some other role.
const LocalCharacterRole* active_local_role(const CharacterStore& store) {
    if (store.active_avatar_id != "nova" || !store.active_local_role_id) return nullptr;
    for (const auto& r : store.local_roles)
        if (r.id == *store.active_local_role_id) return &r;
    return nullptr;
}

// The order of the tests decides names that hold several words: "Codex-via-Claude" gives
// role_claude. The pointer refers to a member of `store`, and the id behind it may name no
// profile.
const std::string* agent_role_character_id(const CharacterStore& store, std::string_view agent) {
    const std::string name = util::ascii_lower(agent);
    auto has = [&](std::string_view word) { return name.find(word) != std::string::npos; };
    if (has("claude")) return &store.role_claude;
    if (has("codex") || has("openai")) return &store.role_codex;
    if (has("antigravity") || has("gemini")) return &store.role_antigravity;
    return nullptr;
}

void normalize_character_store(CharacterStore& store, std::string_view language) {
    store.partner_address = util::trim_to_max_bytes(store.partner_address, kPartnerAddressMaxBytes);
    const std::string_view backend = util::trim_unicode(store.partner_backend);
    // Compared after trimming but with case: " ollama " becomes "ollama", while "Ollama" becomes
    // "auto".
    store.partner_backend = (backend == "openclaw" || backend == "ollama") ? std::string(backend) : std::string("auto");

    const std::string lang(normalize_ui_language(language));
    // Built-ins that are missing go to the end in table order; those present keep their place and
    // their edited texts. The search runs anew for each one because push_back may invalidate
    // earlier iterators.
    for (auto& builtin : builtin_character_profiles(lang)) {
        auto it = std::find_if(store.profiles.begin(), store.profiles.end(),
                               [&](const CharacterProfile& p) { return p.id == builtin.id; });
        if (it == store.profiles.end()) {
            store.profiles.push_back(std::move(builtin));
        } else if (is_blank(it->system_prompt)) {
            it->system_prompt = builtin.system_prompt;
        }
    }
    // Reaches what the loop above doesn't: the user's own profiles, and second copies of a
    // built-in id, since the search stops at the first.
    for (auto& p : store.profiles)
        if (is_blank(p.system_prompt)) p.system_prompt = default_system_prompt(p.id, lang);

    // Only blank ids are replaced. One that names no profile is kept, so lookups still have to
    // handle a null result, as role_for_agent does.
    if (is_blank(store.active_avatar_id)) store.active_avatar_id = "nova";
    if (is_blank(store.role_claude)) store.role_claude = "nova";
    if (is_blank(store.role_codex)) store.role_codex = "duck";
    if (is_blank(store.role_antigravity)) store.role_antigravity = "neko";
}

void normalize_character_store_for_system_language(CharacterStore& store) {
    normalize_character_store(store, detect_system_language());
}

Result<CharacterProfile> character_profile_from_value(const Json& value) {
    return util::read_record_value(profile_reading_base(), value, kCharacterProfileMembers);
}

Result<LocalCharacterRole> local_character_role_from_value(const Json& value) {
    return util::read_record_value(LocalCharacterRole{}, value, kLocalCharacterRoleMembers);
}

Result<CharacterStore> character_store_from_value(const Json& value) {
    // Missing members come from the default store of the system language.
    return util::read_record_value(default_character_store(), value, kCharacterStoreMembers);
}

Result<CharacterStore> read_character_store_json(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return std::move(parsed).error();
    return character_store_from_value(*parsed);
}

void to_json(OrderedJson& j, const CharacterProfile& p) { j = util::write_members<OrderedJson>(p, kCharacterProfileMembers); }

void to_json(OrderedJson& j, const LocalCharacterRole& r) {
    j = util::write_members<OrderedJson>(r, kLocalCharacterRoleMembers);
}

void to_json(OrderedJson& j, const CharacterStore& s) { j = util::write_members<OrderedJson>(s, kCharacterStoreMembers); }

std::string character_store_to_json(const CharacterStore& store) { return util::dump_json(OrderedJson(store)); }

std::string character_store_file_text(const CharacterStore& store) {
    // With the replace handler, invalid UTF-8 in a text becomes U+FFFD; the default handler would
    // throw and the save would be lost.
    return OrderedJson(store).dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

fs::path character_store_path() { return app_data_dir() / kCharactersFileName; }

Status write_character_store_file(const CharacterStore& store) {
    return write_character_store_file(store, character_store_path());
}

namespace {

// Using the loader's own reader ties both sides together: text that passes here also parses on the
// next load.
bool character_store_text_usable(std::string_view text) { return read_character_store_json(text).ok(); }

// One bound for the writer and the loader.
constexpr util::DataFileRules kCharacterStoreFileRules{kMaxCharacterStoreFileBytes, &character_store_text_usable};

}  // namespace

Status write_character_store_file(const CharacterStore& store, const fs::path& path) {
    // A bare file name has no parent, so there is no directory to create.
    if (path.has_parent_path()) {
        if (auto st = util::ensure_private_dir(path.parent_path()); !st)
            return make_error("Failed creating " + path.parent_path().string() + ": " + st.error().text());
    }
    if (auto st = util::write_data_file(path, character_store_file_text(store), kCharacterStoreFileRules); !st)
        return make_error(st.error().code(), "Failed to write characters.json: " + st.error().text());
    return {};
}

CharacterStore load_character_store(const fs::path& path, std::string_view ui_language) {
    CharacterStore store = default_character_store_for_language(ui_language);
    // Anything unusable gives the defaults and stays on disk as it is.
    if (auto text = util::read_file_bounded(path, kCharacterStoreFileRules.max_bytes)) {
        if (auto read = read_character_store_json(*text)) store = std::move(*read);
    }
    // Runs for defaults and file contents alike. A file saved with only the "nova" profile gets
    // the other six companions here, in `ui_language`.
    normalize_character_store(store, ui_language);
    return store;
}

CharacterStore character_store_snapshot(const util::Guarded<CharacterStore>& live) { return live.snapshot(); }

}  // namespace vantrel::settings
