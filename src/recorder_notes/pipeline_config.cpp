/*
 * Works out where the pipeline's settings live and converts them between record, JSON and file
 * text. The data folder depends on HOME, with a private temporary folder as fallback, and an empty
 * path means that no folder could be had. Loading replaces whatever it can't use with defaults,
 * while saving normalises the record first and reports its errors. Both directions go through the
 * same member table, so the file and the command's JSON can't drift apart.
 */
#include "recorder_notes/pipeline_config.hpp"

#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> home_var() {
    auto home = platform::env_var("HOME");
    // A HOME that isn't UTF-8 counts as unset: these paths are stored as text, and replacing the
    // bad bytes would name a different folder.
    if (!home || !util::is_valid_utf8(*home)) return std::nullopt;
    return home;
}

std::string path_text(const fs::path& p) { return util::utf8_lossy(p.string()); }

// The loader's own parser serves as the test for usable file text, so both agree on what a valid
// file is.
bool usable_file_text(std::string_view text) { return parse_recorder_pipeline_text(text).has_value(); }

constexpr util::DataFileRules kRecorderPipelineFileRules{kRecorderPipelineFileMaxBytes, usable_file_text};

}  // namespace

fs::path recorder_data_dir() {
    if (auto home = home_var()) return fs::path(*home) / ".vantrel";
    // Not a shared temporary folder: another user could plant "vantrel" there.
    auto tmp = util::private_temp_dir();
    if (!tmp) return {};
    return *tmp / "vantrel";
}

fs::path recorder_pipeline_path() {
    const fs::path dir = recorder_data_dir();
    // Without this check the join would give the bare file name, a path relative to the working
    // directory. default_notes_dir guards its join for the same reason.
    if (dir.empty()) return {};
    return dir / std::string(kRecorderPipelineFileName);
}

fs::path default_notes_dir() {
    if (auto home = home_var()) return fs::path(*home) / "Documents" / "Vantrel-Notes";
    const fs::path dir = recorder_data_dir();
    if (dir.empty()) return {};
    return dir / "notes";
}

std::string expand_home_path(std::string_view text) {
    const std::string_view t = util::trim_unicode(text);
    // With HOME=/home/u, "~/Notes" becomes "/home/u/Notes". Without HOME the trimmed text is
    // returned with its "~/" still in place.
    if (t.size() >= 2 && t.starts_with("~/")) {
        if (auto home = home_var()) return path_text(fs::path(*home) / fs::path(std::string(t.substr(2))));
    }
    return std::string(t);
}

RecorderPipelineConfig default_recorder_pipeline_config() {
    return RecorderPipelineConfig{path_text(default_notes_dir()), {}, {}};
}

Result<RecorderPipelineConfig> read_recorder_pipeline_config(const util::Json& value) {
    // Starts from an empty record, not from the defaults, so a blank export_dir stays blank here;
    // load and save each fill it in.
    return util::read_record_value(RecorderPipelineConfig{}, value, kRecorderPipelineConfigMembers);
}

std::optional<RecorderPipelineConfig> parse_recorder_pipeline_text(std::string_view text) {
    if (!util::is_valid_utf8(text)) return std::nullopt;
    auto value = util::parse_json_strict(text);
    if (!value) return std::nullopt;
    auto config = read_recorder_pipeline_config(*value);
    if (!config) return std::nullopt;
    return std::move(*config);
}

std::string recorder_pipeline_file_text(const RecorderPipelineConfig& config) {
    // With the replace handler, invalid UTF-8 in a member is written as U+FFFD; the library's
    // default handler would throw instead.
    return recorder_pipeline_config_json(config).dump(2, ' ', false, util::OrderedJson::error_handler_t::replace);
}

util::OrderedJson recorder_pipeline_config_json(const RecorderPipelineConfig& config) {
    return util::write_members<util::OrderedJson>(config, kRecorderPipelineConfigMembers);
}

RecorderPipelineConfig load_recorder_pipeline_config() {
    const fs::path file = recorder_pipeline_path();
    if (file.empty()) return default_recorder_pipeline_config();
    auto text = util::read_file_bounded(file, kRecorderPipelineFileMaxBytes);
    if (!text) return default_recorder_pipeline_config();
    auto config = parse_recorder_pipeline_text(*text);
    if (!config) return default_recorder_pipeline_config();
    // Only the folder is filled in, so a stored webhook survives a blank export_dir. A leading
    // "~/" is not expanded here.
    if (util::trim_unicode(config->export_dir).empty()) config->export_dir = path_text(default_notes_dir());
    return std::move(*config);
}

Result<RecorderPipelineConfig> save_recorder_pipeline_config(RecorderPipelineConfig config) {
    // Must come before the expansion below, which would only trim a blank folder to an empty text.
    if (util::trim_unicode(config.export_dir).empty()) config.export_dir = path_text(default_notes_dir());
    config.export_dir = expand_home_path(config.export_dir);
    config.webhook_url = std::string(util::trim_unicode(config.webhook_url));
    config.webhook_token = std::string(util::trim_unicode(config.webhook_token));

    const fs::path dir = recorder_data_dir();
    if (dir.empty()) {
        // The data folder is empty only when the private temporary folder failed, so that call is
        // repeated to get its error text. Should it succeed this time, there is no error to quote
        // and the fixed text stands in.
        auto tmp = util::private_temp_dir();
        return make_error("Failed creating config dir: " + (tmp ? std::string("no data folder") : tmp.error().text()));
    }
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("Failed creating config dir: " + made.error().text());
    // The folder has to exist by now. The write error keeps its code, so callers can still tell
    // the kinds of failure apart.
    if (auto written = util::write_data_file(dir / std::string(kRecorderPipelineFileName),
                                             recorder_pipeline_file_text(config), kRecorderPipelineFileRules);
        !written)
        return make_error(written.error().code(), "Failed saving pipeline config: " + written.error().text());
    return config;
}

}  // namespace vantrel::recorder_notes
