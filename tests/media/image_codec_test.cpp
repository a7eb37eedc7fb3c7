// PackBits16, RGB565, BMP and screen frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "media/bmp.hpp"
#include "media/frame.hpp"
#include "media/packbits16.hpp"
#include "util/base64.hpp"

namespace ic = vantrel::media;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Stores the value low byte first, as BMP headers require. There is no bounds check, so the buffer
// must already reach at + 3.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP with a 54-byte header and the given stored rows (B, G, R triples),
// each padded to 4 bytes.
Bytes bmp(std::int32_t width, std::int32_t height, const std::vector<Bytes>& stored_rows,
          std::uint16_t bpp = 24) {
    // The pixel offset of 54 is the 14-byte file header plus the 40-byte info header, whose own
    // size is written at offset 14.
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 10, 54);
    put32(b, 14, 40);
    put32(b, 18, static_cast<std::uint32_t>(width));
    // A negative height keeps its two's complement bits: -2 is stored as 0xFFFFFFFE, which marks
    // the rows as running from the top down.
    put32(b, 22, static_cast<std::uint32_t>(height));
    b[26] = 1;
    b[28] = bpp & 0xFF;
    b[29] = bpp >> 8;
    // Rows are written in the order given, so the caller decides whether top or bottom comes
    // first. Padding is counted from the end of the header: 3 colour bytes gain one filler byte
    // and 6 gain two. The filler is not zero, so reading it as colour would show in the result.
    for (const auto& row : stored_rows) {
        b.insert(b.end(), row.begin(), row.end());
        while ((b.size() - 54) % 4) b.push_back(0xEE);
    }
    return b;
}

}  // namespace

TEST(ImageCodecPackBits16, Cases) {
    struct Case {
        Bytes data;
        std::uint64_t pixels;
        Bytes out;
        std::string error;
    };
    // The first byte of a packet holds the pixel count less one in its low 7 bits, and a set top
    // bit means repeat: 0x81 F8 1F is two equal pixels, 0x01 announces two literal ones. The frame
    // limit is tested before any decoding, which matters for the last row, where doubling the
    // pixel count would overflow 64 bits. The total is compared only once the input has run out.
    const Case cases[] = {
        {{0x00, 0x12, 0x34}, 1, {0x12, 0x34}, ""},
        {{0x00, 0x12, 0x34}, 2, {}, "Decoded pixel byte mismatch: got 2, expected 4"},
        {{0x81, 0x12, 0x34}, 1, {}, "PackBits16 repeat overflow beyond expected framebuffer size"},
        {{0x01, 0x12}, 2, {}, "Truncated PackBits16 literal packet"},
        {{0x01, 0x12}, 0, {}, "Truncated PackBits16 literal packet"},  // truncation is checked first
        {{0x81, 0x12}, 2, {}, "Truncated PackBits16 repeat packet"},
        {{0x80}, 0, {}, "Truncated PackBits16 repeat packet"},
        {{0x01, 1, 2, 3, 4}, 1, {}, "PackBits16 literal overflow beyond expected framebuffer size"},
        {{}, 0, {}, ""},
        {{}, 1, {}, "Decoded pixel byte mismatch: got 0, expected 2"},
        {{0x81, 0xF8, 0x1F, 0x01, 0xAA, 0xBB, 0xCC, 0xDD}, 4, {0xF8, 0x1F, 0xF8, 0x1F, 0xAA, 0xBB, 0xCC, 0xDD}, ""},
        {{0x81, 0x00, 0x00}, ic::kMaxFramePixels + 1, {}, "Frame too large: 1048577 pixels (max 1048576)"},
        {{0x81, 0x00, 0x00}, ~std::uint64_t{0}, {}, "Frame too large: 18446744073709551615 pixels (max 1048576)"},
    };
    for (const auto& c : cases) {
        auto got = ic::decode_packbits16(c.data, c.pixels);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, c.out);
        } else {
            ASSERT_FALSE(got) << c.error;
            EXPECT_EQ(got.error().text(), c.error);
        }
    }

    // The longest repeat (128 pixels) fills a full run exactly.
    auto run = ic::decode_packbits16(Bytes{0xFF, 0x01, 0x02}, 128);
    // 0xFF is a repeat with count bits 0x7F, so 127 + 1 = 128 pixels of two bytes each.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->size(), 256u);
}

