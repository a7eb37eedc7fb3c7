/*
 * Points HOME at a fresh temporary directory for as long as the object lives, then puts the
 * earlier value back and deletes the directory with all it holds.
 */
#pragma once
// A temporary HOME for one test, so nothing touches the real home.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::testing {

class TempHome {
public:
    TempHome() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-home-XXXXXX").string();
        char* dir = ::mkdtemp(tmpl.data());
        path_ = dir ? dir : "";
        if (const char* old = ::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        // Failures land in ec, so a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path data_dir() const { return path_ / ".vantrel"; }

private:
    std::filesystem::path path_;
    std::optional<std::string> old_;
};

}  // namespace vantrel::testing
