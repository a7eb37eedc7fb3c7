// The built-in clips, embedded byte for byte from data/voice_clips. The table
// the generator writes names each file with its length and hash, so a new
// clip changes this source too and no build cache serves the old one.
#include "speech/voice_clip_data.hpp"

#ifndef VANTREL_VOICE_CLIP_DIR
#error "VANTREL_VOICE_CLIP_DIR must name the folder of the clip files"
#endif

#define VANTREL_CLIP_ASM(stem)                                                    \
    __asm__(".pushsection .rodata.vantrel_voice_clips,\"a\",@progbits\n"          \
            ".balign 4\n"                                                         \
            ".globl vantrel_voice_clip_" #stem "\n"                               \
            ".hidden vantrel_voice_clip_" #stem "\n"                              \
            "vantrel_voice_clip_" #stem ":\n"                                     \
            ".incbin \"" VANTREL_VOICE_CLIP_DIR "/" #stem ".adpcm\"\n"            \
            ".globl vantrel_voice_clip_" #stem "_end\n"                           \
            ".hidden vantrel_voice_clip_" #stem "_end\n"                          \
            "vantrel_voice_clip_" #stem "_end:\n"                                 \
            ".popsection\n");

#define CLIP(stem, bytes, hash) VANTREL_CLIP_ASM(stem)
#include "speech/voice_clip_table.inc"
#undef CLIP

extern "C" {
#define CLIP(stem, bytes, hash) \
    extern const unsigned char vantrel_voice_clip_##stem[]; \
    extern const unsigned char vantrel_voice_clip_##stem##_end[];
#include "speech/voice_clip_table.inc"
#undef CLIP
}

namespace vantrel::speech {
namespace {

struct ClipRef {
    const unsigned char* begin;
    const unsigned char* end;
};

// Languages outer, voices inner, as the generator writes the table.
const ClipRef kClips[] = {
#define CLIP(stem, bytes, hash) {vantrel_voice_clip_##stem, vantrel_voice_clip_##stem##_end},
#include "speech/voice_clip_table.inc"
#undef CLIP
};
static_assert(std::size(kClips) == kClipLanguages.size() * kClipVoices.size());

}  // namespace

std::span<const std::uint8_t> embedded_voice_clip(std::size_t language, std::size_t voice) {
    const ClipRef& c = kClips[language * kClipVoices.size() + voice];
    return {reinterpret_cast<const std::uint8_t*>(c.begin), static_cast<std::size_t>(c.end - c.begin)};
}

}  // namespace vantrel::speech
