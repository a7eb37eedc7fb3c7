#pragma once
// What the synthesis tests share: a private HOME and temporary folder, scoped
// environment variables, small executable scripts standing in for the
// helper, the synthesiser and the player.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"
#include "support/speech_fixtures.hpp"
#include "support/temp_home.hpp"
#include "support/eventually.hpp"

namespace vantrel::testing {

// HOME and TMPDIR inside one fresh folder, so the private temporary folder
// of this test holds only what this test made.
class SynthesisHome {
public:
    SynthesisHome() : tmp_("TMPDIR", (home_.path() / "tmp").string()) {
        std::filesystem::create_directories(home_.path() / "tmp");
    }
    const std::filesystem::path& path() const { return home_.path(); }
    std::filesystem::path tmp() const { return home_.path() / "tmp"; }
    // Names of the files in the private temporary folder.
    std::vector<std::string> temp_files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& dir : std::filesystem::directory_iterator(tmp(), ec))
            for (const auto& e : std::filesystem::directory_iterator(dir.path(), ec))
                names.push_back(e.path().filename().string());
        return names;
    }
    // Waits (up to a generous limit) until the temporary folder is empty.
    bool temp_empties() const {
        return eventually([&] { return temp_files().empty(); }, std::chrono::seconds(10));
    }

private:
    TempHome home_;
    ScopedEnv tmp_;
};

// An executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// A shell-quoted text.
inline std::string sh_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
    }
    return out + "'";
}

}  // namespace vantrel::testing
