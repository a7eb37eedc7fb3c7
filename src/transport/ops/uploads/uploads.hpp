#pragma once
// Chunked uploads to the clock over the USB line protocol: the signature
// sound, a custom voice clip, the custom avatar and the rich note card. Each
// upload is one USB transaction (begin, numbered Base64 chunks, commit); the
// two sound kinds try a single-shot request first when they fit one chunk,
// and have entries that fall back to the clock's LAN API in mode "auto".
//
// Everything here blocks; callers run it on the blocking pool.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "transport/link/clock_command_result.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/clock_route.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::transport {

inline constexpr std::size_t kSoundChunkBytes = 512;
inline constexpr std::size_t kAvatarChunkBytes = 384;
inline constexpr std::size_t kCardChunkBytes = 600;

inline constexpr std::size_t kSignatureSoundMinBytes = 4;
inline constexpr std::size_t kSignatureSoundMaxBytes = 16384;
inline constexpr std::size_t kCustomVoiceMinBytes = 4;
inline constexpr std::size_t kCustomVoiceMaxBytes = 32768;
inline constexpr std::size_t kPoeticTextMaxBytes = 256;

// Size check, then USB (when the route allows it), then the LAN in mode
// automatic.
Result<ClockCommandResult> upload_signature_sound(const ClockLinkContext& ctx, const ClockRoute& route,
                                                  std::span<const std::uint8_t> adpcm, bool activate);

// As upload_signature_sound; the language is normalised to a clock code and
// the text trimmed to 256 bytes first.
Result<ClockCommandResult> upload_custom_voice(const ClockLinkContext& ctx, const ClockRoute& route,
                                               std::span<const std::uint8_t> adpcm, std::string_view voice_lang,
                                               std::string_view poetic_text);

// The USB legs of the two entries above.
Result<ClockCommandResult> usb_signature_sound_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                                      std::span<const std::uint8_t> adpcm, bool activate);
// `voice_lang` and `poetic_text` are sent as given (the entry normalises them).
Result<ClockCommandResult> usb_custom_voice_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                                   std::span<const std::uint8_t> adpcm, std::string_view voice_lang,
                                                   std::string_view poetic_text);

// The 88x88 avatar in PackBits16 RGB565 form. The clock's replies are not
// examined: only a transport failure (a time-out, "@@HIL_ERR", a failed
// write) ends the upload.
Result<ClockCommandResult> usb_avatar_upload(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                             std::span<const std::uint8_t> rle, std::string_view avatar_name);

// A note card picture. When the clock cannot begin a card and
// `title_fallback` is not empty, the title goes out as a plain notification
// instead (route "usb-v1-fallback"). After the begin, only a transport
// failure ends the push; the replies to chunks and commit are not examined.
Result<ClockCommandResult> usb_rich_card_push(const ClockLinkContext& ctx, const usb::PreferredPort& preferred_port,
                                              std::span<const std::uint8_t> rle, std::uint32_t width,
                                              std::uint32_t height, std::uint64_t content_seq,
                                              std::string_view title_fallback);

}  // namespace vantrel::transport
