#pragma once
// Speech test material: pocketsphinx-testdata's "go forward ten meters"
// recording wrapped as a WAV, a fake espeak-ng, and pelk-speech run as its own
// process.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "media/wav.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"

namespace vantrel::testing {

// 16 kHz mono 16-bit little-endian samples, 2.79 s.
inline const std::filesystem::path kGoForwardRaw = "/usr/share/pocketsphinx/test/data/goforward.raw";
inline constexpr const char* kGoForwardText = "go forward ten meters";

inline std::vector<std::int16_t> goforward_samples() {
    const std::string raw = read_file(kGoForwardRaw);
    std::vector<std::int16_t> samples(raw.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                               (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
    return samples;
}

inline void write_wav(const std::filesystem::path& path, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    auto bytes = media::write_wav_pcm16(rate, samples);
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

// The recording as "<dir>/goforward.wav".
inline std::filesystem::path goforward_wav(const std::filesystem::path& dir) {
    auto path = dir / "goforward.wav";
    write_wav(path, 16000, goforward_samples());
    return path;
}

// The program beside the test or benchmark binaries of the same build.
inline std::filesystem::path pelk_speech_binary() {
    if (auto dir = platform::env_var("VANTREL_TEST_BINARY_DIR")) return std::filesystem::path(*dir) / "src/pelk-speech";
    auto self = platform::current_executable();
    return self ? self->parent_path().parent_path() / "src/pelk-speech" : std::filesystem::path("pelk-speech");
}

inline platform::ProcessOutput run_pelk_speech_process(std::vector<std::string> args,
                                                      std::vector<std::pair<std::string, std::string>> env = {},
                                                      std::vector<std::string> unset = {}) {
    platform::ProcessSpec spec;
    spec.argv = {pelk_speech_binary().string()};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.env_set = std::move(env);
    spec.env_unset = std::move(unset);
    spec.timeout = std::chrono::seconds(120);
    auto r = platform::run_process(spec);
    return r ? *r : platform::ProcessOutput{};
}

// A stand-in espeak-ng written as a script into `dir`. `--voices` prints
// `listing` (or fails with `voices_error` on standard error, status 3);
// `--version` names "<dir>/espeak-ng-data" as its data folder. A
// speech run appends its arguments, one per line and then "--end--", to
// "<dir>/espeak.log"; it fails (status 1, "Error: unknown voice" on standard
// error) when the voice after -v is `reject_voice`, otherwise copies
// `wav_to_write` to the path after -w.
struct FakeEspeak {
    std::filesystem::path script;
    std::filesystem::path log;

    static FakeEspeak create(const std::filesystem::path& dir, const std::string& listing,
                             const std::string& voices_error, const std::string& reject_voice,
                             const std::filesystem::path& wav_to_write) {
        FakeEspeak f{dir / "fake-espeak", dir / "espeak.log"};
        write_file(dir / "listing.txt", listing);
        std::string s = "#!/bin/sh\n";
        // --version names a data folder of its own; --version and --voices
        // calls are counted in "<dir>/espeak-calls.log".
        std::filesystem::create_directories(dir / "espeak-ng-data");
        s += "case \"$1\" in --version|--voices) echo \"$1\" >> '" + (dir / "espeak-calls.log").string() + "' ;; esac\n";
        s += "if [ \"$1\" = \"--version\" ]; then\n";
        s += "  echo 'eSpeak NG text-to-speech: 1.51  Data at: " + (dir / "espeak-ng-data").string() + "'; exit 0\nfi\n";
        s += "if [ \"$1\" = \"--voices\" ]; then\n";
        if (!voices_error.empty()) s += "  echo '" + voices_error + "' >&2; exit 3\n";
        s += "  cat '" + (dir / "listing.txt").string() + "'; exit 0\nfi\n";
        s += "log='" + f.log.string() + "'\nprev=''; voice=''; out=''\n";
        s += "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; "
             "[ \"$prev\" = -v ] && voice=$a; [ \"$prev\" = -w ] && out=$a; prev=$a; done\n";
        s += "echo '--end--' >> \"$log\"\n";
        s += "if [ \"$voice\" = '" + reject_voice + "' ]; then echo 'Error: unknown voice' >&2; exit 1; fi\n";
        s += "cp '" + wav_to_write.string() + "' \"$out\"\n";
        write_file(f.script, s);
        ::chmod(f.script.c_str(), 0700);
        return f;
    }

    // How often each of --version and --voices ran, as "--version" and
    // "--voices" lines in order.
    std::string calls() const {
        auto path = log.parent_path() / "espeak-calls.log";
        return std::filesystem::exists(path) ? read_file(path) : std::string();
    }
    std::filesystem::path data_folder() const { return log.parent_path() / "espeak-ng-data"; }

    // The argument lists of the speech runs so far.
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out(1);
        std::string text = read_file(log);
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line == "--end--") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }
};

}  // namespace vantrel::testing
