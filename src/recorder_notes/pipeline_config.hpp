#pragma once
// Where notes go and which webhook hears of them: the notes pipeline's own
// record and file (recorder_pipeline.json, which holds the webhook token),
// and the path helpers the notes code shares. Not cached: every use reads the
// file again, so a saved change counts from the next note, list or export.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::recorder_notes {

inline constexpr std::string_view kRecorderPipelineFileName = "recorder_pipeline.json";
// A larger file counts as unreadable (defaults); the writer refuses one too.
inline constexpr std::size_t kRecorderPipelineFileMaxBytes = 64u << 10;

struct RecorderPipelineConfig {
    std::string export_dir;     // may start with "~/", expanded where it is used
    std::string webhook_url;    // empty: no webhook
    std::string webhook_token;  // empty: no Authorization header

    bool operator==(const RecorderPipelineConfig&) const = default;
};

// All three members required, each a text; other members are skipped.
inline constexpr auto kRecorderPipelineConfigMembers =
    util::record_table<RecorderPipelineConfig>(
        "RecorderPipelineConfig",
        util::member("export_dir", &RecorderPipelineConfig::export_dir, util::required),
        util::member("webhook_url", &RecorderPipelineConfig::webhook_url, util::required),
        util::member("webhook_token", &RecorderPipelineConfig::webhook_token, util::required))
        .objects_only();

// HOME/.vantrel when HOME is set (and UTF-8); otherwise "vantrel" in the
// user's private temporary folder. Empty when neither can be had.
std::filesystem::path recorder_data_dir();
// recorder_data_dir() / "recorder_pipeline.json" (empty with it).
std::filesystem::path recorder_pipeline_path();
// HOME/Documents/Vantrel-Notes, or recorder_data_dir() / "notes" without HOME.
std::filesystem::path default_notes_dir();

// Trimmed; a leading "~/" becomes HOME (when set). "~", "~user" and relative
// paths stay as they are.
std::string expand_home_path(std::string_view text);

// The default notes folder (as text) and no webhook.
RecorderPipelineConfig default_recorder_pipeline_config();

// The record from a JSON value (the save command's argument).
Result<RecorderPipelineConfig> read_recorder_pipeline_config(const util::Json& value);
// The file's text as stored, without the blank-folder rule; none when it is
// not the record's JSON form (a member missing, given twice or not a text).
std::optional<RecorderPipelineConfig> parse_recorder_pipeline_text(std::string_view text);
// The file form: pretty, two spaces, declared order, no final line feed.
std::string recorder_pipeline_file_text(const RecorderPipelineConfig& config);
// The compact JSON object in declared order (the commands' answer).
util::OrderedJson recorder_pipeline_config_json(const RecorderPipelineConfig& config);

// Never fails: a missing, unreadable, oversized or invalid file gives the
// defaults; a blank folder gives the default folder; the rest as stored.
RecorderPipelineConfig load_recorder_pipeline_config();

// Normalises (blank folder to the default, "~/" expanded, webhook members
// trimmed) and writes the file atomically with mode 0600. Answers the record
// as written. Errors: "Failed creating config dir: <text>", "Failed saving
// pipeline config: <text>".
Result<RecorderPipelineConfig> save_recorder_pipeline_config(RecorderPipelineConfig config);

}  // namespace vantrel::recorder_notes
