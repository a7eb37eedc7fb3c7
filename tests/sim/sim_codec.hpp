#pragma once
// The simulator's own Base64 (standard alphabet, "=" padding), written apart
// from the application's so a bug can't hide on both sides.
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::sim {

std::string sim_base64_encode(std::string_view bytes);
// Strict: length a multiple of 4, padding only at the end; else nothing.
std::optional<std::string> sim_base64_decode(std::string_view text);

}  // namespace vantrel::sim
