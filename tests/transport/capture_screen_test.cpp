// Screen capture against the clock simulator: USB shot frames (with the
// faults the frame reader must survive) and the LAN bitmap route.
#include <zlib.h>

#include <climits>
#include <cstring>

#include <gtest/gtest.h>

#include "sim/screen_sim.hpp"
#include "sim/serial_sim.hpp"
#include "media/packbits16.hpp"
#include "support/lan_rig.hpp"
#include "transport/ops/screen/screen_capture.hpp"
#include "support/usb_folder.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using sim::SerialSwitches;

// Captures the clock's screen through usb_screen_shot and capture_clock_screen and checks the
// picture, its route and its checksum, or the exact error. CaptureRig puts a serial simulator and
// a LAN rig on one clock model, so both routes show the same screen. A test first scripts the shot
// lines or the bitmap body, then captures, then compares the result with bytes worked out by hand.
// Frame faults go over USB and damaged bitmaps over HTTP, and the last tests cover how the modes
// "usb", "http" and "auto" choose between the two.
struct CaptureRig {
    ::vantrel::testing::UsbFolder folder;
    testing::LanRig lan;
    // Must stay below lan: members are built in declaration order, and this one takes lan.model.
    sim::SerialClockSim serial{lan.model};
    explicit CaptureRig(bool attach_usb = true) {
        // Without this link the serial simulator still runs but no USB device can be found, which
        // is how a test gets a clock that is on the LAN only.
        if (attach_usb) folder.link("ttyACM0", serial.port_path());
    }
    // Starts from fresh switches, so a call also puts back to its default whatever switch an
    // earlier call had changed.
    void answer_shot_with(std::vector<std::string> lines) {
        SerialSwitches sw;
        sw.shot_lines = std::move(lines);
        serial.set_switches(sw);
    }
    Result<ScreenCapture> usb_shot() { return usb_screen_shot(lan.ctx, ""); }
    void serve_bmp(std::string body) {
        // The handler owns the body and copies it into each reply, so one call serves any number
        // of requests.
        lan.http.set_handler("GET", "/api/v1/screen/capture.bmp",
                             [body = std::move(body)](const sim::LanRequestRecord&, sim::ClockModel&) {
                                 return sim::LanReply{200, "image/bmp", body, {}};
                             });
    }
    std::string bmp(bool top_down) {
        // The model is shared with the simulators, so its mutex is held while the picture is made
        // from it.
        std::lock_guard lock(lan.model->mutex);
        return sim::sim_screen_bmp(*lan.model, top_down);
    }
};

std::string crc_hex(const std::string& bytes) {
    // Eight hex digits and the terminating null. The format pads with zeros and uses capitals, so
    // the text can be compared directly with a capture's crc32.
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08lX",
                  ::crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    return buf;
}

std::string decoded(const ScreenCapture& c) {
    auto bytes = util::base64_decode(c.rgba_b64);
    // Bad base64 turns into a text that matches no expected pixels, so the calling test fails on
    // the comparison instead of reading an empty result.
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<bad base64>");
}

const std::string kOneRepeat("\x81\xF8\x1F", 3);  // the pixel F81F twice

TEST(UsbScreenShot, TheSimulatorScreen) {
    CaptureRig rig;
    auto shot = rig.usb_shot();
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    EXPECT_EQ(shot->via, "usb");
    EXPECT_EQ(shot->width, 8u);
    EXPECT_EQ(shot->height, 4u);
    // Red, green, blue and white bars, two columns each.
    const std::string rgba = decoded(*shot);
    // 8 columns by 4 rows at 4 bytes a pixel: 128 bytes.
    ASSERT_EQ(rgba.size(), 8u * 4u * 4u);
    // The length is given because the pixels hold zero bytes, and a plain C string would end at
    // the first one.
    EXPECT_EQ(rgba.substr(0, 8), std::string("\xFF\x00\x00\xFF\xFF\x00\x00\xFF", 8));
    // Byte 24 is pixel 6 of the first row (6 x 4), where the white bar's two columns start.
    EXPECT_EQ(rgba.substr(24, 8), std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8));
    EXPECT_TRUE(rig.serial.wait_for_line("@@HIL:SHOT@@", std::chrono::seconds(5)));
}

