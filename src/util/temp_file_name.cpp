#include "util/temp_file_name.hpp"

#include <atomic>
#include <cstdint>
#include <string>

#include "util/fs.hpp"
#include "util/time.hpp"

namespace vantrel::util {
namespace {

std::atomic<std::uint64_t> g_temp_counter{0};

bool safe_name_part(std::string_view part) {
    return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos &&
           part != "." && part != "..";
}

}  // namespace

Result<std::filesystem::path> unique_temp_file_name(std::string_view prefix, std::string_view extension) {
    if (!prefix.starts_with("pelk_") || !safe_name_part(prefix) || !safe_name_part(extension))
        return make_error("invalid temporary file name part");
    VANTREL_TRY(auto dir, util::private_temp_dir());
    const std::uint64_t count = g_temp_counter.fetch_add(1, std::memory_order_relaxed);
    std::string name(prefix);
    name += '_';
    name += std::to_string(util::unix_nanos());
    name += '_';
    name += std::to_string(count);
    name += '.';
    name += extension;
    return dir / name;
}

}  // namespace vantrel::util
