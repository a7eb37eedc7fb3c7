/*
 * Moves the desktop settings between the JSON file, the sanitiser and the live shared record.
 * Loading reads a bounded text, falls back to defaults when it cannot be used, migrates records
 * that lack a service choice, and sanitises last. Changes go the other way: a new record is built
 * and sanitised, written to the file, and only then put in place of the live one, all inside the
 * cell's write call. Two policies exist for a failed file write, refusing the change or keeping it
 * in memory. The JSON cache sits on the reading side and compares record versions to know when to
 * render again.
 */
#include "settings/settings_store.hpp"

#include <utility>

#include "settings/character_store.hpp"
#include "settings/defaults.hpp"
#include "settings/language.hpp"
#include "settings/paths.hpp"
#include "util/path_metadata.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {

namespace {

constexpr std::string_view kRecordName = "struct DesktopSettings";

std::string strip_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode(s)); }

// Text made only of blanks counts as missing and takes the fallback.
std::string trimmed_or(std::string_view s, std::string_view fallback) {
    std::string t = trimmed(s);
    return t.empty() ? std::string(fallback) : t;
}

std::string url_or(std::string_view s, std::string_view fallback) {
    // Until nothing changes: "x / /" loses its blanks and slashes alike, so
    // a second sanitising pass gives the same text.
    std::string t(s);
    // For "x / /" the passes give "x / ", then "x ", then "x", and a last pass finds no change.
    // Each changing pass shortens the text, so the loop ends; text of only blanks and slashes ends
    // empty and takes the fallback.
    for (;;) {
        std::string next = strip_trailing_slashes(util::trim_unicode(t));
        if (next == t) break;
        t = std::move(next);
    }
    return t.empty() ? std::string(fallback) : t;
}

