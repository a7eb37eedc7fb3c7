// The imported music clip travels as Base64 text inside device_config.json.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "media/ima_adpcm.hpp"
#include "media/music_clip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace ac = vantrel::media;
    auto clip = ac::decode_music_clip(std::string_view(reinterpret_cast<const char*>(data), size));
    if (clip) (void)ac::decode_ima_adpcm(*clip);
    return 0;
}