TEST(UsbScreenShot, TwoByOneFrameOfOneRepeatPacket) {
    // Neither "0" nor text that is not hex counts as a checksum to compare, so both frames must
    // pass. A real hex value is compared, as the DEADBEEF case in FrameFaults shows.
    for (const char* crc_field : {"0", "not-hex"}) {
        CaptureRig rig;
        rig.answer_shot_with(sim::sim_shot_lines(std::string("2:1:") + crc_field + ":3", kOneRepeat, "0"));
        auto shot = rig.usb_shot();
        ASSERT_TRUE(shot.ok()) << shot.error().text();
        EXPECT_EQ(shot->width, 2u);
        EXPECT_EQ(shot->height, 1u);
        // F81F is RGB565 with red 31, green 0 and blue 31. Full channels widen to FF and alpha is
        // FF, so each pixel becomes FF 00 FF FF.
        EXPECT_EQ(decoded(*shot), std::string("\xFF\x00\xFF\xFF\xFF\x00\xFF\xFF", 8));
        // Over USB the checksum covers the unpacked 16-bit pixels, high byte first, and neither
        // the packed bytes nor the RGBA result.
        EXPECT_EQ(shot->crc32, crc_hex(std::string("\xF8\x1F\xF8\x1F", 4)));
        EXPECT_EQ(shot->via, "usb");
    }
}

TEST(UsbScreenShot, LogLinesAndTextBeforeMarkersAreTolerated) {
    CaptureRig rig;
    // The data marker follows "xx", so the reader has to look for it inside the line, and the log
    // lines between markers must not end the frame.
    rig.answer_shot_with({"@@HIL_FB_BEGIN:2:1:0:3@@", "I (100) fb: sending",
                          "xx@@HIL_FB_DATA:" + util::base64_encode(kOneRepeat) + "@@", "W (101) fb: done",
                          "@@HIL_FB_END:0@@"});
    auto shot = rig.usb_shot();
    ASSERT_TRUE(shot.ok()) << shot.error().text();
    EXPECT_EQ(decoded(*shot), std::string("\xFF\x00\xFF\xFF\xFF\x00\xFF\xFF", 8));
}