TEST(ImageCodecRgb565, Conversion) {
    struct Case {
        Bytes in;
        Bytes out;
    };
    // Pixels arrive high byte first. Each channel is widened by repeating its top bits below, so
    // full intensity reaches 255: in 0x8410 the red value 16 becomes 128 + 4 = 0x84 and the green
    // value 32 becomes 128 + 2 = 0x82. Alpha is set to 255.
    const Case cases[] = {
        {{0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {{0x00, 0x00}, {0x00, 0x00, 0x00, 0xFF}},
        {{0xF8, 0x00}, {0xFF, 0x00, 0x00, 0xFF}},
        {{0x07, 0xE0}, {0x00, 0xFF, 0x00, 0xFF}},
        {{0x00, 0x1F}, {0x00, 0x00, 0xFF, 0xFF}},
        {{0x84, 0x10}, {0x84, 0x82, 0x84, 0xFF}},  // mid grey: top bits repeated
        {{0xF8, 0x1F, 0x12}, {0xFF, 0x00, 0xFF, 0xFF}},  // odd trailing byte ignored
        {{0x12}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ic::rgb565_to_rgba(c.in), c.out);
}

// The fields are width, height, checksum and packed length. An unreadable checksum is no error but
// becomes 0, which turns the check off. The other three must be plain decimal numbers; a leading
// plus is allowed, while a minus, a space or trailing text is not.
TEST(ImageCodecFrame, HeaderParsing) {
    struct Case {
        std::string line;
        ic::FrameBufferHeader header;
        std::string error;
    };
    // The packed length may be at most 3 bytes per pixel, the cost of sending every pixel as its
    // own literal packet (one count byte and two of colour): 2x1 allows 6 and 320x240 allows
    // 230400. Faults are reported in a fixed order: the markers, the number of fields, each number
    // from left to right, then the limits. That is why x:y:0:z yields bad_w.
    const Case cases[] = {
        {"@@HIL_FB_BEGIN:2:1:0:3@@", {2, 1, 0, 3}, ""},
        {"@@HIL_FB_BEGIN:+320:+240:+dEaDbEeF:+1000@@", {320, 240, 0xDEADBEEF, 1000}, ""},
        {"@@HIL_FB_BEGIN:2:1:xyz:3@@", {2, 1, 0, 3}, ""},
        {"@@HIL_FB_BEGIN:2:1::3@@", {2, 1, 0, 3}, ""},
        {"@@HIL_FB_BEGIN:2:1:123456789:3@@", {2, 1, 0, 3}, ""},  // over 32 bits: no check
        {"@@HIL_FB_BEGIN:1024:1024:0:3145728@@", {1024, 1024, 0, 3145728}, ""},
        {"@@HIL_FB_BEGIN:0:0:0:0@@", {0, 0, 0, 0}, ""},
        {"@@HIL_FB_BEGIN:2:1:0@@", {}, "bad_fb_begin:2:1:0"},
        {"@@HIL_FB_BEGIN:2:1:0:3:4@@", {}, "bad_fb_begin:2:1:0:3:4"},
        {"@@HIL_FB_BEGIN:@@", {}, "bad_fb_begin:"},
        {"@@HIL_FB_BEGIN:2:1:0:3", {}, "malformed_fb_begin"},
        {"@@HIL_FB_BEGIN:@", {}, "malformed_fb_begin"},
        {"HIL_FB_BEGIN:2:1:0:3@@", {}, "malformed_fb_begin"},
        {"@@HIL_FB_BEGIN:x:y:0:z@@", {}, "bad_w"},
        {"@@HIL_FB_BEGIN:-2:1:0:3@@", {}, "bad_w"},
        {"@@HIL_FB_BEGIN:+:1:0:3@@", {}, "bad_w"},
        {"@@HIL_FB_BEGIN:4294967296:1:0:3@@", {}, "bad_w"},
        {"@@HIL_FB_BEGIN:2: 1:0:3@@", {}, "bad_h"},
        {"@@HIL_FB_BEGIN:2:1:0:3x@@", {}, "bad_rle_len"},
        {"@@HIL_FB_BEGIN:2:1:0:18446744073709551616@@", {}, "bad_rle_len"},
        {"@@HIL_FB_BEGIN:1025:1:0:3@@", {}, "fb_too_large: 1025x1 (max 1024x1024)"},
        {"@@HIL_FB_BEGIN:4294967295:4294967295:0:3@@", {}, "fb_too_large: 4294967295x4294967295 (max 1024x1024)"},
        {"@@HIL_FB_BEGIN:2:1:0:7@@", {}, "fb_rle_len_too_large: 7 (max 6)"},
        {"@@HIL_FB_BEGIN:320:240:0:18446744073709551615@@", {},
         "fb_rle_len_too_large: 18446744073709551615 (max 230400)"},
    };
    for (const auto& c : cases) {
        auto got = ic::parse_frame_buffer_header(c.line);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << c.line << ": " << got.error().text();
            EXPECT_EQ(*got, c.header) << c.line;
        } else {
            ASSERT_FALSE(got) << c.line;
            EXPECT_EQ(got.error().text(), c.error) << c.line;
        }
    }
}

TEST(ImageCodecFrame, TwoByOneRepeatFrame) {
    const Bytes rle = {0x81, 0xF8, 0x1F};
    ic::FrameBufferHeader h = *ic::parse_frame_buffer_header("@@HIL_FB_BEGIN:2:1:0:3@@");
    auto cap = ic::screen_capture_from_frame(h, rle);
    ASSERT_TRUE(cap) << cap.error().text();
    EXPECT_EQ(cap->width, 2u);
    EXPECT_EQ(cap->height, 1u);
    EXPECT_EQ(*vantrel::util::base64_decode(cap->rgba_b64), (Bytes{0xFF, 0, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF}));
    EXPECT_EQ(cap->crc32, "24816359");  // CRC-32 of F8 1F F8 1F
    EXPECT_EQ(cap->via, "usb");

    // The checksum covers the unpacked RGB565 bytes, not the packed packets or the RGBA result. A
    // matching value gives the same capture as 0, so the computed checksum is reported even when
    // nothing was there to compare.
    h.crc32 = 0x24816359;
    EXPECT_EQ(*ic::screen_capture_from_frame(h, rle), *cap);
    h.crc32 = 0x1234;
    auto bad = ic::screen_capture_from_frame(h, rle);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "shot_crc_mismatch: got 24816359 expected 00001234");

    // Clears the wrong checksum so that the next failure can come only from the pixel count: 0x80
    // repeats once, giving 2 bytes where two pixels need 4.
    h.crc32 = 0;
    auto short_data = ic::screen_capture_from_frame(h, Bytes{0x80, 0xF8, 0x1F});
    ASSERT_FALSE(short_data);
    EXPECT_EQ(short_data.error().text(), "Decoded pixel byte mismatch: got 2, expected 4");

    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(ic::screen_capture_to_json(*cap).dump(),
              R"({"width":2,"height":1,"rgba_b64":"/wD///8A//8=","crc32":"24816359","via":"usb"})");
}

TEST(ImageCodecFrame, Crc32IsTheZlibOne) {
    // The customary check input for CRC-32, whose result is CBF43926. The two calls below show
    // that short values are padded to eight uppercase digits.
    const std::string check = "123456789";
    EXPECT_EQ(ic::crc32_hex(ic::frame_crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()})),
              "CBF43926");
    EXPECT_EQ(ic::crc32_hex(0), "00000000");
    EXPECT_EQ(ic::crc32_hex(0xABC), "00000ABC");
}

