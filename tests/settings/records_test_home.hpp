#pragma once
// A throw-away HOME and file helpers for the record tests.
#include <filesystem>
#include <string>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::settings::testing {

using ScopedHome = ::vantrel::testing::TempHome;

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
