/*
 * Turns the clock model's 16-bit pixels into a 24-bit BMP held in a string, and separately wraps
 * run-length data in the marker lines of a screen dump. The data for those lines is split and
 * encoded as it comes, without a look at its content.
 */
#include "sim/screen_sim.hpp"

#include "sim/sim_codec.hpp"

namespace vantrel::sim {
namespace {

void put_le16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8 & 0xff));
}
void put_le32(std::string& s, std::uint32_t v) {
    put_le16(s, v & 0xffff);
    put_le16(s, v >> 16);
}

}  // namespace

std::string sim_screen_bmp(const ClockModel& m, bool top_down) {
    const std::uint32_t w = m.screen_width, h = m.screen_height;
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 and gets 16.
    const std::uint32_t stride = (w * 3 + 3) / 4 * 4;
    const auto px = m.screen_pixels();
    std::string s = "BM";
    put_le32(s, 54 + stride * h);
    put_le32(s, 0);
    put_le32(s, 54);
    put_le32(s, 40);
    put_le32(s, w);
    // A negative height tells readers that the top row comes first.
    put_le32(s, top_down ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    put_le16(s, 1);
    put_le16(s, 24);
    for (int i = 0; i < 6; ++i) put_le32(s, 0);
    for (std::uint32_t i = 0; i < h; ++i) {
        const std::uint32_t row = top_down ? i : h - 1 - i;
        std::string line;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint16_t p = px[row * w + x];
            // BMP stores blue, green, red; 31 or 63 scales to 255.
            line.push_back(static_cast<char>((p & 0x1f) * 255 / 31));
            line.push_back(static_cast<char>((p >> 5 & 0x3f) * 255 / 63));
            line.push_back(static_cast<char>((p >> 11 & 0x1f) * 255 / 31));
        }
        line.resize(stride, '\0');
        s += line;
    }
    return s;
}

std::vector<std::string> sim_shot_lines(const std::string& begin_fields, const std::string& rle,
                                        const std::string& end_field, std::size_t chunk) {
    std::vector<std::string> lines{"@@HIL_FB_BEGIN:" + begin_fields + "@@"};
    // chunk must be above 0. Each line is encoded on its own and can be decoded alone.
    for (std::size_t i = 0; i < rle.size(); i += chunk)
        lines.push_back("@@HIL_FB_DATA:" + sim_base64_encode(std::string_view(rle).substr(i, chunk)) + "@@");
    lines.push_back("@@HIL_FB_END:" + end_field + "@@");
    return lines;
}

}  // namespace vantrel::sim
