#pragma once
// What the file system says about one path.
#include <cstdint>
#include <filesystem>

#include "util/result.hpp"

namespace vantrel::util {

struct PathMetadata {
    std::uint64_t len = 0;  // size in bytes
};

// Metadata of the file (links followed); the system's text when it cannot be
// read.
Result<PathMetadata> path_metadata(const std::filesystem::path& path);

}  // namespace vantrel::util
