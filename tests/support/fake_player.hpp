#pragma once
// The platform's audio player replaced by a script that records what it was
// asked to play: one log line per run with its arguments ("-v 0.370
// /abs/path"), and a copy of each file it was given (the application may
// remove its own once the player is done). A run can last a while, as a
// real playback does, so stopping it can be tested.
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio_player.hpp"
#include "platform/local_playback.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

class FakePlayer {
public:
    struct Options {
        // How long every run lasts (a real playback's length).
        std::chrono::milliseconds each{0};
        // Runs whose file name matches this shell pattern last 30 s (until stopped).
        std::string long_files;
        // Where its folder goes; empty: the system's temporary folder.
        std::filesystem::path base;
    };

    FakePlayer() : FakePlayer(Options{}) {}
    explicit FakePlayer(Options options)
        : dir_("fake-player", options.base.empty() ? std::filesystem::temp_directory_path() : options.base) {
        const std::string log = log_path().string();
        const std::string copies = (dir_ / "copy-").string();
        std::ostringstream body;
        body << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << log << "'\n"
             << "n=$(wc -l < '" << log << "')\n"
             << "cp \"$3\" '" << copies << "'$n.part && mv '" << copies << "'$n.part '" << copies << "'$n\n";
        if (!options.long_files.empty())
            body << "case \"$(basename \"$3\")\" in " << options.long_files << ") exec sleep 30;; esac\n";
        if (options.each.count() > 0) body << "exec sleep " << options.each.count() / 1000.0 << "\n";
        write_file(script(), body.str());
        ::chmod(script().c_str(), 0700);
        tools_.set({script().string(), "/nonexistent/paplay"});
    }
    ~FakePlayer() { platform::stop_local_playback(); }
    FakePlayer(const FakePlayer&) = delete;
    FakePlayer& operator=(const FakePlayer&) = delete;

    std::filesystem::path script() const { return dir_ / "fake-play"; }
    // A private folder for the test's own files.
    const std::filesystem::path& dir() const { return dir_.path(); }

    // The argument lines of the runs so far, in order.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        std::ifstream in(log_path());
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    bool ran() const { return std::filesystem::exists(log_path()); }
    // Waits (generously) until `n` runs have started.
    bool wait_for_plays(std::size_t n) const {
        return eventually([&] { return played().size() >= n; });
    }
    // The bytes of the n-th file played (0 first), once its copy is complete.
    std::optional<std::string> played_file(std::size_t n) const {
        const auto copy = dir_ / ("copy-" + std::to_string(n + 1));
        if (!eventually([&] { return std::filesystem::exists(copy); })) return std::nullopt;
        return read_file(copy);
    }

private:
    std::filesystem::path log_path() const { return dir_ / "played.log"; }

    TempDir dir_;
    ScopedTools<platform::AudioPlayerTools> tools_;
};

}  // namespace vantrel::testing
