/*
 * Turns PNG or JPEG bytes into packed RGB, scales the result and converts it to RGB565. The format
 * found from signature or extension selects one of two library decoders, and both check the
 * header's size against the limits before they size the pixel buffer. Whichever runs, the outcome
 * is rows of width * 3 bytes without padding, and the scaler and the RGB565 conversion compute
 * their offsets from that layout. Library failures come back as errors carrying the library's own
 * message.
 */
#include "media/picture.hpp"

#include <csetjmp>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <string>

#include <jpeglib.h>
#include <png.h>

namespace vantrel::media {

namespace {

constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint8_t kJpegSignature[] = {0xFF, 0xD8, 0xFF};

// The size test comes first, so a head shorter than the signature is no match and is not read past
// its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

Error too_large(std::uint32_t w, std::uint32_t h) {
    return Error("picture too large: " + std::to_string(w) + "x" + std::to_string(h));
}

// The header's size against the limits, before anything is allocated.
Status check_size(std::uint64_t w, std::uint64_t h, std::size_t channels, const PictureLimits& limits) {
    if (w == 0 || h == 0) return make_error("bad picture: empty");
    if (w > limits.max_width || h > limits.max_height)
        return too_large(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    // The limit itself is allowed: 4096 x 4096 in RGBA takes 67108864 bytes, exactly the default
    // 64 MiB.
    if (w * h * channels > limits.max_memory) return make_error("picture needs too much memory");
    return {};
}

Result<RgbPicture> decode_png(std::span<const std::uint8_t> bytes, const PictureLimits& limits) {
    png_image image;
    // libpng expects a zeroed structure with the version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return make_error(std::string("bad picture: ") + image.message);
    // RGBA so that alpha is never blended into the colours; dropped below.
    image.format = PNG_FORMAT_RGBA;
    // Four channels, because the buffer holds RGBA until the alpha is squeezed out.
    if (auto ok = check_size(image.width, image.height, 4, limits); !ok) {
        // png_image_finish_read releases the reader's state itself; leaving before it means
        // freeing here.
        png_image_free(&image);
        return std::move(ok).error();
    }
    RgbPicture out{image.width, image.height, {}};
    out.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr))
        return make_error(std::string("bad picture: ") + image.message);
    const std::size_t n = static_cast<std::size_t>(out.width) * out.height;
    // Packing forwards in place works because the write position never passes the read position:
    // pixel 1 moves from bytes 4..6 to 3..5, while pixel 2 still waits at byte 8.
    for (std::size_t i = 0; i < n; ++i) {
        out.rgb[i * 3] = out.rgb[i * 4];
        out.rgb[i * 3 + 1] = out.rgb[i * 4 + 1];
        out.rgb[i * 3 + 2] = out.rgb[i * 4 + 2];
    }
    // Shrunk in place: a second buffer would add 48 MiB at 4096 x 4096.
    out.rgb.resize(n * 3);
    return out;
}

// `mgr` has to stay the first member: jpeg_fail casts libjpeg's pointer to it back to the whole
// structure.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler not return, and its default one ends the process. The text is
// formatted before the jump, while the details of the error are still in `cinfo`.
void jpeg_fail(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

enum class JpegOutcome { ok, failed, too_large, too_much_memory };

// Only plain C data lives in this frame: the long jump skips no destructor.
// `out` belongs to the caller.
JpegOutcome decode_jpeg_into(const std::uint8_t* data, std::size_t size, const PictureLimits& limits,
                             RgbPicture* out, char* message) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    err.message[0] = '\0';
    // Returns 0 when set and 1 when jpeg_fail jumps back. It must be armed before the first
    // libjpeg call that can fail, as the jump needs a live target.
    if (setjmp(err.jump)) {
        std::memcpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::failed;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.max_memory);
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.image_width == 0 || cinfo.image_height == 0 || cinfo.image_width > limits.max_width ||
        cinfo.image_height > limits.max_height) {
        // The refused size travels back in `out`, so that decode_jpeg can name it in the error.
        out->width = cinfo.image_width;
        out->height = cinfo.image_height;
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::too_large;
    }
    if (static_cast<std::uint64_t>(cinfo.image_width) * cinfo.image_height * 3 > limits.max_memory) {
        jpeg_destroy_decompress(&cinfo);
        return JpegOutcome::too_much_memory;
    }
    // Has to be set between reading the header and starting. A grayscale file would otherwise give
    // one byte per pixel, while the buffer and the row offsets count three.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out->width = cinfo.output_width;
    out->height = cinfo.output_height;
    out->rgb.resize(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_height * 3);
    // jpeg_read_scanlines advances output_scanline, which ends the loop; each row is decoded
    // straight into its place in the picture.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->rgb.data() + static_cast<std::size_t>(cinfo.output_scanline) * cinfo.output_width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return JpegOutcome::ok;
}

