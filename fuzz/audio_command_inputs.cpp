// Audio command inputs as the page sends them: a custom voice clip as (data
// URL) Base64 text, and the audio test's request as JSON text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/audio/clock_audio_check.hpp"
#include "app/voice/clip_uploads.hpp"
#include "util/json.hpp"

using vantrel::app::audio::read_device_audio_test_request;
using vantrel::app::voice::decode_custom_voice_payload;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto clip = decode_custom_voice_payload(text)) {
        // Never more bytes than Base64 text.
        if (clip->size() > size) __builtin_trap();
    }
    if (auto value = vantrel::util::parse_json_strict(text)) {
        if (auto req = read_device_audio_test_request(*value)) {
            // A request read back from its own members reads the same.
            vantrel::util::Json again = vantrel::util::Json::array(
                {req->mode, req->play_on_mac, req->fallback_to_mac,
                 req->lang ? vantrel::util::Json(*req->lang) : vantrel::util::Json(nullptr),
                 req->poetic_custom_text ? vantrel::util::Json(*req->poetic_custom_text) : vantrel::util::Json(nullptr),
                 req->volume_pct ? vantrel::util::Json(*req->volume_pct) : vantrel::util::Json(nullptr),
                 req->muted ? vantrel::util::Json(*req->muted) : vantrel::util::Json(nullptr)});
            auto reread = read_device_audio_test_request(again);
            if (!reread || !(*reread == *req)) __builtin_trap();
        }
    }
    return 0;
}
