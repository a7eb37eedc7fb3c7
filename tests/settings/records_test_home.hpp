#pragma once
// A throw-away HOME for tests that write the data directory.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/files.hpp"

namespace vantrel::settings::testing {

class ScopedHome {
public:
    ScopedHome() {
        if (const char* old = ::getenv("HOME")) old_ = old;
        std::string tmpl = (std::filesystem::temp_directory_path() / "records-home-XXXXXX").string();
        char* made = ::mkdtemp(tmpl.data());
        dir_ = made ? std::filesystem::path(made) : std::filesystem::path();
        ::setenv("HOME", dir_.c_str(), 1);
    }
    ~ScopedHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        else ::unsetenv("HOME");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path data_dir() const { return dir_ / ".vantrel"; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> old_;
};

using ::vantrel::testing::read_file;

using ::vantrel::testing::write_file;

// Files in `dir` whose names begin with `prefix`.
inline int count_files_with_prefix(const std::filesystem::path& dir, const std::string& prefix) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

}  // namespace vantrel::settings::testing
