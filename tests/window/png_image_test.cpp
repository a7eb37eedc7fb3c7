/*
 * Round-trips a small RGBA image through encode_png and GdkPixbuf's own PNG decoder, so the
 * encoder is checked against an independent reader, then checks that malformed images are refused.
 */
#include "window/png_image.hpp"

#include <gtest/gtest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace vantrel::window {
namespace {

using platform::RgbaImage;

TEST(PngImage, KeepsEveryPixelAndItsAlpha) {
    RgbaImage image;
    image.width = 3;
    image.height = 2;
    // Pixels with low or zero alpha, such as 1, 2, 3, 4, would come back changed if colour were
    // premultiplied on the way.
    image.rgba = {255, 85, 0, 255,  9, 10, 12, 240,  0, 0, 0, 0,
                  16, 185, 129, 255, 244, 245, 247, 255, 1, 2, 3, 4};
    auto png = encode_png(image);
    ASSERT_TRUE(png) << png.error().text();
    ASSERT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr));
    ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(decoded), 3);
    ASSERT_EQ(gdk_pixbuf_get_height(decoded), 2);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded));
    // Decoded rows may be padded, so y steps by stride here but by 3 * 4 = 12 bytes in the source.
    int stride = gdk_pixbuf_get_rowstride(decoded);
    const guchar* px = gdk_pixbuf_read_pixels(decoded);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(px[y * stride + x * 4 + c], image.rgba[(y * 3 + x) * 4 + c]) << x << "," << y << "," << c;
    // The loader owns the pixbuf, so it is released only after the last pixel read.
    g_object_unref(loader);
}

TEST(PngImage, RefusesPixelsThatDoNotMatchTheSize) {
    RgbaImage image;
    image.width = 2;
    image.height = 2;
    // One byte short of 2 * 2 * 4 = 16.
    image.rgba.assign(15, 0);
    EXPECT_FALSE(encode_png(image));
    // Empty pixels do match 0 * 2 * 4 = 0 bytes, so this needs a refusal of zero width itself.
    image.width = 0;
    image.rgba.clear();
    EXPECT_FALSE(encode_png(image));
}

}  // namespace
}  // namespace vantrel::window
