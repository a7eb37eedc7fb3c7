/*
 * Checks program_in_app_bundle, which judges from a program's path whether it sits in a bundle
 * whose Info.plist has the speech recognition usage key. Three folders with the same inner layout
 * are built in a temporary home, and just the one with both the .app ending and the key may pass.
 */
#include "platform/app_bundle.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::platform {
namespace {

TEST(AppBundle, ProgramInsideABundle) {
    testing::TempHome home;
    const std::string key = "<key>NSSpeechRecognitionUsageDescription</key><string>why</string>";
    auto app = home.path() / "Vantrel Tabberly.app";
    testing::write_file(app / "Contents" / "MacOS" / "pelk-speech", "");
    testing::write_file(app / "Contents" / "Info.plist", "<plist><dict>" + key + "</dict></plist>");
    auto plain = home.path() / "Plain.app";
    testing::write_file(plain / "Contents" / "MacOS" / "pelk-speech", "");
    testing::write_file(plain / "Contents" / "Info.plist", "<plist><dict></dict></plist>");
    // The key is present but the folder name has no .app ending, so the key alone must not be
    // enough.
    auto notapp = home.path() / "Folder";
    testing::write_file(notapp / "Contents" / "MacOS" / "pelk-speech", "");
    testing::write_file(notapp / "Contents" / "Info.plist", key);
    // The link lies outside the bundle, so its own parent folders lead to no Info.plist.
    std::filesystem::create_symlink(app / "Contents" / "MacOS" / "pelk-speech", home.path() / "link");

    EXPECT_TRUE(program_in_app_bundle(app / "Contents" / "MacOS" / "pelk-speech"));
    EXPECT_TRUE(program_in_app_bundle(home.path() / "link"));  // links resolved
    EXPECT_FALSE(program_in_app_bundle(plain / "Contents" / "MacOS" / "pelk-speech"));
    EXPECT_FALSE(program_in_app_bundle(notapp / "Contents" / "MacOS" / "pelk-speech"));
    EXPECT_FALSE(program_in_app_bundle(home.path() / "missing"));
    EXPECT_FALSE(program_in_app_bundle(""));
    // A test program is not launched from a bundle.
    EXPECT_FALSE(is_launched_app_bundle());
}

}  // namespace
}  // namespace vantrel::platform
