#pragma once
// A home folder with coding agents' files in it, for the installer tests.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_hooks/installer.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::cli_hooks {

namespace fs = std::filesystem;

inline const std::vector<std::string> kAllAgents = {"claude", "codex", "antigravity"};

// The search for the companion script that finds nothing, so a test does not
// depend on what this machine holds.
inline std::optional<std::string> no_script() { return std::nullopt; }

struct AgentHome {
    testing::TempDir dir{"vantrel-agents"};
    const fs::path& path() const { return dir.path(); }

    Result<ConfigureReply> install(const std::vector<std::string>& targets = kAllAgents,
                                   std::string_view clock_url = "192.168.1.20:8080", std::string_view cli_bin_path = "",
                                   bool use_npx = true, std::string_view language = "en",
                                   const CompanionScriptSearch& search = no_script) const {
        return install_ai_cli_integrations(path(), clock_url, targets, cli_bin_path, use_npx, language, search);
    }

    std::string read(const fs::path& rel) const { return testing::read_file(path() / rel); }
    void write(const fs::path& rel, std::string_view text) const { testing::write_file(path() / rel, text); }
    bool has(const fs::path& rel) const {
        struct stat st{};
        return ::lstat((path() / rel).c_str(), &st) == 0;
    }
};

inline bool is_backup_name(const fs::path& p) { return p.filename().string().ends_with(".bak-vantrel"); }

// Every regular file below `root`, by its path relative to it, with its bytes;
// links are not followed.
inline std::map<std::string, std::string> files_below(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(root, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        out[fs::relative(it->path(), root).generic_string()] = testing::read_file(it->path());
    }
    return out;
}

inline mode_t mode_of(const fs::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

inline std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(p.string());
    return out;
}

}  // namespace vantrel::cli_hooks
