// The timed backups kept before a rewrite that replaces what it can't merge.
#include "cli_hooks/config_files.hpp"

#include <gtest/gtest.h>

#include "agent_home.hpp"

namespace vantrel::cli_hooks {
namespace {

TEST(BackupBeforeReplacing, TakesTheNextFreeOfSixteenNamesElseNamesTheLastItTried) {
    constexpr std::int64_t kNow = 1700000000000;
    const struct {
        int taken;  // timed names from kNow on that exist already
        std::optional<std::int64_t> written;  // the name this run takes; none: it fails
    } cases[] = {{0, kNow}, {1, kNow + 1}, {15, kNow + 15}, {16, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.taken);
        AgentHome home;
        home.write("settings.json", R"({"hooks": "mine"})");
        // The user's first backup from an earlier run.
        home.write("settings.json.bak-vantrel", "{}");
        const std::string base = (home.path() / "settings.json.bak-vantrel").string() + "-";
        for (int i = 0; i < c.taken; ++i) testing::write_file(base + std::to_string(kNow + i), "older");
        auto file = read_config_text(home.path() / "settings.json");
        ASSERT_TRUE(file) << file.error().text();

        auto made = backup_before_replacing(*file, kNow);
        if (c.written) {
            ASSERT_TRUE(made) << made.error().text();
            const std::string path = base + std::to_string(*c.written);
            EXPECT_EQ(*made, std::optional<fs::path>(path));
            EXPECT_EQ(testing::read_file(path), R"({"hooks": "mine"})");
        } else {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error().text(),
                      "Failed to create backup " + base + std::to_string(kNow + 15) + ": File exists");
        }
        // The names that were taken stay as they were, and nothing else is left.
        const auto files = files_below(home.path());
        for (int i = 0; i < c.taken; ++i)
            EXPECT_EQ(files.at("settings.json.bak-vantrel-" + std::to_string(kNow + i)), "older");
        EXPECT_EQ(files.size(), 2u + static_cast<std::size_t>(c.taken) + (c.written ? 1u : 0u));
    }
}

}  // namespace
}  // namespace vantrel::cli_hooks
