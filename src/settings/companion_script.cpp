/*
 * Finds the command-line script by listing possible paths and returning the first that exists and
 * passes the path check. Paths relative to the build directory come before those found by walking
 * up from the executable, so a source tree wins over an installed copy.
 */
#include "settings/companion_script.hpp"

#include <system_error>

#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {

namespace {

constexpr const char* kBaseRelativeCandidates[] = {
    "../../projects/orb-4-clock-esp32/tools/tabberly-cli/bin/tabberly.mjs",
    "../projects/orb-4-clock-esp32/tools/tabberly-cli/bin/tabberly.mjs",
    "../../tools/tabberly-cli/bin/tabberly.mjs",
    "../tools/tabberly-cli/bin/tabberly.mjs",
};

constexpr const char* kWalkSuffixes[] = {
    "projects/orb-4-clock-esp32/tools/tabberly-cli/bin/tabberly.mjs",
    "tools/tabberly-cli/bin/tabberly.mjs",
    "tabberly-cli/bin/tabberly.mjs",
};

constexpr int kWalkLevels = 8;

std::string path_text_lossy(const fs::path& p) { return util::utf8_lossy(p.native()); }

}  // namespace

// Only joins paths and never touches the disk; the order of the result is the order of preference.
std::vector<fs::path> companion_cli_candidates(const std::optional<fs::path>& build_base_dir,
                                               const std::optional<fs::path>& executable) {
    std::vector<fs::path> out;
    if (build_base_dir)
        for (const char* rel : kBaseRelativeCandidates) out.push_back(*build_base_dir / rel);
    if (executable) {
        fs::path level = *executable;
        // The executable's own path counts as the first level. For "/a/b/app" the levels are that
        // path, "/a/b", "/a" and "/", giving 12 candidates.
        for (int i = 0; i < kWalkLevels; ++i) {
            for (const char* suffix : kWalkSuffixes) out.push_back(level / suffix);
            fs::path parent = level.parent_path();
            // The root is its own parent and a bare relative name has an empty one; both end the
            // walk early.
            if (parent == level || parent.empty()) break;
            level = parent;
        }
    }
    return out;
}

std::optional<std::string> find_companion_cli_script_from(const std::optional<fs::path>& build_base_dir,
                                                          const std::optional<fs::path>& executable) {
    // The winner is run by the coding agents' hooks, so a script that someone
    // else could have planted or changed is passed over.
    for (const auto& candidate : companion_cli_candidates(build_base_dir, executable)) {
        std::error_code ec;
        if (!fs::exists(candidate, ec) || ec) continue;
        if (!util::is_trusted_script_path(candidate)) continue;
        fs::path canonical = fs::canonical(candidate, ec);
        // If resolving the path fails, the candidate is returned as it was built.
        return path_text_lossy(ec ? candidate : canonical);
    }
    return std::nullopt;
}

std::optional<std::string> find_companion_cli_script() {
#ifdef VANTREL_SOURCE_DIR
    std::optional<fs::path> base = fs::path(VANTREL_SOURCE_DIR);
#else
    // Without the build macro, only the walk from the executable supplies candidates.
    std::optional<fs::path> base;
#endif
    return find_companion_cli_script_from(base, platform::current_executable());
}

}  // namespace vantrel::settings