// What the migration needs to know about the text: valid JSON, and whether
// it is an object with a top-level `ai_service` member. A SAX pass, so no
// second tree is built.
class TopLevelScan : public nlohmann::json_sax<util::Json> {
public:
    bool top_is_object = false;
    bool has_ai_service = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Depth is still 0 only for the outermost value, so nested objects cannot set the flag. Arrays
    // count towards the depth too, which keeps keys inside them from looking like top-level ones.
    bool start_object(std::size_t) override {
        if (depth_ == 0) top_is_object = true;
        ++depth_;
        return true;
    }
    // In {"a":{"ai_service":1}} the inner key arrives at depth 2 and is ignored; only a member of
    // the outermost object arrives at depth 1.
    bool key(string_t& k) override {
        if (depth_ == 1 && top_is_object && k == "ai_service") has_ai_service = true;
        return true;
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    // Returning false ends the parse, and sax_parse then reports failure to scan_top_level.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::size_t depth_ = 0;
};

struct ScanResult {
    bool valid_json = false;
    bool object_with_ai_service = false;
};

ScanResult scan_top_level(std::string_view text) {
    TopLevelScan scan;
    bool ok = false;
    try {
        // The final true asks for strict parsing: anything but whitespace after the value makes
        // the text invalid.
        ok = util::Json::sax_parse(text.begin(), text.end(), &scan, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception&) {
        ok = false;
    }
    // The flags may have been set before a later syntax error, so they count only when the whole
    // text parsed.
    return {ok, ok && scan.top_is_object && scan.has_ai_service};
}

// Older files had no `ai_service`: a user of the local companion path keeps it.
void migrate_ai_service(DesktopSettings& settings, const std::filesystem::path& settings_path) {
    // The character store is looked up beside the settings file, and its avatar and backend decide
    // whether the service changes; when neither matches, the value already in the record stays.
    CharacterStore store =
        load_character_store(settings_path.parent_path() / kCharactersFileName, detect_system_language());
    if (store.active_avatar_id == "nova" || store.partner_backend == "ollama") settings.ai_service = AiService::local;
}

}  // namespace

std::filesystem::path settings_file_path() { return app_data_dir() / "desktop_config.json"; }

// --- Readers

Result<DesktopSettings> desktop_settings_visit_map(const util::Json& object) {
    // Narrower than desktop_settings_from_json, which also takes the positional array form; here
    // an array is a type error.
    if (!object.is_object())
        return make_error("invalid type: " + util::describe_json_value(object) + ", expected " +
                          std::string(kRecordName));
    // Reading starts from the default record, so a member missing from the object keeps its
    // default.
    return util::read_record_value(default_desktop_settings(), object, kDesktopSettingsMembers);
}

Result<DesktopSettings> desktop_settings_from_json(const util::Json& value) {
    if (!value.is_object() && !value.is_array())
        return make_error("invalid type: " + util::describe_json_value(value) + ", expected " +
                          std::string(kRecordName));
    return util::read_record_value(default_desktop_settings(), value, kDesktopSettingsMembers);
}

Result<DesktopSettings> read_desktop_settings_json(std::string_view text) {
    VANTREL_TRY(util::Json parsed, util::parse_json_strict(text));
    return desktop_settings_from_json(parsed);
}

// --- Writers

util::OrderedJson desktop_settings_to_json(const DesktopSettings& settings) {
    return util::write_members<util::OrderedJson>(settings, kDesktopSettingsMembers);
}

Result<std::string> render_settings_file_text(const DesktopSettings& settings) {
    try {
        return desktop_settings_to_json(settings).dump(2, ' ', false, util::OrderedJson::error_handler_t::strict);
    } catch (const std::exception& ex) {
        return make_error(std::string("Failed to serialize settings: ") + ex.what());
    }
}

std::string write_settings_json(const DesktopSettings& settings) {
    return util::dump_json(desktop_settings_to_json(settings));
}

namespace {

// Applies the same two tests as the loader. Valid JSON alone is not enough: a member of the wrong
// type makes the text unusable, because the loader would answer it with defaults.
bool settings_text_usable(std::string_view text) {
    return util::is_valid_utf8(text) && read_desktop_settings_json(text).ok();
}

// One bound for the writer and the loader.
constexpr util::DataFileRules kSettingsFileRules{kMaxSettingsFileBytes, &settings_text_usable};

}  // namespace

Status write_settings_file(const DesktopSettings& settings) {
    const std::filesystem::path path = settings_file_path();
    if (path.has_parent_path()) {
        if (auto st = util::ensure_private_dir(path.parent_path()); !st)
            return make_error("Failed to create " + path.parent_path().string() + ": " + st.error().text());
    }
    // Sanitises here as well, so a caller that passes a raw record still gets a normalised file.
    // The argument itself is not changed, so such a caller's own copy may differ from what is on
    // disk.
    VANTREL_TRY(std::string text, render_settings_file_text(sanitize_desktop_settings(settings)));
    // The original error code is passed on along with the new text, so callers can still recognise
    // a file over the size bound.
    if (auto st = util::write_data_file(path, text, kSettingsFileRules); !st)
        return make_error(st.error().code(), "Failed to write desktop_config.json: " + st.error().text());
    return {};
}

// --- Sanitiser

DesktopSettings sanitize_desktop_settings(DesktopSettings s) {
    {
        // Empty and "auto" are resolved to a concrete language right here. Once the record is
        // saved, the file holds that language and no longer follows the system setting.
        std::string lang = trimmed(s.language);
        if (lang.empty() || util::equals_ignore_ascii_case(lang, "auto"))
            s.language = std::string(detect_system_language());
        else
            s.language = std::string(normalize_ui_language(lang));
    }
    s.asr_locale = normalize_asr_locale(s.asr_locale);
    s.cloud_base_url = url_or(s.cloud_base_url, kDefaultCloudBaseUrl);
    s.cloud_tts_voice = trimmed_or(s.cloud_tts_voice, "auto");
    s.cloud_tts_provider = trimmed_or(s.cloud_tts_provider, "auto");
    s.cloud_asr_provider = trimmed_or(s.cloud_asr_provider, "auto");
    s.ollama_base_url = url_or(s.ollama_base_url, kDefaultOllamaBaseUrl);
    s.ollama_model = trimmed_or(s.ollama_model, kDefaultOllamaModel);
    {
        // Case and outer blanks are forgiven, so " LAN " becomes "lan"; any other word falls back
        // to "auto".
        std::string mode = util::ascii_lower(util::trim_unicode(s.realtime_transport_mode));
        s.realtime_transport_mode = (mode == "lan" || mode == "cloud") ? mode : "auto";
    }
    // Zero stands for "not set" and is replaced by the default port; other values pass unchanged.
    if (s.lan_realtime_port == 0) s.lan_realtime_port = static_cast<std::uint16_t>(kDefaultLanRealtimePort);
    {
        std::string target = util::ascii_lower(util::trim_unicode(s.local_brain_target));
        // Same matching as for the transport mode, with "openclaw" as the answer for unknown or
        // empty text.
        s.local_brain_target = (target == "ollama" || target == "terminal") ? target : "openclaw";
    }
    s.openclaw_base_url = url_or(s.openclaw_base_url, kDefaultOpenclawBaseUrl);
    // Unlike the fields with a fallback, the token may stay empty after trimming; the same holds
    // for the cloud device id below.
    s.openclaw_api_token = trimmed(s.openclaw_api_token);
    s.openclaw_agent_id = trimmed_or(s.openclaw_agent_id, "main");
    s.active_device_sku = normalize_device_sku(s.active_device_sku);
    s.active_cloud_device_id = trimmed(s.active_cloud_device_id);
    // voice_duplex_mode is closed when it is read (voice_duplex_mode_of).
    return s;
}

// --- Loader

DesktopSettings load_desktop_settings() {
    const std::filesystem::path path = settings_file_path();
    // Missing, unreadable, over the bound or not UTF-8: the defaults, and the
    // file stays as it is until the next save (which keeps a copy of it).
    auto text = util::read_file_bounded(path, kSettingsFileRules.max_bytes);
    if (!text || !util::is_valid_utf8(*text)) return sanitize_desktop_settings(default_desktop_settings());

    auto read = read_desktop_settings_json(*text);
    // One unreadable member discards the whole stored record, not just that member; the result is
    // then the plain defaults.
    DesktopSettings s = read ? std::move(*read) : default_desktop_settings();

    // The text is scanned again because the record cannot answer the question: a missing
    // `ai_service` has already been filled with its default and looks like a stored one.
    ScanResult scan = scan_top_level(*text);
    // Text that is not valid JSON skips the migration. Sanitising comes after it, so the returned
    // record is normalised whichever path was taken.
    if (scan.valid_json && !scan.object_with_ai_service) migrate_ai_service(s, path);
    return sanitize_desktop_settings(std::move(s));
}

DesktopSettings load_desktop_settings_at_startup() {
    // Presence is judged by metadata and not by whether the load succeeded, so a file that is
    // there but did not parse is not overwritten at start-up.
    const bool existed = static_cast<bool>(util::path_metadata(settings_file_path()));
    DesktopSettings s = load_desktop_settings();
    // A failed write is ignored on purpose: the program can run on the record in memory.
    if (!existed) (void)write_settings_file(s);
    return s;
}

// --- Live record

DesktopSettings settings_snapshot(const SettingsCell& state) { return state.snapshot(); }

std::string SettingsJsonCache::render(const SettingsCell& state) {
    // Held for the whole call, so threads asking at the same time wait for one rendering and reuse
    // it instead of each doing their own.
    std::lock_guard lock(mutex_);
    // Compares versions without copying the record. Before the first rendering version_ is empty
    // and equals no number, so the text is always built then.
    const bool current = state.read_versioned(
        [&](const DesktopSettings&, std::uint64_t version) { return version_ == version; });
    if (current) return text_;
    // Record and version are taken in one read, so they belong together. If the record changed
    // since the check above, this simply picks up the newer pair.
    auto [record, version] = state.read_versioned(
        [](const DesktopSettings& settings, std::uint64_t v) { return std::pair{settings, v}; });
    // Rendering works on the copy, outside the read call. The version is stored last, so if
    // rendering throws, the old text and old version still match.
    text_ = write_settings_json(record);
    version_ = version;
    return text_;
}

namespace {

// Says what happens to the live record when the file cannot be written: it stays as it was, or it
// takes the change anyway.
enum class OnWriteError { keep_record, take_change };

// The writer pattern: change a copy, sanitise, write the file and replace the
// record under the write lock.
Result<DesktopSettings> commit_settings_change(SettingsCell& state,
                                               const std::function<void(DesktopSettings&)>& change,
                                               OnWriteError on_write_error) {
    return state.write([&](DesktopSettings& live) -> Result<DesktopSettings> {
        // The caller's function sees only a copy, so if it throws, or if the write is refused
        // below, the live record has not been touched.
        DesktopSettings next = clone_desktop_settings(live);
        change(next);
        // Sanitising before the assignment gives the live record the normalised values too, not
        // only the file.
        next = sanitize_desktop_settings(std::move(next));
        Status written = write_settings_file(next);
        if (!written && on_write_error == OnWriteError::keep_record) return std::move(written).error();
        // Copied rather than moved, because the same record is also returned for the caller to
        // announce.
        live = next;
        return next;
    });
}

}  // namespace

Result<DesktopSettings> update_desktop_settings(SettingsCell& state,
                                                const std::function<void(DesktopSettings&)>& change) {
    return commit_settings_change(state, change, OnWriteError::keep_record);
}

DesktopSettings update_desktop_settings_best_effort(SettingsCell& state,
                                                    const std::function<void(DesktopSettings&)>& change) {
    // Cannot fail: a write error keeps the change.
    return std::move(*commit_settings_change(state, change, OnWriteError::take_change));
}

std::optional<DesktopSettings> set_cloud_credits_balance(SettingsCell& state, std::optional<std::int64_t> balance) {
    if (!balance) return std::nullopt;
    // The balance is the cloud's fact: the page shows it even when the file
    // cannot be written now (the next successful write carries it).
    return update_desktop_settings_best_effort(state, [&](DesktopSettings& s) { s.cloud_credits_balance = *balance; });
}

Result<SettingsSaveOutcome> save_desktop_settings_record(SettingsCell& state, DesktopSettings settings) {
    // Done before entering the write call because it depends only on the argument, not on the live
    // record; this keeps the work out of the locked section.
    DesktopSettings next = sanitize_desktop_settings(std::move(settings));
    return state.write([&](DesktopSettings& live) -> Result<SettingsSaveOutcome> {
        // Must come before the moves below: an error returns here while the live record is still
        // whole.
        VANTREL_TRY_STATUS(write_settings_file(next));
        // The old record is moved out before being overwritten, and next is copied into the
        // outcome before the following line moves it away. Swapping these two steps would lose the
        // previous settings.
        SettingsSaveOutcome outcome{std::move(live), next};
        live = std::move(next);
        return outcome;
    });
}

}  // namespace vantrel::settings
