/*
 * Encodes a raw RGBA pixel buffer as PNG bytes in memory, refusing a buffer whose length is not
 * exactly four bytes per pixel.
 */
#include "window/png_image.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <limits>

namespace vantrel::window {

Result<std::string> encode_png(const platform::RgbaImage& image) {
    constexpr std::uint32_t kMaxSide = 16384;
    // A 2x2 image needs exactly 2 * 2 * 4 = 16 bytes. The side limit keeps the row length passed
    // on below, at most 16384 * 4 = 65536, well inside an int.
    if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide ||
        image.rgba.size() != std::size_t{image.width} * image.height * 4)
        return make_error("the image's pixels do not match its size");
    // The pixbuf borrows the pixels for the length of this call only.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(image.width), static_cast<int>(image.height),
                                                 static_cast<int>(image.width * 4), nullptr, nullptr);
    if (!pixbuf) return make_error("could not hold the image");
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    gboolean ok = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::string message = error ? error->message : "could not encode the image";
        if (error) g_error_free(error);
        return make_error(std::move(message));
    }
    // PNG data contains zero bytes, so the string is built from the length; the copy must come
    // before g_free(), which this function owes for the encoder's buffer.
    std::string png(buffer, size);
    g_free(buffer);
    return png;
}

}  // namespace vantrel::window
