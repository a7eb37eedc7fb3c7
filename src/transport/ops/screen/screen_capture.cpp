/*
 * Takes one picture of the clock's screen over USB or over the LAN and returns it as a
 * ScreenCapture. The USB path opens the port inside a transaction, locks its slot, sends the shot
 * command, waits for the begin line and gathers Base64 data lines until the end line; only a full
 * byte count goes on to the frame decoder. The LAN path asks each candidate address for a bitmap
 * and keeps the first that decodes. Which path runs, and in what order, is left to usb_then_lan.
 */
#include "transport/ops/screen/screen_capture.hpp"

#include <charconv>
#include <string>
#include <vector>

#include "transport/lan/clock_http.hpp"
#include "transport/lan/endpoint.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/usb/serial_port.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view kDataMarker = "@@HIL_FB_DATA:";
constexpr std::string_view kEndMarker = "@@HIL_FB_END:";

// The whole text must be hex: "1A2B" gives 6699, while "0x1F" fails because reading stops at the
// x, and a value over 32 bits fails too. One leading '+' is removed first, since from_chars does
// not accept it. `out` may already be changed when this returns false.
bool parse_hex32(std::string_view s, std::uint32_t& out) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && end == s.data() + s.size();
}

bool is_base64_symbol(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Why a text is not strict padded Base64, for the error text.
std::string base64_fault(std::string_view text) {
    // Called once the decoder has refused the text, so reaching the last line still means a fault.
    // "QUJD=" has 5 characters, so its '=' is reported as symbol 61 at offset 4, while "QUI"
    // passes the loop and fails on length.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (is_base64_symbol(c)) continue;
        if (c == '=' && i + 2 >= text.size() && text.size() % 4 == 0) continue;
        return "Invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + ", offset " + std::to_string(i) + ".";
    }
    if (text.size() % 4 != 0) return "Invalid input length.";
    return "Invalid padding or trailing bits.";
}

std::string progress(std::uint64_t received, std::uint64_t rle_len) {
    return "(" + std::to_string(received) + "/" + std::to_string(rle_len) + ")";
}

// The text after the marker when it ends with "@@", without that closing.
std::optional<std::string_view> framed_payload(std::string_view line, std::size_t marker_at, std::size_t marker_len) {
    // Log text in front of the marker is ignored. An empty payload yields an empty view, not
    // nullopt. The view points into `line` and must not outlive it.
    std::string_view rest = line.substr(marker_at + marker_len);
    if (rest.size() < 2 || !rest.ends_with("@@")) return std::nullopt;
    return rest.substr(0, rest.size() - 2);
}

// Steps inside the transaction, with the port's slot held.
Result<ScreenCapture> shoot(usb::UsbSerialPort& port) {
    // Input that is already waiting is dropped, so an old begin line is not taken for the answer
    // to this command.
    usb::discard_serial_input(port);
    VANTREL_TRY_STATUS(usb::write_serial_all(port, usb::kHilShotFrame));
    VANTREL_TRY(auto begin, usb::read_serial_until(port, media::kFrameBeginMarker, kShotBeginWait));
    if (!begin) return make_error("shot_begin_timeout");
    // Refuses sizes beyond the clock's screen before anything is reserved.
    VANTREL_TRY(const media::FrameBufferHeader header, media::parse_frame_buffer_header(*begin));

    std::vector<std::uint8_t> rle;
    rle.reserve(static_cast<std::size_t>(header.rle_len));
    // One deadline covers all data lines. Each read gets only the time that is left, so a steady
    // flow of log lines cannot extend the wait.
    const auto deadline = Clock::now() + kShotDataWait;
    bool complete = false;
    while (!complete) {
        const auto now = Clock::now();
        if (now >= deadline) break;
        VANTREL_TRY(auto line, usb::read_serial_line(port, std::chrono::duration_cast<milliseconds>(deadline - now)));
        if (!line) continue;
        if (auto at = line->find(kDataMarker); at != std::string::npos) {
            auto payload = framed_payload(*line, at, kDataMarker.size());
            if (!payload) return make_error("truncated_fb_data");
            auto bytes = util::base64_decode(*payload);
            if (!bytes) return make_error("b64_err: " + base64_fault(*payload));
            // Tested before the insert, so the buffer never passes the limit: with 1000 bytes
            // announced, 66536 are still held and 66537 are refused.
            if (rle.size() + bytes->size() > header.rle_len + kShotOvershootLimit)
                return make_error("shot_data_overflow " + progress(rle.size() + bytes->size(), header.rle_len));
            rle.insert(rle.end(), bytes->begin(), bytes->end());
        } else if (auto end_at = line->find(kEndMarker); end_at != std::string::npos) {
            auto payload = framed_payload(*line, end_at, kEndMarker.size());
            if (!payload) return make_error("malformed_fb_end");
            std::uint32_t end_crc = 0;
            // An end line with an unreadable number, or a byte count that differs from the
            // announced one in either direction, leaves the loop with `complete` still false.
            if (!parse_hex32(*payload, end_crc) || rle.size() != header.rle_len) break;
            complete = true;
        }
        // Anything else is the clock's log output.
    }
    if (!complete) return make_error("incomplete_shot " + progress(rle.size(), header.rle_len));
    return media::screen_capture_from_frame(header, rle);
}

}  // namespace

Result<ScreenCapture> usb_screen_shot(const usb::UsbLink& link, const usb::PreferredPort& preferred_port) {
    return usb::run_usb_transaction(link, [&]() -> Result<ScreenCapture> {
        VANTREL_TRY_STATUS(usb::open_usb_serial_port(link, preferred_port));
        // Held until the picture is decoded, so the lines of one shot are read without another
        // holder of this mutex in between. The slot is tested under the lock because it may be
        // empty by then.
        std::lock_guard lock(link.serial_port->mutex);
        auto& slot = link.serial_port->port;
        if (!slot) return make_error("Serial disconnected");
        return shoot(*slot);
    });
}

Result<ScreenCapture> capture_clock_screen(const ClockLinkContext& ctx, const ClockRoute& route) {
    // A failed request and a bitmap that does not decode both move on to the next address, and
    // their own errors are dropped. No candidates at all ends in the same fixed error.
    auto lan_leg = [&]() -> Result<ScreenCapture> {
        for (const lan::ClockBaseUrl& base : lan::clock_base_url_candidates(ctx, route)) {
            auto body = lan::read_lan_reply_body(ctx, base, kScreenCapturePath, kScreenCaptureLanTimeoutMs);
            if (!body) continue;
            auto capture = media::screen_capture_from_bmp(*body);
            if (capture) return capture;
        }
        return make_error("HTTP capture.bmp failed");
    };
    return usb_then_lan(
        route, "shot_join_err: ", [&] { return usb_screen_shot(ctx, route.preferred_port); }, lan_leg);
}

}  // namespace vantrel::transport
