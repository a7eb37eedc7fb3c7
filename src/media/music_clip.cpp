#include "media/music_clip.hpp"

#include "util/base64.hpp"

namespace vantrel::media {
namespace {

constexpr std::size_t kMaxTextChars = 21849;  // refused from this length on
constexpr std::size_t kMinClipBytes = 5;
constexpr std::size_t kMaxClipBytes = 16004;

}  // namespace

Result<ClockAdpcmClip> decode_music_clip(std::string_view text) {
    // The length check comes first, so an oversized text is never decoded.
    if (text.size() >= kMaxTextChars) return make_error("Music clip exceeds two seconds");
    auto bytes = util::base64_decode(text);
    if (!bytes) return make_error("Invalid music clip");
    const auto& b = *bytes;
    if (b.size() < kMinClipBytes || b.size() > kMaxClipBytes || b[2] > 88 || b[3] != 0)
        return make_error("Invalid two-second clock audio clip");
    return std::move(*bytes);
}

}  // namespace vantrel::media
