// Transcription bodies (bare WAVs, multipart forms, anything): the WAV found
// lies inside the body and starts with its RIFF/WAVE header.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/lan_http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    auto wav = vantrel::lan_realtime::find_wav_payload(body);
    if (!wav) return 0;
    if (wav->data() < body.data() || wav->data() + wav->size() > body.data() + body.size()) __builtin_trap();
    if (wav->size() < 12 || wav->substr(0, 4) != "RIFF" || wav->substr(8, 4) != "WAVE") __builtin_trap();
    return 0;
}
