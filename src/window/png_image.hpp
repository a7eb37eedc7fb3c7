#pragma once
// PNG files of RGBA images (for the tray icon, which hosts read from a file).
#include <string>

#include "platform/tray.hpp"
#include "util/result.hpp"

namespace vantrel::window {

// The PNG bytes of the image, alpha kept. Errors: an image whose pixel buffer
// does not match its size, or the encoder's message.
Result<std::string> encode_png(const platform::RgbaImage& image);

}  // namespace vantrel::window
