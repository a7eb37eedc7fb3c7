#include "settings/character_store.hpp"

#include <algorithm>
#include <array>

#include "settings/builtin_companions.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "settings/record_reader.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {
namespace {

using util::Json;
using util::OrderedJson;
namespace fs = std::filesystem;

constexpr std::size_t kPartnerAddressMaxBytes = 48;

bool is_blank(std::string_view s) { return util::trim_unicode(s).empty(); }

constexpr std::array<std::string_view, 9> kStoreMembers = {
    "active_avatar_id", "role_claude",     "role_codex",  "role_antigravity",    "profiles",
    "partner_address",  "partner_backend", "local_roles", "active_local_role_id"};
constexpr std::array<std::string_view, 9> kProfileMembers = {
    "id", "nickname", "greeting", "tts_voice", "tts_rate", "custom_png_b64", "custom_rle_b64", "system_prompt", "skills"};
constexpr std::array<std::string_view, 4> kRoleMembers = {"id", "name", "personality", "speaking_style"};

// Missing profile members come from the default companion, except the prompt
// (left blank for the normalisation) and the skills.
CharacterProfile profile_reading_base() {
    CharacterProfile p = default_companion_character();
    p.system_prompt.clear();
    p.skills = default_companion_skills();
    return p;
}

Result<CharacterProfile> read_profile(const Json& v, const CharacterProfile& base) {
    CharacterProfile p = base;
    auto st = detail::read_record(v, "CharacterProfile", kProfileMembers, [&](std::size_t i, const Json& m) -> Status {
        switch (i) {
            case 0: return detail::read_text(p.id, m);
            case 1: return detail::read_text(p.nickname, m);
            case 2: return detail::read_text(p.greeting, m);
            case 3: return detail::read_text(p.tts_voice, m);
            case 4: return detail::read_int(p.tts_rate, m);
            case 5: return detail::read_optional(p.custom_png_b64, m, detail::read_text);
            case 6: return detail::read_optional(p.custom_rle_b64, m, detail::read_text);
            case 7: return detail::read_text(p.system_prompt, m);
            default: return detail::read_text_list(p.skills, m);
        }
    });
    if (!st) return std::move(st).error();
    return p;
}

template <class T, class ReadOne>
Status read_list(std::vector<T>& out, const Json& v, ReadOne&& read_one) {
    if (!v.is_array()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a sequence");
    std::vector<T> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        auto r = read_one(e);
        if (!r) return std::move(r).error();
        items.push_back(std::move(*r));
    }
    out = std::move(items);
    return {};
}

}  // namespace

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

const CharacterProfile* find_character_profile(const std::vector<CharacterProfile>& profiles, std::string_view id) {
    for (const auto& p : profiles)
        if (p.id == id) return &p;
    return nullptr;
}

const LocalCharacterRole* active_local_role(const CharacterStore& store) {
    if (store.active_avatar_id != "nova" || !store.active_local_role_id) return nullptr;
    for (const auto& r : store.local_roles)
        if (r.id == *store.active_local_role_id) return &r;
    return nullptr;
}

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
    store.partner_backend = (backend == "openclaw" || backend == "ollama") ? std::string(backend) : std::string("auto");

    const std::string lang(normalize_ui_language(language));
    for (auto& builtin : builtin_character_profiles(lang)) {
        auto it = std::find_if(store.profiles.begin(), store.profiles.end(),
                               [&](const CharacterProfile& p) { return p.id == builtin.id; });
        if (it == store.profiles.end()) {
            store.profiles.push_back(std::move(builtin));
        } else if (is_blank(it->system_prompt)) {
            it->system_prompt = builtin.system_prompt;
        }
    }
    for (auto& p : store.profiles)
        if (is_blank(p.system_prompt)) p.system_prompt = default_system_prompt(p.id, lang);

    if (is_blank(store.active_avatar_id)) store.active_avatar_id = "nova";
    if (is_blank(store.role_claude)) store.role_claude = "nova";
    if (is_blank(store.role_codex)) store.role_codex = "duck";
    if (is_blank(store.role_antigravity)) store.role_antigravity = "neko";
}

void normalize_character_store_for_system_language(CharacterStore& store) {
    normalize_character_store(store, detect_system_language());
}

Result<CharacterProfile> character_profile_from_value(const Json& value) {
    return read_profile(value, profile_reading_base());
}