TEST(ImageCodecBmp, BottomUpAndTopDownGiveTheSamePicture) {
    // Picture, top row first: red green / blue white.
    const Bytes top = {0, 0, 255, 0, 255, 0};       // B G R of red, green
    const Bytes bottom = {255, 0, 0, 255, 255, 255};  // blue, white
    const Bytes expected = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

    // The same picture is stored both ways: a negative height has the top row first, a positive
    // one the bottom row. Either must come out top row first, with B, G, R turned into R, G, B,
    // alpha.
    auto down = ic::bmp24_to_rgba(bmp(2, -2, {top, bottom}));
    auto up = ic::bmp24_to_rgba(bmp(2, 2, {bottom, top}));
    ASSERT_TRUE(down) << down.error().text();
    ASSERT_TRUE(up) << up.error().text();
    for (const auto* img : {&*down, &*up}) {
        EXPECT_EQ(img->width, 2u);
        EXPECT_EQ(img->height, 2u);
        EXPECT_EQ(img->rgba, expected);
    }

    auto cap = ic::screen_capture_from_bmp(bmp(2, 2, {bottom, top}));
    ASSERT_TRUE(cap);
    EXPECT_EQ(cap->via, "http");
    EXPECT_EQ(cap->height, 2u);
    // For a BMP the checksum is taken over the RGBA bytes, while a USB frame uses its RGB565
    // bytes. The same picture therefore has different checksums on the two routes, and they must
    // not be compared.
    EXPECT_EQ(cap->crc32, ic::crc32_hex(ic::frame_crc32(expected)));
    EXPECT_EQ(*vantrel::util::base64_decode(cap->rgba_b64), expected);
}

