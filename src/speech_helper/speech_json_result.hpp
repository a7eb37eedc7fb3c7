#pragma once
// The one result record of every pelk-speech sub-command and its output line.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::speech_helper {

// Members in output order; every one but `ok` is left out when absent.
struct SpeechJsonResult {
    bool ok = false;
    std::optional<std::string> text;
    std::optional<std::string> locale;
    std::optional<bool> on_device;
    std::optional<std::string> path;
    std::optional<std::string> voice;
    std::optional<std::int64_t> bytes;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> hint;
    std::optional<std::string> detail;
    std::optional<std::vector<std::string>> voices;
};

// The compact JSON text of the result (the fixed json_encode_failed object
// when it cannot be written).
std::string speech_json_result_text(const SpeechJsonResult& result);

// Appends the result's text and a line feed to `out` (the program's standard
// output).
void emit_json(const SpeechJsonResult& result, std::string& out);

}  // namespace vantrel::speech_helper
