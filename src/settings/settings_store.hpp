#pragma once
// desktop_config.json and the live settings record.
//
// The record follows the rule of util/guarded.hpp: a changer takes the
// record's writer mutex, builds the new record from the current one, writes
// the file atomically, swaps the record in under the short exclusive lock,
// releases; the caller then announces the record it got back
// ("tabberly://settings"). Readers copy under the shared lock and never wait
// on the disk. The changers below implement it; use them rather than writing
// the record by hand, so concurrent changers never lose each other's update.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "util/guarded.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::settings {

using SettingsCell = util::Guarded<DesktopSettings>;

// The one bound of desktop_config.json: the loader treats a larger file as
// unreadable and the writer refuses to write one.
inline constexpr std::size_t kMaxSettingsFileBytes = 1024 * 1024;

// app_data_dir() / "desktop_config.json".
std::filesystem::path settings_file_path();

// The settings of the file, sanitised; never fails and writes nothing. A
// missing, unreadable or unparsable file gives the defaults and stays in
// place; the first save that replaces it keeps a copy as
// "desktop_config.json.corrupt-<unix-ms>". A stored record without
// `ai_service` is migrated (not written back).
DesktopSettings load_desktop_settings();
// The start-up load: as load_desktop_settings, then the defaults are written
// when there was no file at all.
DesktopSettings load_desktop_settings_at_startup();

// Writes a sanitised copy atomically (mode 0600), creating the data directory
// (0700) when missing. Refuses, before anything changes, a file the loader
// would not read back. Errors: "Failed to create {dir}: {error}",
// "Failed to serialize settings: {error}", "Failed to write desktop_config.json: {error}"
// (code util::kFileTooLarge past kMaxSettingsFileBytes).
Status write_settings_file(const DesktopSettings& settings);

// The pretty file form (two-space indentation, no trailing newline).
Result<std::string> render_settings_file_text(const DesktopSettings& settings);

// The compact JSON form (event payload and `get_settings` answer), not
// sanitised again.
std::string write_settings_json(const DesktopSettings& settings);

// The ordered JSON object of the record.
util::OrderedJson desktop_settings_to_json(const DesktopSettings& settings);

DesktopSettings sanitize_desktop_settings(DesktopSettings settings);

// A copy of the live record taken under the read lock.
DesktopSettings settings_snapshot(const SettingsCell& state);

// The compact JSON of the live record (`get_settings`, asked by the page at
// every turn), rendered again only after the record changed: rendering costs
// far more than the rest of the call.
class SettingsJsonCache {
public:
    std::string render(const SettingsCell& state);

private:
    std::mutex mutex_;
    std::optional<std::uint64_t> version_;
    std::string text_;
};

// Changes the live record with `change` under the write lock, writes the file
// and replaces the record only when the write succeeded. Gives the new record
// (for the caller to announce) or the write error; on error the live record
// and the file stay as they were.
Result<DesktopSettings> update_desktop_settings(SettingsCell& state,
                                                const std::function<void(DesktopSettings&)>& change);

// The writer pattern for changes the cloud has already made true (sign-in
// token, sign-out, balance): the live record takes the change even when the
// file cannot be written (the next successful write carries it). Gives the
// new record for the caller to announce.
DesktopSettings update_desktop_settings_best_effort(SettingsCell& state,
                                                    const std::function<void(DesktopSettings&)>& change);

// Without a balance nothing happens (none); otherwise the writer pattern with
// the new balance. A write error is ignored: the live record takes the new
// balance all the same, and the record given back for announcing carries it.
std::optional<DesktopSettings> set_cloud_credits_balance(SettingsCell& state, std::optional<std::int64_t> balance);

struct SettingsSaveOutcome {
    DesktopSettings previous;  // the live record before the save
    DesktopSettings current;   // the sanitised record now live and on disk
};

// For the `save_desktop_settings` command: under the write lock, writes the
// sanitised record and replaces the live one. On error nothing changed.
Result<SettingsSaveOutcome> save_desktop_settings_record(SettingsCell& state, DesktopSettings settings);

// Reads a record from file text: the strict reader, only whitespace after the
// value.
Result<DesktopSettings> read_desktop_settings_json(std::string_view text);

// Reads a record from a parsed JSON object (missing members take defaults,
// other keys are skipped, a wrong type fails).
Result<DesktopSettings> desktop_settings_visit_map(const util::Json& object);

// A parsed value of any type: an object, the positional array form, or the
// "invalid type" error for anything else.
Result<DesktopSettings> desktop_settings_from_json(const util::Json& value);

}  // namespace vantrel::settings
