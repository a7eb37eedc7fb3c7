/*
 * Produces complete picture files as byte vectors, with no disk access. The PNG path fills an RGBA
 * buffer and hands it to libpng's simplified API, which reports failure by exception here; the
 * JPEG path feeds libjpeg one RGB row again and again, as the rows are all alike.
 */
#pragma once
// PNG and JPEG files made in memory for the picture tests: a solid colour
// or any RGBA pixels, written by libpng's and libjpeg's own encoders.
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace vantrel::testing {

// RGBA pixels, row by row.
inline std::vector<std::uint8_t> png_rgba(std::uint32_t width, std::uint32_t height,
                                          const std::vector<std::uint8_t>& rgba) {
    // `rgba` must hold width * height * 4 bytes; its size is not checked.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer, this call only computes the encoded size; the second call writes that many
    // bytes. Row stride 0 means tightly packed rows.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("png size");
    std::vector<std::uint8_t> out(size);
    if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr))
        throw std::runtime_error("png write");
    out.resize(size);
    return out;
}

inline std::vector<std::uint8_t> solid_png(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                           std::uint8_t b, std::uint8_t a = 255) {
    // Widening before multiplying keeps the product out of 32-bit arithmetic; 2 x 3 pixels take 24
    // bytes.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = a;
    }
    return png_rgba(width, height, rgba);
}

// A baseline JPEG of one colour at quality 95.
inline std::vector<std::uint8_t> solid_jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                                            std::uint8_t b) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    // The error manager must be in place before the compressor is created, as creation can already
    // report errors.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Starting from a null buffer, libjpeg allocates the output itself; pointer and size are final
    // only after jpeg_finish_compress.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Defaults depend on the input colour space set above, and would overwrite a quality chosen
    // earlier.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
    for (std::size_t i = 0; i < row.size(); i += 3) {
        row[i] = r;
        row[i + 1] = g;
        row[i + 2] = b;
    }
    // Writing a row advances next_scanline, which ends the loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<std::uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    // Destroying the compressor leaves the output buffer to the caller, so it is freed here, after
    // the copy.
    std::free(buffer);
    return out;
}

}  // namespace vantrel::testing