Result<RgbPicture> decode_jpeg(std::span<const std::uint8_t> bytes, const PictureLimits& limits) {
    RgbPicture out;
    char message[JMSG_LENGTH_MAX] = {};
    switch (decode_jpeg_into(bytes.data(), bytes.size(), limits, &out, message)) {
        case JpegOutcome::ok: return out;
        case JpegOutcome::too_large:
            // A zero side shares the too_large outcome and is told apart here, giving the same
            // text as for PNG.
            if (out.width == 0 || out.height == 0) return make_error("bad picture: empty");
            return too_large(out.width, out.height);
        case JpegOutcome::too_much_memory: return make_error("picture needs too much memory");
        case JpegOutcome::failed: break;
    }
    return make_error(std::string("bad picture: ") + message);
}

}  // namespace

std::optional<PictureFormat> picture_format_of(std::span<const std::uint8_t> head, std::string_view extension) {
    // Signatures win over the name, so a JPEG saved as "photo.png" is still decoded as JPEG.
    if (starts_with(head, kPngSignature)) return PictureFormat::png;
    if (starts_with(head, kJpegSignature)) return PictureFormat::jpeg;
    if (extension.starts_with('.')) extension.remove_prefix(1);
    std::string ext(extension);
    // Lowers ASCII letters only, independent of the locale.
    for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext == "png") return PictureFormat::png;
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return PictureFormat::jpeg;
    return std::nullopt;
}

Result<RgbPicture> decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                                  const PictureLimits& limits) {
    return format == PictureFormat::png ? decode_png(bytes, limits) : decode_jpeg(bytes, limits);
}

std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box) {
    if (width == 0 || height == 0) return {0, 0};
    // The tighter side sets the scale: 4000 x 3000 in a box of 320 gives 0.08 and so 320 x 240.
    // For 4000 x 5 the height comes to 0.4, rounds to 0 and is raised to 1.
    const double s = std::min(double(box) / width, double(box) / height);
    auto side = [&](std::uint32_t v) {
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * s)));
    };
    return {side(width), side(height)};
}

RgbPicture box_resize(const RgbPicture& p, std::uint32_t width, std::uint32_t height) {
    RgbPicture out{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    // An empty source gives a black picture of the requested size.
    if (p.width == 0 || p.height == 0) return out;
    // Source span of output index i of n over a source of m: [i*m/n, ceil((i+1)*m/n)), never empty.
    auto span_of = [](std::uint64_t i, std::uint64_t n, std::uint64_t m) {
        // Shrinking 5 inputs to 2 gives the spans [0, 3) and [2, 5): input 2 straddles the border
        // and counts fully in both. Growing 2 to 4 gives spans of one input, each used twice.
        const std::uint64_t lo = i * m / n;
        std::uint64_t hi = ((i + 1) * m + n - 1) / n;
        if (hi <= lo) hi = lo + 1;
        return std::pair(lo, std::min(hi, m));
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        const auto [y0, y1] = span_of(y, height, p.height);
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto [x0, x1] = span_of(x, width, p.width);
            std::uint64_t sum[3] = {0, 0, 0};
            for (std::uint64_t sy = y0; sy < y1; ++sy) {
                const std::uint8_t* row = p.rgb.data() + (sy * p.width + x0) * 3;
                for (std::uint64_t sx = x0; sx < x1; ++sx, row += 3) {
                    sum[0] += row[0];
                    sum[1] += row[1];
                    sum[2] += row[2];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* dst = out.rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            // Adding half the count rounds to nearest: a sum of 7 over 2 pixels gives 4. The mean
            // cannot exceed 255, so the cast loses nothing.
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

std::vector<std::uint8_t> rgb565_be_bytes(const RgbPicture& p) {
    const std::size_t n = static_cast<std::size_t>(p.width) * p.height;
    std::vector<std::uint8_t> out(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t* px = p.rgb.data() + i * 3;
        // The low bits are cut, not rounded: (255, 128, 0) becomes 31, 32, 0, packed as 0xFC00 and
        // stored as FC 00.
        const std::uint16_t v = static_cast<std::uint16_t>(((px[0] >> 3) << 11) | ((px[1] >> 2) << 5) | (px[2] >> 3));
        out[i * 2] = static_cast<std::uint8_t>(v >> 8);
        out[i * 2 + 1] = static_cast<std::uint8_t>(v & 0xFF);
    }
    return out;
}

}  // namespace vantrel::media
