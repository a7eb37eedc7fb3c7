// The recorder's file list as a clock at a typed address may answer it: read
// strictly, and what was read writes and reads back the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "recorder_notes/recorder_files.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = recorder_notes::parse_recorder_files_response(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!read) return 0;
    const std::string written = util::dump_json(recorder_notes::recorder_files_response_json(*read));
    auto again = recorder_notes::parse_recorder_files_response(written);
    if (!again) __builtin_trap();
    if (util::dump_json(recorder_notes::recorder_files_response_json(*again)) != written) __builtin_trap();
    return 0;
}
