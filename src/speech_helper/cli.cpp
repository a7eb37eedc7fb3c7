/*
 * Picks a sub-command from the first argument, runs it and gathers its output in a string, which
 * the entry function then writes to standard output. Keeping the run apart from the process's own
 * arguments and output lets it be called with any argument list and environment.
 */
#include "speech_helper/cli.hpp"

#include <unistd.h>

#include <cerrno>

#include "speech_helper/status_transcribe.hpp"
#include "speech_helper/synthesize.hpp"
#include "util/text.hpp"

namespace vantrel::speech_helper {

std::string_view usage_text() {
    return "pelk-speech \u2014 Vantrel Tabberly Native macOS Speech & TTS Helper\n"
           "\n"
           "Usage:\n"
           "  pelk-speech --help\n"
           "  pelk-speech status [locale=en-US|zh-CN|zh-TW]\n"
           "  pelk-speech transcribe <wav_or_aiff_path> [locale=en-US|zh-CN|zh-TW] [--on-device]\n"
           "  pelk-speech synthesize <text> <out_wav_path> [voice=auto|Meijia|Tingting|Samantha] [rate=185] "
           "[locale_hint=auto]\n"
           "  pelk-speech voices";
}

HelperRun run_pelk_speech(const std::vector<std::string>& args, const HelperEnvironment& env) {
    HelperRun run;
    // Settles the empty list first, so args[0] and begin() + 1 below are valid.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        run.out = std::string(usage_text()) + "\n";
        return run;
    }
    const std::string& command = args[0];
    const std::vector<std::string> rest(args.begin() + 1, args.end());
    if (command == "status") emit_json(run_status(rest), run.out);
    else if (command == "transcribe") emit_json(run_transcribe(rest, env), run.out);
    else if (command == "synthesize") emit_json(run_synthesize(rest), run.out);
    else if (command == "voices") emit_json(run_voices(), run.out);
    else {
        // `ok` keeps its default of false. This is the only branch that sets a non-zero exit code;
        // a sub-command's own failure is told in its JSON alone.
        SpeechJsonResult r;
        r.error = "unknown_command";
        r.detail = command;
        emit_json(r, run.out);
        run.exit_code = 1;
    }
    return run;
}

int pelk_speech_main(int argc, char** argv) {
    HelperEnvironment env;
    // argc may be 0 and argv[0] null, in which case the program path stays empty.
    if (argc > 0 && argv[0]) env.program_path = argv[0];
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(util::utf8_lossy(argv[i] ? argv[i] : ""));
    HelperRun run = run_pelk_speech(args, env);
    std::string_view out = run.out;
    // write may take only part of the data, so the view is advanced by what was accepted. An
    // interrupted call is repeated, and any other failure ends the loop.
    while (!out.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.remove_prefix(static_cast<std::size_t>(n));
    }
    return run.exit_code;
}

}  // namespace vantrel::speech_helper
