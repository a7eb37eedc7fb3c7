#include "settings/paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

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
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* v = ::getenv(name)) saved_ = v;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~EnvOverride() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(Paths, HomeDirFallbacks) {
    struct Case {
        std::optional<std::string> home, userprofile, tmpdir;
        std::string expected_data_dir;
    };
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

TEST(Paths, PathMetadataGivesSizeOrError) {
    testing::TempHome home;
    fs::path f = home.path() / "clip.adpcm";
    std::ofstream(f) << "12345";
    auto meta = path_metadata(f);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->len, 5u);
    EXPECT_FALSE(path_metadata(home.path() / "missing"));
}

TEST(Paths, TrimToMaxBytes) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const Case cases[] = {
        {"  h\xC3\xA9llo  ", 2, "h"},
        {"  h\xC3\xA9llo  ", 3, "h\xC3\xA9"},
        {"  h\xC3\xA9llo  ", 24, "h\xC3\xA9llo"},
        {"   ", 5, ""},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 2, ""},          // first character alone is 3 bytes
        {"\xE4\xBD\xA0\xE5\xA5\xBD", 5, "\xE4\xBD\xA0"},
        {"\xF0\x9F\x8C\x9F" "ab", 4, "\xF0\x9F\x8C\x9F"},  // a 4-byte character exactly fits
        {"\xE3\x80\x80name\xE3\x80\x80", 4, "name"},   // ideographic spaces are trimmed
        {"abcdef", 0, ""},
        {"abcdef", 6, "abcdef"},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_to_max_bytes(c.text, c.limit), c.expected) << c.text << "/" << c.limit;
}

TEST(Paths, JsonI64Field) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {R"({"n": 42})", 42},
        {R"({"n": -7})", -7},
        {R"({"n": 42.5})", 43},
        {R"({"n": -42.5})", -43},
        {R"({"n": 0.4999})", 0},
        {R"({"n": "42"})", std::nullopt},
        {R"({"m": 42})", std::nullopt},
        {R"([42])", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"n": true})", std::nullopt},
        {R"({"n": 9223372036854775807})", INT64_MAX},
        {R"({"n": 9223372036854775808})", INT64_MAX},  // clamped, never wrapped negative
        {R"({"n": 18446744073709551615})", INT64_MAX},
        {R"({"n": -9223372036854775808})", INT64_MIN},
        {R"({"n": 1e300})", INT64_MAX},
        {R"({"n": -1e300})", INT64_MIN},
    };
    for (const auto& c : cases) {
        auto v = util::parse_json_strict(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(json_i64_field(*v, "n"), c.expected) << c.json;
    }
}

TEST(Paths, JsonTextField) {
    struct Case {
        const char* json;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"n": 7})", "7"},       {R"({"n": -3})", "-3"},     {R"({"n": 2.5})", "2.5"},
        {R"({"n": "abc"})", "abc"}, {R"({"n": true})", std::nullopt}, {R"({"n": null})", std::nullopt},
        {R"({"n": [1]})", std::nullopt}, {R"({"n": {}})", std::nullopt}, {R"({"m": 1})", std::nullopt},
        {R"("n")", std::nullopt},
    };
    for (const auto& c : cases) {
        auto v = util::parse_json_strict(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(json_text_field(*v, "n"), c.expected) << c.json;
    }
}

// A private tree for the companion script search.
class CompanionScript : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "companion-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = fs::canonical(pattern);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    fs::path place_script(const fs::path& folder, const char* suffix = "tabberly-cli/bin/tabberly.mjs") {
        fs::path script = folder / suffix;
        fs::create_directories(script.parent_path());
        std::ofstream(script) << "// companion\n";
        ::chmod(script.c_str(), 0644);
        return script;
    }
    // An executable path `depth` folders below the root.
    fs::path exe_below(int depth) {
        fs::path p = root_;
        for (int i = 1; i <= depth; ++i) p /= "d" + std::to_string(i);
        fs::create_directories(p);
        return p / "app";
    }
    fs::path root_;
};

TEST_F(CompanionScript, NothingFoundWithoutACompanionFolder) {
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe_below(3)), std::nullopt);
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(CompanionScript, FoundThroughTheParentWalk) {
    fs::path exe = exe_below(4);                    // root/d1/d2/d3/d4/app
    fs::path script = place_script(root_ / "d1" / "d2");  // level 3 of the walk
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), script.string());
}

TEST_F(CompanionScript, WalkStopsAfterEightLevels) {
    place_script(root_);
    // The executable itself is level 0; the root as level 7 is still searched.
    EXPECT_TRUE(find_companion_cli_script_from(std::nullopt, exe_below(6)).has_value());
    // As level 8 it is past the walk.
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe_below(7)), std::nullopt);
}

TEST_F(CompanionScript, CandidateOrderPrefersTheBuildTreeAndLongerSuffixes) {
    fs::path exe = exe_below(2);
    place_script(root_ / "d1", "tabberly-cli/bin/tabberly.mjs");
    fs::path tools = place_script(root_ / "d1", "tools/tabberly-cli/bin/tabberly.mjs");
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), tools.string());

    fs::path base = root_ / "src" / "app";
    fs::create_directories(base);
    fs::path from_base = place_script(root_, "tools/tabberly-cli/bin/tabberly.mjs");  // base/../../tools/...
    EXPECT_EQ(find_companion_cli_script_from(base, exe), from_base.string());
}

TEST_F(CompanionScript, ResultIsCanonical) {
    fs::path real = root_ / "real";
    fs::path script = place_script(real);
    fs::create_directory_symlink(real, root_ / "d1");
    fs::create_directories(root_ / "d1" / "x");
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, root_ / "d1" / "x" / "app"), script.string());
}

TEST_F(CompanionScript, RefusedWhenAFolderAboveIsGroupWritable) {
    fs::path exe = exe_below(3);
    place_script(root_ / "d1");
    ASSERT_TRUE(find_companion_cli_script_from(std::nullopt, exe).has_value());

    ::chmod((root_ / "d1").c_str(), 0775);
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), std::nullopt);
    ::chmod((root_ / "d1").c_str(), 0755);

    ::chmod((root_ / "d1" / "tabberly-cli" / "bin" / "tabberly.mjs").c_str(), 0666);
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), std::nullopt);
}

TEST_F(CompanionScript, RefusedWhenOwnedBySomeoneElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
    fs::path exe = exe_below(3);
    fs::path script = place_script(root_ / "d1");
    ASSERT_EQ(::chown(script.c_str(), 65534, 65534), 0);
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), std::nullopt);
}

}  // namespace
}  // namespace vantrel::settings
