#pragma once
// A private HOME for one test: a fresh mkdtemp folder, removed afterwards,
// with the previous HOME (or its absence) restored. Nothing touches the real
// home.
#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

class TempHome {
public:
    TempHome() : home_("vantrel-home"), env_("HOME", home_.path().string()) {}
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return home_.path(); }
    std::filesystem::path data_dir() const { return home_.path() / ".vantrel"; }

private:
    TempDir home_;
    ScopedEnv env_;  // after the folder: HOME is back before the folder goes
};

}  // namespace vantrel::testing
