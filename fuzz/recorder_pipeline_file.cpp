// recorder_pipeline.json as it may be found on disk: any text is the record
// or nothing (never a crash), and the file text written for a record reads
// back as the same record.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/pipeline_config.hpp"
#include "util/text.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto config = recorder_notes::parse_recorder_pipeline_text(text);
    if (!config) return 0;
    const std::string written = recorder_notes::recorder_pipeline_file_text(*config);
    if (written.ends_with('\n') || !util::is_valid_utf8(written)) __builtin_trap();
    if (recorder_notes::parse_recorder_pipeline_text(written) != config) __builtin_trap();
    (void)recorder_notes::expand_home_path(config->export_dir);
    return 0;
}
