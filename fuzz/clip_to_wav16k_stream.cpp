// The streamed conversion against the whole-buffer one: for any body and any
// piece size both fail with the same text or give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "recorder_notes/recording_wav.hpp"
#include "recorder_notes/wav16k_stream.hpp"

using namespace vantrel;

// Converts one body twice, in a single call and through callbacks that serve reads from the input
// and collect writes in a vector, then traps on a difference in success, error text, bytes or
// sample count. The first input byte sets only the piece size; the rest is the body, which may be
// empty.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // Never zero: byte 0 gives pieces of 1, byte 1 gives 8 and byte 255 gives 1786.
    const std::size_t chunk = 1 + data[0] * 7;
    const std::span<const std::uint8_t> body(data + 1, size - 1);
    auto whole = recorder_notes::clip_to_wav16k(body);
    std::vector<std::uint8_t> out;
    auto read = [&](std::uint64_t offset, std::span<std::uint8_t> buf) -> Status {
        if (offset + buf.size() > body.size()) __builtin_trap();
        if (!buf.empty()) std::memcpy(buf.data(), body.data() + offset, buf.size());
        return {};
    };
    auto write = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) -> Status {
        // Grows but never shrinks, so a later write at a lower offset overwrites in place and
        // keeps the tail.
        if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size());
        if (!bytes.empty()) std::memcpy(out.data() + offset, bytes.data(), bytes.size());
        return {};
    };
    auto streamed = recorder_notes::stream_clip_to_wav16k(body.size(), read, write, chunk);
    if (static_cast<bool>(whole) != static_cast<bool>(streamed)) __builtin_trap();
    if (!whole) {
        if (whole.error().text() != streamed.error().text()) __builtin_trap();
        return 0;
    }
    if (out != whole->wav_bytes || streamed->sample_count != whole->sample_count) __builtin_trap();
    return 0;
}