Result<LocalCharacterRole> local_character_role_from_value(const Json& value) {
    LocalCharacterRole r;
    auto st = detail::read_record(value, "LocalCharacterRole", kRoleMembers, [&](std::size_t i, const Json& m) -> Status {
        switch (i) {
            case 0: return detail::read_text(r.id, m);
            case 1: return detail::read_text(r.name, m);
            case 2: return detail::read_text(r.personality, m);
            default: return detail::read_text(r.speaking_style, m);
        }
    });
    if (!st) return std::move(st).error();
    return r;
}

Result<CharacterStore> character_store_from_value(const Json& value) {
    // Missing members come from the default store of the system language.
    CharacterStore s = default_character_store();
    std::optional<CharacterProfile> profile_base;
    auto st = detail::read_record(value, "CharacterStore", kStoreMembers, [&](std::size_t i, const Json& m) -> Status {
        switch (i) {
            case 0: return detail::read_text(s.active_avatar_id, m);
            case 1: return detail::read_text(s.role_claude, m);
            case 2: return detail::read_text(s.role_codex, m);
            case 3: return detail::read_text(s.role_antigravity, m);
            case 4:
                if (!profile_base) profile_base = profile_reading_base();
                return read_list(s.profiles, m, [&](const Json& e) { return read_profile(e, *profile_base); });
            case 5: return detail::read_text(s.partner_address, m);
            case 6: return detail::read_text(s.partner_backend, m);
            case 7: return read_list(s.local_roles, m, local_character_role_from_value);
            default: return detail::read_optional(s.active_local_role_id, m, detail::read_text);
        }
    });
    if (!st) return std::move(st).error();
    return s;
}

Result<CharacterStore> read_character_store_json(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return std::move(parsed).error();
    return character_store_from_value(*parsed);
}

namespace {
OrderedJson optional_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
}  // namespace

void to_json(OrderedJson& j, const CharacterProfile& p) {
    j = OrderedJson::object();
    j["id"] = p.id;
    j["nickname"] = p.nickname;
    j["greeting"] = p.greeting;
    j["tts_voice"] = p.tts_voice;
    j["tts_rate"] = p.tts_rate;
    j["custom_png_b64"] = optional_text(p.custom_png_b64);
    j["custom_rle_b64"] = optional_text(p.custom_rle_b64);
    j["system_prompt"] = p.system_prompt;
    j["skills"] = OrderedJson::array();
    for (const auto& s : p.skills) j["skills"].push_back(s);
}

void to_json(OrderedJson& j, const LocalCharacterRole& r) {
    j = OrderedJson::object();
    j["id"] = r.id;
    j["name"] = r.name;
    j["personality"] = r.personality;
    j["speaking_style"] = r.speaking_style;
}

void to_json(OrderedJson& j, const CharacterStore& s) {
    j = OrderedJson::object();
    j["active_avatar_id"] = s.active_avatar_id;
    j["role_claude"] = s.role_claude;
    j["role_codex"] = s.role_codex;
    j["role_antigravity"] = s.role_antigravity;
    j["profiles"] = OrderedJson::array();
    for (const auto& p : s.profiles) j["profiles"].push_back(OrderedJson(p));
    j["partner_address"] = s.partner_address;
    j["partner_backend"] = s.partner_backend;
    j["local_roles"] = OrderedJson::array();
    for (const auto& r : s.local_roles) j["local_roles"].push_back(OrderedJson(r));
    j["active_local_role_id"] = optional_text(s.active_local_role_id);
}

std::string character_store_to_json(const CharacterStore& store) { return util::dump_json(OrderedJson(store)); }

std::string character_store_file_text(const CharacterStore& store) {
    return OrderedJson(store).dump(2, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
}

fs::path character_store_path() { return app_data_dir() / kCharactersFileName; }

Status write_character_store_file(const CharacterStore& store) {
    return write_character_store_file(store, character_store_path());
}

namespace {

bool character_store_text_usable(std::string_view text) { return read_character_store_json(text).ok(); }

// One bound for the writer and the loader.
constexpr util::DataFileRules kCharacterStoreFileRules{kMaxCharacterStoreFileBytes, &character_store_text_usable};

}  // namespace

Status write_character_store_file(const CharacterStore& store, const fs::path& path) {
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
    normalize_character_store(store, ui_language);
    return store;
}

CharacterStore character_store_snapshot(const util::Guarded<CharacterStore>& live) { return live.snapshot(); }

}  // namespace vantrel::settings