TEST(UsbScreenShot, FrameFaults) {
    const std::string b64 = util::base64_encode(kOneRepeat);
    // The content is irrelevant: one byte fewer or more than the announced 10 must fail on the
    // count before anything is unpacked.
    const std::string nine(9, '\0'), eleven(11, '\0');
    struct Case {
        std::vector<std::string> lines;
        std::string error;  // exact, or a prefix when it ends with '*'
    };
    // Begin-line faults come first, then data, end line, totals and unpacking. For a 2x1 frame the
    // packed limit is 6 bytes, which is two single-pixel packets of a header and two bytes. The
    // huge numbers still parse and must be stopped by the limits. The "xyz" case has all 3 of 3
    // bytes and fails only because the end status is not "0".
    const Case cases[] = {
        {{"@@HIL_FB_BEGIN:2:1:0@@"}, "bad_fb_begin:2:1:0"},
        {{"@@HIL_FB_BEGIN:2:1:0:3"}, "malformed_fb_begin"},
        {{"@@HIL_FB_BEGIN:x:1:0:3@@"}, "bad_w"},
        {{"@@HIL_FB_BEGIN:2:-1:0:3@@"}, "bad_h"},
        {{"@@HIL_FB_BEGIN:2:1:0:3.0@@"}, "bad_rle_len"},
        {{"@@HIL_FB_BEGIN:2:1:0:18446744073709551615@@"}, "fb_rle_len_too_large: 18446744073709551615 (max 6)"},
        {{"@@HIL_FB_BEGIN:4294967295:4294967295:0:3@@"}, "fb_too_large: 4294967295x4294967295 (max 1024x1024)"},
        {{"@@HIL_FB_BEGIN:2:1:0:3@@", "@@HIL_FB_DATA:" + b64}, "truncated_fb_data"},
        {{"@@HIL_FB_BEGIN:2:1:0:3@@", "@@HIL_FB_DATA:gf!=@@"}, "b64_err: *"},
        {{"@@HIL_FB_BEGIN:2:1:0:3@@", "@@HIL_FB_DATA:" + b64 + "@@", "@@HIL_FB_END:0"}, "malformed_fb_end"},
        {sim::sim_shot_lines("2:1:0:3", kOneRepeat, "xyz"), "incomplete_shot (3/3)"},
        {sim::sim_shot_lines("4:1:0:10", nine, "0"), "incomplete_shot (9/10)"},
        {sim::sim_shot_lines("4:1:0:10", eleven, "0", 4), "incomplete_shot (11/10)"},
        {sim::sim_shot_lines("2:1:DEADBEEF:3", kOneRepeat, "0"), "shot_crc_mismatch: got " + crc_hex("\xF8\x1F\xF8\x1F") + " expected DEADBEEF"},
        {sim::sim_shot_lines("1:1:0:3", kOneRepeat, "0"), "PackBits16 repeat overflow beyond expected framebuffer size"},
        {sim::sim_shot_lines("2:1:0:2", std::string("\x01\x12", 2), "0"), "Truncated PackBits16 literal packet"},
    };
    CaptureRig rig;
    for (const auto& k : cases) {
        rig.answer_shot_with(k.lines);
        auto shot = rig.usb_shot();
        ASSERT_FALSE(shot.ok()) << k.lines.front();
        // The empty check must come first, since back() on an empty string is undefined. With a
        // '*', "b64_err: *" only requires the text to start with "b64_err: ", because rfind from
        // position 0 can match nowhere else.
        if (!k.error.empty() && k.error.back() == '*')
            EXPECT_EQ(shot.error().text().rfind(k.error.substr(0, k.error.size() - 1), 0), 0u) << shot.error().text();
        else
            EXPECT_EQ(shot.error().text(), k.error) << k.lines.front();
    }
    // Every failed shot closed the port and released the lock: a good one follows.
    rig.answer_shot_with(sim::sim_shot_lines("2:1:0:3", kOneRepeat, "0"));
    EXPECT_TRUE(rig.usb_shot().ok());
}

TEST(UsbScreenShot, DataFarBeyondTheAnnouncedLengthIsRefused) {
    CaptureRig rig;
    const std::string chunk(4096, '\0');
    // 1024x1024 is just within the size limit, so the frame is accepted and only the data can be
    // at fault. Twenty chunks of 4096 bytes make 81920 against 10 announced. No end line follows,
    // so the refusal has to come while data is still arriving.
    std::vector<std::string> lines{"@@HIL_FB_BEGIN:1024:1024:0:10@@"};
    const std::string line = "@@HIL_FB_DATA:" + util::base64_encode(chunk) + "@@";
    for (int i = 0; i < 20; ++i) lines.push_back(line);
    rig.answer_shot_with(lines);
    auto shot = rig.usb_shot();
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error().text().rfind("shot_data_overflow (", 0), 0u) << shot.error().text();
}

TEST(UsbScreenShot, NoBeginLine) {
    CaptureRig rig;
    SerialSwitches sw;
    // The port is there and opens, but the command gets no answer, so the wait for the begin line
    // has to run out.
    sw.unanswered = {"SHOT"};
    rig.serial.set_switches(sw);
    auto shot = rig.usb_shot();
    ASSERT_FALSE(shot.ok());
    EXPECT_EQ(shot.error().text(), "shot_begin_timeout");
}

