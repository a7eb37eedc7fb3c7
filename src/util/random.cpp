/*
 * The helpers all draw through fill_random and pass its error up, so a caller gets the full number
 * of bytes or a failure.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>

#include "util/base64.hpp"

namespace vantrel::util {

Status fill_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // One call may return fewer bytes than asked: after 256 of 300, the next pass requests the
        // remaining 44 at that offset.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error("random source unavailable");
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::vector<std::uint8_t>> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    VANTREL_TRY_STATUS(fill_random(v));
    return v;
}

Result<std::string> random_hex(std::size_t n_bytes) {
    VANTREL_TRY(auto bytes, random_bytes(n_bytes));
    return hex_lower(bytes);
}

Result<std::string> random_hex_id() { return random_hex(16); }

}  // namespace vantrel::util
