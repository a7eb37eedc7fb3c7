#pragma once
// Still pictures from files the user's tools left (PNG, JPEG): the format
// by signature (the name's extension only when the bytes say nothing), a
// decoder that refuses oversized pictures from the header before any pixel
// buffer exists, a box-filter thumbnail and the clock's RGB565 pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::media {

enum class PictureFormat { png, jpeg };

struct PictureLimits {
    std::uint32_t max_width = 4096;
    std::uint32_t max_height = 4096;
    std::size_t max_memory = 64u << 20;  // the decoder's pixel buffers
};

// 8-bit RGB, row by row from the top left.
struct RgbPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// The format the first bytes announce; else the extension's ("png", "jpg",
// "jpeg", "jpe", "jfif", any letter case; with or without the dot); else none.
std::optional<PictureFormat> picture_format_of(std::span<const std::uint8_t> head, std::string_view extension);

// Decodes to RGB; an alpha channel is dropped, not blended. Errors:
// "picture too large: WxH", "picture needs too much memory", "bad picture:
// <decoder's text>".
Result<RgbPicture> decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                                  const PictureLimits& limits = {});

// The size that fits within box x box keeping the proportions, each side
// rounded to the nearest integer and at least 1 (small pictures grow).
std::pair<std::uint32_t, std::uint32_t> fit_within(std::uint32_t width, std::uint32_t height, std::uint32_t box);

// Each output pixel the mean of the source pixels its area covers.
RgbPicture box_resize(const RgbPicture& picture, std::uint32_t width, std::uint32_t height);

// RGB565, two bytes per pixel, high byte first.
std::vector<std::uint8_t> rgb565_be_bytes(const RgbPicture& picture);

}  // namespace vantrel::media
