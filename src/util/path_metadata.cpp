/*
 * Makes one stat call per query, so the length is a snapshot that later writes can outdate.
 */
#include "util/path_metadata.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "util/fs.hpp"

namespace vantrel::util {

Result<PathMetadata> path_metadata(const std::filesystem::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return make_error(errno_text(errno));
    return PathMetadata{static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace vantrel::util
