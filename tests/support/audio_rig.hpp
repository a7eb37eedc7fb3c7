#pragma once
// What the audio command tests share: a stand-in for the speech helper that
// writes a real WAV and logs its arguments (the player that records what it
// was asked to play is support/fake_player.hpp).
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "media/wav.hpp"
#include "speech/tts_helper.hpp"
#include "support/eventually.hpp"
#include "support/fake_player.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "util/fs.hpp"

namespace vantrel::testing {

inline std::vector<std::int16_t> test_tone(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>((i % 40 < 20) ? 6000 : -6000);
    return out;
}

// A private folder below the application's own temporary folder.
inline std::filesystem::path private_temp_base() {
    auto base = util::private_temp_dir();
    if (!base) throw std::runtime_error(base.error().text());
    return *base;
}

inline void make_executable(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
}

// pelk-speech as the application finds it through its environment variable:
// copies a 0.3 s WAV to the output path, answers the voice it was given and
// appends its arguments (one a line, then "--") to a log.
class SpeechHelperStandIn {
public:
    SpeechHelperStandIn() : env_(speech::kSpeechHelperEnv, (folder_ / "pelk-speech").string()) {
        const auto wav = media::write_wav_pcm16(16000, test_tone(4800));
        write_file(folder_.path() / "speech.wav", std::string(wav.begin(), wav.end()));
        make_executable(folder_.path() / "pelk-speech",
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().string() + "'; done\n"
                        "echo -- >> '" + log().string() + "'\n"
                        "cp '" + (folder_.path() / "speech.wav").string() + "' \"$3\"\n"
                        "printf '{\"ok\":true,\"voice\":\"%s\"}\\n' \"$4\"\n");
    }
    // The argument lists of the runs so far (after the program name).
    std::vector<std::vector<std::string>> runs() const {
        std::vector<std::vector<std::string>> out(1);
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) {
            if (line == "--") out.emplace_back();
            else out.back().push_back(line);
        }
        out.pop_back();
        return out;
    }

private:
    std::filesystem::path log() const { return folder_.path() / "helper.log"; }
    TempDir folder_{"audiotest", private_temp_base()};
    ScopedEnv env_;
};

}  // namespace vantrel::testing
