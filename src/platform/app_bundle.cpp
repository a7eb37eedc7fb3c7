/*
 * Judges a program by its resolved path and the raw text of its bundle's Info.plist; a path that
 * does not resolve or a plist that cannot be read gives false.
 */
#include "platform/app_bundle.hpp"

#include <unistd.h>

#include <string>

#include "platform/env.hpp"
#include "util/fs.hpp"

namespace vantrel::platform {

bool program_in_app_bundle(const std::filesystem::path& program) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(program, ec);
    if (ec) return false;
    // <X>.app/Contents/MacOS/<program>: drop the program and its folder.
    const auto contents = resolved.parent_path().parent_path();
    // Only the .app extension is compared, not the names of the two folders below it.
    if (contents.parent_path().extension() != ".app") return false;
    auto plist = util::read_file_bounded(contents / "Info.plist", 1 << 20);
    if (!plist) return false;
    return plist->find(std::string("<key>") + kSpeechUsageDescriptionKey + "</key>") != std::string::npos;
}

bool is_launched_app_bundle() {
    if (::getppid() != 1) return false;
    auto self = current_executable();
    return self && program_in_app_bundle(*self);
}

}  // namespace vantrel::platform
