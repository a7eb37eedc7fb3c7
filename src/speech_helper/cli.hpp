#pragma once
// pelk-speech's command line: one sub-command per run, one JSON line out.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::speech_helper {

// What a run takes from its process, so tests can give their own.
struct HelperEnvironment {
    std::string program_path;  // the program's own path, as started
    std::function<std::optional<std::string>(const char*)> env;  // environment variables; empty: the process's
    std::chrono::milliseconds auth_wait{8000};  // longest wait for a permission answer
};

struct HelperRun {
    int exit_code = 0;
    std::string out;  // everything for standard output
};

// The eight usage lines joined by line feeds (no final line feed).
std::string_view usage_text();

// Runs one command line (the arguments after the program name).
HelperRun run_pelk_speech(const std::vector<std::string>& args, const HelperEnvironment& env);

// The program's entry: arguments read as UTF-8 (invalid sequences replaced),
// the result written to standard output; gives the exit status.
int pelk_speech_main(int argc, char** argv);

}  // namespace vantrel::speech_helper
