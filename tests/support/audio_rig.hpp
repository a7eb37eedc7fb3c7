#pragma once
// What the audio command tests share: a stand-in for the speech helper that
// writes a real WAV and logs its arguments, and a player that records what
// it was asked to play.
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "media/wav.hpp"
#include "platform/audio_player.hpp"
#include "speech/tts_helper.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "util/fs.hpp"

namespace vantrel::testing {

inline std::vector<std::int16_t> test_tone(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    for (std::size_t i = 0; i < samples; ++i) out[i] = static_cast<std::int16_t>((i % 40 < 20) ? 6000 : -6000);
    return out;
}

// A private folder of its own, removed at the end.
class ScratchDir {
public:
    ScratchDir() {
        auto base = util::private_temp_dir();
        if (!base) throw std::runtime_error(base.error().text());
        std::string s = (*base / "audiotest-XXXXXX").string();
        if (!::mkdtemp(s.data())) throw std::runtime_error("mkdtemp failed for " + s);
        root_ = s;
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

inline void make_executable(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
}

// pelk-speech as the application finds it through its environment variable:
// copies a 0.3 s WAV to the output path, answers the voice it was given and
// appends its arguments (one a line, then "--") to a log.
class SpeechHelperStandIn {
public:
    SpeechHelperStandIn() : env_(speech::kSpeechHelperEnv, (folder_.root() / "pelk-speech").string()) {
        const auto wav = media::write_wav_pcm16(16000, test_tone(4800));
        write_file(folder_.root() / "speech.wav", std::string(wav.begin(), wav.end()));
        make_executable(folder_.root() / "pelk-speech",
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log().string() + "'; done\n"
                        "echo -- >> '" + log().string() + "'\n"
                        "cp '" + (folder_.root() / "speech.wav").string() + "' \"$3\"\n"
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
    std::filesystem::path log() const { return folder_.root() / "helper.log"; }
    ScratchDir folder_;
    ScopedEnv env_;
};

// The platform player replaced by a script that logs its arguments, one
// line per run ("-v 0.370 /abs/path"), and keeps a copy of each file it was
// given (the application may remove its own once the player is done).
class RecordingPlayer {
public:
    RecordingPlayer() {
        const std::string log = (folder_.root() / "played.log").string();
        const std::string copies = (folder_.root() / "copy-").string();
        make_executable(folder_.root() / "fake-play",
                        "printf '%s\\n' \"$*\" >> '" + log + "'\n"
                        "n=$(wc -l < '" + log + "')\n"
                        "cp \"$3\" '" + copies + "'$n.part && mv '" + copies + "'$n.part '" + copies + "'$n\n");
        platform::set_audio_player_tools({(folder_.root() / "fake-play").string(), "/nonexistent/paplay"});
    }
    ~RecordingPlayer() { platform::set_audio_player_tools({}); }
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        std::ifstream in(folder_.root() / "played.log");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The bytes of the n-th file played (0 first), once its copy is complete.
    std::optional<std::string> played_file(std::size_t n) const {
        const auto copy = folder_.root() / ("copy-" + std::to_string(n + 1));
        if (!wait([&] { return std::filesystem::exists(copy); })) return std::nullopt;
        return read_file(copy);
    }
    // Waits (generously) until `done` holds.
    static bool wait(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < give_up) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    ScratchDir folder_;
};

}  // namespace vantrel::testing