TEST(ImageCodecBmp, RowsArePaddedToFourBytes) {
    // One pixel per row: 3 bytes of colour and one of padding.
    const Bytes file = bmp(1, 2, {{1, 2, 3}, {4, 5, 6}});
    EXPECT_EQ(file.size(), 54u + 8);
    auto img = ic::bmp24_to_rgba(file);
    ASSERT_TRUE(img);
    // The height is positive, so the second stored row, 4 5 6, is the top one and comes first as 6
    // 5 4.
    EXPECT_EQ(img->rgba, (Bytes{6, 5, 4, 255, 3, 2, 1, 255}));
}

TEST(ImageCodecBmp, Refusals) {
    Bytes not_bm = bmp(1, 1, {{0, 0, 0}});
    not_bm[1] = 'X';
    Bytes short_body = bmp(1, 1, {{0, 0, 0}});
    short_body.resize(53);
    Bytes truncated = bmp(2, 2, {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
    // Drops only the last padding byte, leaving 69 of 70 bytes. All the colour data is still
    // there, so this shows that the final row must be stored with its padding.
    truncated.pop_back();
    Bytes far_offset = bmp(1, 1, {{0, 0, 0}});
    // Adding the row bytes to this offset in 32 bits would wrap round to a small number and seem
    // to fit within the file.
    put32(far_offset, 10, 0xFFFFFFFF);

    struct Case {
        const char* name;
        Bytes body;
    };
    // The 1025 cases carry all their rows, so it is the size limit that refuses them and not
    // missing data. The most negative height has no positive counterpart in 32 bits, so it cannot
    // simply be negated, and the largest width and height would overflow a 32-bit size
    // calculation.
    const Case cases[] = {
        {"32 bpp", bmp(1, 1, {{0, 0, 0, 0}}, 32)},
        {"53 bytes", short_body},
        {"not BM", not_bm},
        {"rows past the end", truncated},
        {"offset past the end", far_offset},
        {"width 0", bmp(0, 1, {})},
        {"negative width", bmp(-1, 1, {{0, 0, 0}})},
        {"height 0", bmp(1, 0, {})},
        {"width 1025", bmp(1025, 1, {Bytes(1025 * 3, 0)})},
        {"height 1025", bmp(1, 1025, std::vector<Bytes>(1025, Bytes(3, 0)))},
        {"height -1025", bmp(1, -1025, std::vector<Bytes>(1025, Bytes(3, 0)))},
        {"most negative height", bmp(1, INT32_MIN, {{0, 0, 0}})},
        {"largest width and height", bmp(INT32_MAX, INT32_MAX, {{0, 0, 0}})},
    };
    for (const auto& c : cases) EXPECT_FALSE(ic::bmp24_to_rgba(c.body)) << c.name;

    // The largest accepted picture.
    auto big = ic::bmp24_to_rgba(bmp(1024, -1024, std::vector<Bytes>(1024, Bytes(1024 * 3, 7))));
    ASSERT_TRUE(big);
    // 1024 x 1024 pixels at 4 bytes each make 4194304 bytes. The limit itself is accepted, and a
    // negative height counts by its magnitude.
    EXPECT_EQ(big->rgba.size(), 1024u * 1024 * 4);
}
