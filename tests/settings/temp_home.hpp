#pragma once
// A private HOME for one test: a fresh mkdtemp folder, removed afterwards, with
// the previous HOME restored.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel::settings::testing {

class TempHome {
public:
    TempHome() {
        if (const char* h = ::getenv("HOME")) saved_ = h;
        std::string pattern = (std::filesystem::temp_directory_path() / "settings-home-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        EXPECT_NE(made, nullptr);
        dir_ = pattern;
        ::setenv("HOME", dir_.c_str(), 1);
    }
    ~TempHome() {
        std::error_code ec;
        // Restore write access first in case a test locked a folder down.
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(dir_, ec);
        if (saved_) ::setenv("HOME", saved_->c_str(), 1);
        else ::unsetenv("HOME");
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::optional<std::string> saved_;
};

}  // namespace vantrel::settings::testing
