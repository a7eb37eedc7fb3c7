/*
 * Checks the search for the companion script, which starts from an optional base folder and an
 * optional executable path. The fixture makes a temporary tree, and its helpers put scripts and
 * executable paths into it, so a test decides which candidates exist. The tests cover how far the
 * upward walk goes, which candidate wins, the canonical form of the result, and refusal because of
 * file mode or owner.
 */
#include "settings/companion_script.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel::settings {
namespace {

namespace fs = std::filesystem;

// A private tree for the companion script search.
class CompanionScript : public ::testing::Test {
protected:
    // Results are canonical, so the root must be too. Where the temporary folder lies behind a
    // symlink, as on macOS, the string comparisons would fail without this.
    void SetUp() override { root_ = fs::canonical(folder_.path()); }
    fs::path place_script(const fs::path& folder, const char* suffix = "tabberly-cli/bin/tabberly.mjs") {
        fs::path script = folder / suffix;
        fs::create_directories(script.parent_path());
        // The unnamed stream closes at the end of this statement, so the text is written before
        // the mode is set. The explicit 0644 keeps the umask from deciding who may write the
        // script.
        std::ofstream(script) << "// companion\n";
        ::chmod(script.c_str(), 0644);
        return script;
    }
    // An executable path `depth` folders below the root.
    fs::path exe_below(int depth) {
        // Depth 2 gives root/d1/d2/app. The folders are made, but `app` itself is not created.
        fs::path p = root_;
        for (int i = 1; i <= depth; ++i) p /= "d" + std::to_string(i);
        fs::create_directories(p);
        return p / "app";
    }
    ::vantrel::testing::TempDir folder_{"companion"};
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
    // Both scripts lie under d1, at the same level of the walk, so the suffix alone decides
    // between them.
    place_script(root_ / "d1", "tabberly-cli/bin/tabberly.mjs");
    fs::path tools = place_script(root_ / "d1", "tools/tabberly-cli/bin/tabberly.mjs");
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), tools.string());

    fs::path base = root_ / "src" / "app";
    fs::create_directories(base);
    fs::path from_base = place_script(root_, "tools/tabberly-cli/bin/tabberly.mjs");  // base/../../tools/...
    // The base folder is searched before the walk: the script under d1 still exists but no longer
    // wins.
    EXPECT_EQ(find_companion_cli_script_from(base, exe), from_base.string());
}

TEST_F(CompanionScript, ResultIsCanonical) {
    fs::path real = root_ / "real";
    fs::path script = place_script(real);
    fs::create_directory_symlink(real, root_ / "d1");
    fs::create_directories(root_ / "d1" / "x");
    // The walk meets the script through the link d1, yet the result names it under `real`.
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, root_ / "d1" / "x" / "app"), script.string());
}

TEST_F(CompanionScript, RefusedWhenAFolderAboveIsGroupWritable) {
    fs::path exe = exe_below(3);
    place_script(root_ / "d1");
    // Shows that the script is found before a mode changes, so a later nullopt comes from that
    // change.
    ASSERT_TRUE(find_companion_cli_script_from(std::nullopt, exe).has_value());

    ::chmod((root_ / "d1").c_str(), 0775);
    EXPECT_EQ(find_companion_cli_script_from(std::nullopt, exe), std::nullopt);
    ::chmod((root_ / "d1").c_str(), 0755);

    ::chmod((root_ / "d1" / "tabberly-cli" / "bin" / "tabberly.mjs").c_str(), 0666);
    // The folder has its old mode again, so the script's own 0666 is what refuses it here.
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
