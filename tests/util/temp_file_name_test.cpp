// Names of temporary audio files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "util/temp_file_name.hpp"

namespace ac = vantrel::util;

TEST(TempFileName, UniqueNamesInThePrivateFolder) {
    auto first = ac::unique_temp_file_name("pelk_play", "wav");
    ASSERT_TRUE(first) << first.error().text();
    // "pelk_play_<nanoseconds>_<counter>.wav"
    const std::string name = first->filename().string();
    ASSERT_TRUE(name.starts_with("pelk_play_") && name.ends_with(".wav")) << name;
    // The prefix "pelk_play_" is 10 characters and ".wav" is 4, so taking 14 off the length leaves
    // just the two numbers and the underscore between them.
    const std::string middle = name.substr(10, name.size() - 14);
    const auto sep = middle.find('_');
    ASSERT_NE(sep, std::string::npos) << name;
    EXPECT_GT(sep, 0u);
    EXPECT_LT(sep + 1, middle.size());
    EXPECT_EQ(middle.find_first_not_of("0123456789_"), std::string::npos) << name;
    // No second underscore may follow, so together with the digit check the middle is exactly two
    // non-empty numbers.
    EXPECT_EQ(middle.find('_', sep + 1), std::string::npos) << name;

    struct stat st {};
    // lstat does not follow links, so a symbolic link standing in for the folder would fail the
    // directory check.
    ASSERT_EQ(::lstat(first->parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Many threads at once still never share a name.
    std::vector<std::vector<std::string>> per_thread(4);
    // Each thread appends only to its own vector, and the outer one is sized beforehand, so no
    // lock is needed.
    std::vector<std::thread> threads;
    for (auto& out : per_thread)
        threads.emplace_back([&out] {
            for (int i = 0; i < 200; ++i) out.push_back(ac::unique_temp_file_name("pelk_cloud_in", "wav")->string());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    // The set drops repeats: 4 threads of 200 names give 800 only if no two are equal.
    for (const auto& v : per_thread) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), 800u);
}

TEST(TempFileName, RefusesNamesThatLeaveTheFolder) {
    // The first two prefixes lack "pelk_"; the others carry a slash in the prefix or in the
    // extension.
    const std::pair<const char*, const char*> bad[] = {
        {"play", "wav"}, {"", "wav"}, {"pelk_/../x", "wav"}, {"pelk_a", "wav/../../x"}, {"../pelk_", "wav"}};
    for (const auto& [prefix, ext] : bad) EXPECT_FALSE(ac::unique_temp_file_name(prefix, ext)) << prefix << " " << ext;
}
