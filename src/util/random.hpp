#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vantrel::util {

// Bytes from the operating system's random source (getrandom). When it
// fails the caller's operation fails: there is no weaker fallback.
Status fill_random(std::span<std::uint8_t> out);
Result<std::vector<std::uint8_t>> random_bytes(std::size_t n);
// 2*n lower-case hexadecimal characters of n random bytes.
Result<std::string> random_hex(std::size_t n_bytes);
// 32 lower-case hexadecimal characters of 16 random bytes. Used as a sign-in
// state, so there is no time-based fallback: when the source fails, so does this.
Result<std::string> random_hex_id();

}  // namespace vantrel::util
