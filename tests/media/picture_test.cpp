// Task pictures: the format rule, the decoders' limits before any pixel
// buffer, the box thumbnail's sizes and the clock's RGB565 bytes.
#include "media/picture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/encoded_pictures.hpp"

namespace vantrel::media {
namespace {

using testing::solid_jpeg;
using testing::solid_png;

TEST(PictureFormat, SignatureFirstThenExtension) {
    // Both pictures start with a real signature, while the text bytes below have none and leave
    // the decision to the extension.
    const auto png = solid_png(2, 2, 1, 2, 3);
    const auto jpeg = solid_jpeg(8, 8, 1, 2, 3);
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    struct Case {
        const std::vector<std::uint8_t>* bytes;
        std::string ext;
        std::optional<PictureFormat> want;
    };
    // The first two cases pair a signature with the wrong extension, and the signature wins. The
    // text cases show that letter case and a missing dot make no difference, and that an unknown
    // or empty extension gives nullopt.
    const Case cases[] = {
        {&png, ".jpg", PictureFormat::png},  {&jpeg, ".png", PictureFormat::jpeg}, {&text, ".PNG", PictureFormat::png},
        {&text, "jpeg", PictureFormat::jpeg}, {&text, ".JfIf", PictureFormat::jpeg}, {&text, ".gif", std::nullopt},
        {&text, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(picture_format_of(*c.bytes, c.ext), c.want);
    }
}

TEST(PictureDecode, PngAndJpegWithTheirLimits) {
    auto png = decode_picture(solid_png(3, 2, 200, 100, 50), PictureFormat::png);
    ASSERT_TRUE(png) << png.error().text();
    EXPECT_EQ(png->width, 3u);
    EXPECT_EQ(png->height, 2u);
    // Rows follow each other without padding: 3 x 2 pixels at three bytes make 18.
    EXPECT_EQ(png->rgb, std::vector<std::uint8_t>({200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100, 50, 200, 100,
                                                   50, 200, 100, 50}));
    // Alpha is dropped, never blended into the colour.
    auto translucent = decode_picture(solid_png(1, 1, 8, 4, 8, 0), PictureFormat::png);
    ASSERT_TRUE(translucent);
    // Alpha is 0 here, so blending would have changed these values.
    EXPECT_EQ(translucent->rgb, std::vector<std::uint8_t>({8, 4, 8}));

    auto jpeg = decode_picture(solid_jpeg(16, 8, 255, 0, 0), PictureFormat::jpeg);
    ASSERT_TRUE(jpeg) << jpeg.error().text();
    EXPECT_EQ(jpeg->width, 16u);
    EXPECT_EQ(jpeg->height, 8u);
    // JPEG is lossy, so red is checked against a lower bound instead of exactly 255.
    EXPECT_GE(jpeg->rgb[0], 250);

    // Both sides of each side's limit, on both decoders.
    for (const auto format : {PictureFormat::png, PictureFormat::jpeg}) {
        const bool is_png = format == PictureFormat::png;
        // A side of 4096 must pass and 4097 must fail, each tried as width and as height, so a
        // check on one side alone would not get through.
        auto make = [&](std::uint32_t w, std::uint32_t h) { return is_png ? solid_png(w, h, 1, 1, 1) : solid_jpeg(w, h, 1, 1, 1); };
        EXPECT_TRUE(decode_picture(make(4096, 1), format));
        EXPECT_TRUE(decode_picture(make(1, 4096), format));
        auto wide = decode_picture(make(4097, 1), format);
        ASSERT_FALSE(wide);
        EXPECT_EQ(wide.error().text(), "picture too large: 4097x1");
        auto tall = decode_picture(make(1, 4097), format);
        ASSERT_FALSE(tall);
        EXPECT_EQ(tall.error().text(), "picture too large: 1x4097");
        // A memory bound below the pixels refuses before decoding.
        auto tight = decode_picture(make(64, 64), format, PictureLimits{4096, 4096, 64 * 64 * 3 - 1});
        // 64 x 64 pixels at three bytes take 12288 bytes and the limit is 12287, so a single
        // missing byte is enough to refuse although both sides are within bounds.
        ASSERT_FALSE(tight);
        EXPECT_EQ(tight.error().text(), "picture needs too much memory");
    }

    // A complete PNG signature with two bytes after it: the format looks right, but there is no
    // header chunk to read.
    const std::vector<std::uint8_t> junk = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0};
    EXPECT_FALSE(decode_picture(junk, PictureFormat::png));
    // A JPEG start marker and an APP0 segment that announces 16 bytes, where the data stops.
    const std::vector<std::uint8_t> cut_jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 16};
    EXPECT_FALSE(decode_picture(cut_jpeg, PictureFormat::jpeg));
    EXPECT_FALSE(decode_picture({}, PictureFormat::jpeg));
}

TEST(PictureThumbnail, FitsTheBoxKeepingProportions) {
    struct Case {
        std::uint32_t w, h, want_w, want_h;
    };
    // The longer side becomes 144 and the other follows in proportion, rounded down: 145x100 gives
    // 100 * 144 / 145 = 99.3, so 99. 1000x1 would give 0 and is raised to 1. Pictures smaller than
    // the box are enlarged.
    const Case cases[] = {{300, 150, 144, 72}, {10, 10, 144, 144}, {1000, 1, 144, 1}, {1, 1000, 1, 144},
                          {144, 144, 144, 144}, {4096, 4096, 144, 144}, {145, 100, 144, 99}, {1, 1, 144, 144}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        EXPECT_EQ(fit_within(c.w, c.h, 144), std::make_pair(c.want_w, c.want_h));
    }
}

TEST(PictureThumbnail, BoxMeansAndRgb565Bytes) {
    // 2x1 black and white to 1x1: the mean.
    RgbPicture two{2, 1, {0, 0, 0, 255, 255, 255}};
    // The mean is 127.5, and the expected 128 fixes the rounding of halves upwards.
    EXPECT_EQ(box_resize(two, 1, 1).rgb, std::vector<std::uint8_t>({128, 128, 128}));
    // 1x1 grown to 3x2 stays one colour.
    RgbPicture one{1, 1, {10, 20, 30}};
    const auto grown = box_resize(one, 3, 2);
    EXPECT_EQ(grown.rgb.size(), 18u);
    for (std::size_t i = 0; i < grown.rgb.size(); i += 3) EXPECT_EQ(grown.rgb[i + 2], 30);

    RgbPicture px{4, 1, {8, 4, 8, 255, 0, 0, 0, 255, 0, 255, 255, 255}};
    // Five bits of red, six of green and five of blue, high byte first. For {8, 4, 8} each channel
    // keeps a single low bit: 0x0800 | 0x0020 | 0x0001 = 0x0821, written as 08 21.
    EXPECT_EQ(rgb565_be_bytes(px), std::vector<std::uint8_t>({0x08, 0x21, 0xF8, 0x00, 0x07, 0xE0, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace vantrel::media
