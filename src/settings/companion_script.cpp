#include "settings/companion_script.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

#include "platform/env.hpp"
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

bool trusted_owner(const struct stat& st) { return st.st_uid == ::getuid() || st.st_uid == 0; }

bool trusted_mode(const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// Every existing prefix of an absolute, lexically normal path (lstat: links are
// judged by their owner, since their own mode means nothing).
bool trusted_chain_as_written(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        prefix /= part;
        struct stat st{};
        if (::lstat(prefix.c_str(), &st) != 0) return false;
        if (!trusted_owner(st)) return false;
        if (!S_ISLNK(st.st_mode) && !trusted_mode(st)) return false;
    }
    return true;
}

bool trusted_chain_resolved(const fs::path& canonical) {
    struct stat st{};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (fs::path p = canonical;; p = p.parent_path()) {
        if (::stat(p.c_str(), &st) != 0) return false;
        if (!trusted_owner(st) || !trusted_mode(st)) return false;
        if (p == p.parent_path()) break;
    }
    return true;
}

std::string path_text_lossy(const fs::path& p) { return util::utf8_lossy(p.native()); }

}  // namespace

bool is_trusted_script_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return false;
    absolute = absolute.lexically_normal();
    fs::path canonical = fs::canonical(absolute, ec);
    if (ec) return false;
    return trusted_chain_resolved(canonical) && trusted_chain_as_written(absolute);
}

std::vector<fs::path> companion_cli_candidates(const std::optional<fs::path>& build_base_dir,
                                               const std::optional<fs::path>& executable) {
    std::vector<fs::path> out;
    if (build_base_dir)
        for (const char* rel : kBaseRelativeCandidates) out.push_back(*build_base_dir / rel);
    if (executable) {
        fs::path level = *executable;
        for (int i = 0; i < kWalkLevels; ++i) {
            for (const char* suffix : kWalkSuffixes) out.push_back(level / suffix);
            fs::path parent = level.parent_path();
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
        if (!is_trusted_script_path(candidate)) continue;
        fs::path canonical = fs::canonical(candidate, ec);
        return path_text_lossy(ec ? candidate : canonical);
    }
    return std::nullopt;
}

std::optional<std::string> find_companion_cli_script() {
#ifdef VANTREL_SOURCE_DIR
    std::optional<fs::path> base = fs::path(VANTREL_SOURCE_DIR);
#else
    std::optional<fs::path> base;
#endif
    return find_companion_cli_script_from(base, platform::current_executable());
}

}  // namespace vantrel::settings
