/*
 * Checks that a file's metadata carries its length in bytes and that a path with nothing behind it
 * gives an error.
 */
#include "util/path_metadata.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_home.hpp"

namespace vantrel::util {
namespace {

namespace fs = std::filesystem;

TEST(PathMetadata, GivesSizeOrError) {
    ::vantrel::testing::TempHome home;
    fs::path f = home.path() / "clip.adpcm";
    // The temporary stream closes at the end of this statement, so the five bytes are written out
    // before the length is asked for.
    std::ofstream(f) << "12345";
    auto meta = path_metadata(f);
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->len, 5u);
    EXPECT_FALSE(path_metadata(home.path() / "missing"));
}

}  // namespace
}  // namespace vantrel::util
