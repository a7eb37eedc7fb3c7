// Cloud audio bodies (WAV, MP3, Ogg, anything) to the clock's WAV form. The
// first byte picks the content type the body claims.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "media/cloud_audio.hpp"

// libvorbis, inside libsndfile, keeps its info block when some damaged Ogg
// streams are refused; that leak is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:vorbis_info_init\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kTypes[] = {"audio/mpeg", "audio/ogg", "audio/wav", "application/octet-stream"};
    const std::string_view type = kTypes[data[0] % 4];
    (void)vantrel::media::transcode_cloud_audio_to_wav(std::span(data + 1, size - 1), type);
    return 0;
}
