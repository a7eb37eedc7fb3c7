#include "settings/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>

#include "platform/env.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::settings {

fs::path home_dir() {
    if (auto home = platform::env_var("HOME")) return fs::path(*home);
    if (auto profile = platform::env_var("USERPROFILE")) return fs::path(*profile);
    if (auto tmp = platform::env_var("TMPDIR")) return fs::path(*tmp);
    return fs::path("/tmp");
}

fs::path app_data_dir() { return home_dir() / ".vantrel"; }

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

std::optional<std::int64_t> json_i64_field(const util::Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        // Clamped rather than wrapped: a huge positive value must not turn negative.
        return u > static_cast<std::uint64_t>(kMax) ? kMax : static_cast<std::int64_t>(u);
    }
    if (it->is_number_float()) {
        double d = std::round(it->get<double>());  // halves away from zero
        if (std::isnan(d)) return std::nullopt;
        if (d >= 9223372036854775808.0) return kMax;
        if (d <= -9223372036854775808.0) return kMin;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::optional<std::string> json_text_field(const util::Json& value, std::string_view key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number()) return it->dump();
    return std::nullopt;
}

fs::path recordings_dir() { return app_data_dir() / "recordings"; }
fs::path minutes_dir() { return app_data_dir() / "minutes"; }

fs::path signature_sound_cache_path() { return app_data_dir() / "signature_sound_latest.adpcm"; }

fs::path poetic_voice_cache_path() { return app_data_dir() / "poetic_voice_latest.adpcm"; }

Result<PathMetadata> path_metadata(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return make_error(util::errno_text(errno));
    return PathMetadata{static_cast<std::uint64_t>(st.st_size)};
}

std::string trim_to_max_bytes(std::string_view text, std::size_t max_bytes) {
    std::string_view t = util::trim_unicode(text);
    if (t.size() <= max_bytes) return std::string(t);
    std::size_t cut = max_bytes;
    // Step back to a character boundary: never split a multi-byte character.
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;
    return std::string(t.substr(0, cut));
}

}  // namespace vantrel::settings
