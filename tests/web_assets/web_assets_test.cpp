/*
 * Checks the embedded web assets through their public functions: the path table, the stored and
 * decompressed sizes, the content types, and lookups that return a decompressed body. The tests
 * share no state and can run in any order. Several expected paths carry a hash in the file name,
 * so a rebuilt page with new names needs the literals here changed too. The later tests look
 * inside the returned bodies, matching text in the page and stylesheet and reading header fields
 * of the sound clips.
 */
#include "web_assets/web_assets.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vantrel::web_assets {
namespace {

// Each byte goes through unsigned char first, since a plain char may be signed and a byte such as
// 0x8C would otherwise widen with its high bits set. The caller must ensure that at + 3 is inside
// the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

TEST(WebAssets, TableHoldsTheFivePathsInOrder) {
    const std::string_view expected[] = {
        "/assets/index-CvUAnDRa.js", "/index.html", "/assets/index-DTZwFL8M.css",
        "/assets/arcade-victory-BwoZE4ov.wav", "/assets/rock-launch-WcLN6ugb.wav",
    };
    auto paths = asset_paths();
    // The size is asserted first, so the loop below can't index past the end of expected.
    ASSERT_EQ(paths.size(), std::size(expected));
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(paths[i], expected[i]);
    EXPECT_LT(stored_bytes(), decompressed_bytes());
}

// What the program may carry of its page, compressed, with every page built:
// the pages still to come are built within it.
constexpr std::size_t kStoredBudgetBytes = 267'559;

TEST(WebAssets, TheFiveFilesStayWithinTheStoredBudget) {
    const std::size_t stored = stored_bytes();
    // An empty table would meet the budget trivially, so zero stored bytes must fail here.
    EXPECT_GT(stored, 0u);
    EXPECT_LE(stored, kStoredBudgetBytes) << "the embedded page stores " << stored << " bytes, over its budget of "
                                          << kStoredBudgetBytes;
}

TEST(WebAssets, ContentTypeFollowsTheExtension) {
    struct Case {
        std::string_view path;
        std::string_view type;
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-CvUAnDRa.js", "text/javascript; charset=utf-8"},
        {"/assets/index-DTZwFL8M.css", "text/css; charset=utf-8"},
        {"/assets/arcade-victory-BwoZE4ov.wav", "audio/wav"},
        {"/favicon.ico", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(content_type_for(c.path), c.type) << c.path;
        // A type is given even for a path that has no asset: /favicon.ico takes the fallback type,
        // and this inner check is skipped for it.
        if (auto asset = find_asset(c.path)) {
            EXPECT_EQ(asset->content_type, c.type) << c.path;
        }
    }
}

TEST(WebAssets, LookupIsExactAndCaseSensitive) {
    for (std::string_view path : {"", "/", "index.html", "/INDEX.HTML", "/index.html?x=1", "/index.html/", "/assets/",
                                  "/assets/index-cvuandra.js", "//index.html", "/favicon.ico"})
        EXPECT_FALSE(find_asset(path).has_value()) << path;
    EXPECT_TRUE(find_asset("/index.html").has_value());
}

TEST(WebAssets, IndexLoadsScriptAndStyleByTheirPaths) {
    auto page = find_asset("/index.html");
    ASSERT_TRUE(page);
    const auto& html = page->body;
    EXPECT_NE(html.find("<html lang=\"en\">"), std::string::npos);
    EXPECT_NE(html.find("<title>Vantrel Hub v3.0.4</title>"), std::string::npos);
    EXPECT_NE(html.find("src=\"/assets/index-CvUAnDRa.js\""), std::string::npos);
    EXPECT_NE(html.find("href=\"/assets/index-DTZwFL8M.css\""), std::string::npos);
    EXPECT_NE(html.find("<div id=\"root\"></div>"), std::string::npos);
    EXPECT_NE(html.find("default-src 'self'"), std::string::npos);
    EXPECT_NE(html.find("vantrel_theme_mode"), std::string::npos);

    auto css = find_asset("/assets/index-DTZwFL8M.css");
    ASSERT_TRUE(css);
    for (std::string_view part : {"data-vtl-mode", "--vtl-signal", "#ea4c00", "#ff5500"})
        EXPECT_NE(css->body.find(part), std::string::npos) << part;
}

TEST(WebAssets, EveryLookupDecompressesAFreshCopy) {
    auto a = find_asset("/assets/index-CvUAnDRa.js");
    auto b = find_asset("/assets/index-CvUAnDRa.js");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->body, b->body);
    // Both results are still alive here, so equal addresses could only mean a shared buffer.
    EXPECT_NE(a->body.data(), b->body.data());
    EXPECT_GT(a->body.size(), 1000u);
}

TEST(WebAssets, SampleClipsAreBareSixteenKilohertzMonoWav) {
    struct Case {
        std::string_view path;
        std::uint32_t data_bytes;
    };
    for (const Case& c : {Case{"/assets/arcade-victory-BwoZE4ov.wav", 35840}, Case{"/assets/rock-launch-WcLN6ugb.wav", 54720}}) {
        auto asset = find_asset(c.path);
        ASSERT_TRUE(asset) << c.path;
        const auto& w = asset->body;
        // 44 is the header length with no extra chunks, so 35840 data bytes make a body of 35884.
        // Asserting it first keeps the fixed offsets below in range.
        ASSERT_EQ(w.size(), 44u + c.data_bytes) << c.path;
        EXPECT_EQ(w.substr(0, 4), "RIFF");
        // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
        EXPECT_EQ(le32(w, 4), 36u + c.data_bytes);
        EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
        EXPECT_EQ(le32(w, 16), 16u);
        EXPECT_EQ(le16(w, 20), 1u);       // PCM
        EXPECT_EQ(le16(w, 22), 1u);       // mono
        EXPECT_EQ(le32(w, 24), 16000u);
        // Bytes per second: 16000 samples of 2 bytes on one channel.
        EXPECT_EQ(le32(w, 28), 32000u);
        EXPECT_EQ(le16(w, 32), 2u);
        EXPECT_EQ(le16(w, 34), 16u);
        EXPECT_EQ(w.substr(36, 4), "data");
        EXPECT_EQ(le32(w, 40), c.data_bytes);
    }
}

}  // namespace
}  // namespace vantrel::web_assets
