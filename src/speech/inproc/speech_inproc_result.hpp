#pragma once
// The result of every in-process speech call and its JSON text.
#include <optional>
#include <string>

namespace vantrel::speech::inproc {

// Members in JSON order; every one but `ok` is left out when absent.
struct SpeechInprocResult {
    bool ok = false;
    std::optional<std::string> text;
    std::optional<std::string> locale;
    std::optional<bool> on_device;
    std::optional<std::string> status;
    std::optional<std::string> error;
    std::optional<std::string> detail;
};

// Compact JSON without a line feed; the fixed json_encode_failed object when
// it cannot be written.
std::string speech_inproc_result_text(const SpeechInprocResult& result);

}  // namespace vantrel::speech::inproc