TEST(CaptureClockScreen, BottomUpAndTopDownBitmapsGiveTheSamePicture) {
    CaptureRig rig(/*attach_usb=*/false);
    auto bottom_up = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""));
    ASSERT_TRUE(bottom_up.ok()) << bottom_up.error().text();
    // Replaces the simulator's own bitmap with one whose rows are stored top first. BMP marks that
    // with a negative height, yet the capture must still report 4.
    rig.serve_bmp(rig.bmp(/*top_down=*/true));
    auto top_down = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""));
    ASSERT_TRUE(top_down.ok()) << top_down.error().text();
    EXPECT_EQ(top_down->height, 4u);
    EXPECT_EQ(top_down->via, "http");
    EXPECT_EQ(top_down->rgba_b64, bottom_up->rgba_b64);
    // Over HTTP the checksum covers the RGBA bytes, unlike USB, where it covers the 16-bit pixels.
    // The two routes' crc32 values are therefore not compared.
    EXPECT_EQ(top_down->crc32, crc_hex(decoded(*top_down)));
    EXPECT_EQ(rig.serial.received_lines().size(), 0u);  // mode "http" never touches the port

    // The same picture over USB (full-intensity bars widen identically).
    ::vantrel::testing::UsbFolder folder;
    // The port is linked only now, so "auto" finds a USB clock and takes it although the LAN would
    // answer too.
    folder.link("ttyACM0", rig.serial.port_path());
    auto usb = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "auto", ""));
    ASSERT_TRUE(usb.ok()) << usb.error().text();
    EXPECT_EQ(usb->via, "usb");
    EXPECT_EQ(usb->rgba_b64, bottom_up->rgba_b64);
}

TEST(CaptureClockScreen, RefusedBitmaps) {
    CaptureRig rig(/*attach_usb=*/false);
    const std::string good = rig.bmp(false);
    // Writes a little-endian 32-bit value into a header field of a fresh copy, so each body has
    // just one fault. 0x80000000 at 22 is stored as 00 00 00 80.
    auto with_le32 = [&](std::size_t at, std::uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
        return s;
    };
    std::string bpp32 = good;
    // Byte 28 is the low byte of the bits-per-pixel field.
    bpp32[28] = 32;
    // 53 bytes is one short of the 14-byte file header plus the 40-byte info header. INT32_MIN has
    // no positive counterpart in 32 bits, so the sign of a top-down height cannot simply be turned
    // round. "PK" replaces the "BM" signature and leaves the length as it was.
    const std::string bodies[] = {
        bpp32,
        good.substr(0, 53),
        good.substr(0, good.size() - 1),                      // rows run past the end
        with_le32(22, 0x80000000u),                          // height INT32_MIN
        with_le32(22, 0x7FFFFFFFu),                          // height INT32_MAX
        with_le32(18, 0xFFFFFFFFu),                          // width -1
        with_le32(10, 0xFFFFFFF0u),                          // offset beyond the body
        "PK" + good.substr(2),
    };
    for (const auto& body : bodies) {
        rig.serve_bmp(body);
        auto r = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""));
        ASSERT_FALSE(r.ok());
        // The caller learns only that the capture failed; the kind of damage does not show in the
        // text.
        EXPECT_EQ(r.error().text(), "HTTP capture.bmp failed");
    }
    sim::LanFault fault;
    fault.status = 500;
    rig.lan.http.set_fault("GET", "/api/v1/screen/capture.bmp", fault);
    auto r = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "HTTP capture.bmp failed");
}

TEST(CaptureClockScreen, ModeUsbWithoutAClockNeverUsesTheLan) {
    CaptureRig rig(/*attach_usb=*/false);
    auto r = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
    // No request at all shows that the missing device ended the capture and no fallback was tried.
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
}

TEST(CaptureClockScreen, AutoFallsBackToTheLanAfterAUsbFailure) {
    CaptureRig rig;
    // This begin line lacks its fourth field, so the USB shot fails as it does in FrameFaults, and
    // the LAN must then deliver the picture.
    rig.answer_shot_with({"@@HIL_FB_BEGIN:2:1:0@@"});
    auto r = capture_clock_screen(rig.lan.ctx, make_clock_route(rig.lan.base(), "auto", ""));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->via, "http");
}

}  // namespace
}  // namespace vantrel::transport
