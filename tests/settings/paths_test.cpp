/*
 * Checks where the data directory lies and which cache files are looked for in it. The directory
 * follows environment variables, so the tests change those for a scope and put them back
 * afterwards. The clip sizes are read from real files below a temporary home.
 */
#include "settings/paths.hpp"

#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "settings/temp_home.hpp"

namespace vantrel::settings {
namespace {

namespace fs = std::filesystem;

// Sets or unsets a variable for the scope and restores it afterwards.
class EnvOverride {
public:
    // The old value is copied into a string before the change, since setenv may invalidate the
    // pointer that getenv returned.
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = ::getenv(name)) saved_ = v;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    // A variable that was unset before is unset again, not left as an empty string.
    ~EnvOverride() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Borrowed, not copied: the name must outlive this object, which the string literals used
    // below do.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(Paths, HomeDirFallbacks) {
    struct Case {
        std::optional<std::string> home, userprofile, tmpdir;
        std::string expected_data_dir;
    };
    // HOME comes first, then USERPROFILE, then TMPDIR, then /tmp. An empty HOME still counts as
    // set, so the last row gives the relative path ".vantrel" and not bob's folder.
    const Case cases[] = {
        {"/Users/alice", "/c/users/bob", "/var/tmp", "/Users/alice/.vantrel"},
        {std::nullopt, "/c/users/bob", "/var/tmp", "/c/users/bob/.vantrel"},
        {std::nullopt, std::nullopt, "/var/tmp", "/var/tmp/.vantrel"},
        {std::nullopt, std::nullopt, std::nullopt, "/tmp/.vantrel"},
        {"", "/c/users/bob", std::nullopt, ".vantrel"},
    };
    for (const auto& c : cases) {
        EnvOverride home("HOME", c.home), profile("USERPROFILE", c.userprofile), tmp("TMPDIR", c.tmpdir);
        EXPECT_EQ(app_data_dir(), fs::path(c.expected_data_dir)) << c.expected_data_dir;
    }
}

TEST(Paths, CachePathsLiveInTheDataDirectory) {
    EnvOverride home("HOME", std::string("/home/u"));
    EXPECT_EQ(signature_sound_cache_path(), fs::path("/home/u/.vantrel/signature_sound_latest.adpcm"));
    EXPECT_EQ(poetic_voice_cache_path(), fs::path("/home/u/.vantrel/poetic_voice_latest.adpcm"));
}

TEST(Paths, ClipCacheSizes) {
    testing::TempHome home;
    // A missing file gives nullopt, while the empty file written below gives 0, so callers can
    // tell the two apart.
    EXPECT_EQ(clip_cache_sizes().signature, std::nullopt);
    EXPECT_EQ(clip_cache_sizes().voice, std::nullopt);
    fs::create_directories(app_data_dir());
    // The unnamed stream closes at the end of the statement, so the bytes are in the file before
    // its size is asked for.
    std::ofstream(signature_sound_cache_path()) << "12345";
    std::ofstream(poetic_voice_cache_path()) << "";
    EXPECT_EQ(clip_cache_sizes().signature, 5u);
    EXPECT_EQ(clip_cache_sizes().voice, 0u);
}

}  // namespace
}  // namespace vantrel::settings
