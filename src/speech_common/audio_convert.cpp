/*
 * Turns one WAV file into another by passing its content through four steps in memory: read,
 * parse, resample, encode. Output is written only once they have all succeeded, so an earlier
 * failure leaves the target path untouched.
 */
#include "speech_common/audio_convert.hpp"

#include <span>
#include <string_view>

#include "media/resample.hpp"
#include "media/wav.hpp"
#include "util/fs.hpp"

namespace vantrel::speech_common {

Result<std::uint64_t> convert_wav_to_16k_mono(const std::filesystem::path& in, const std::filesystem::path& out) {
    VANTREL_TRY(std::string bytes, util::read_file_bounded(in, kMaxConvertInputBytes));
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // The span only borrows from `bytes`, which must stay alive and unchanged while the parser
    // reads.
    VANTREL_TRY(media::WavAudio wav, media::parse_wav(std::span(data, bytes.size())));
    VANTREL_TRY(media::Pcm16 pcm, media::resample_pcm16_to_16k(wav.sample_rate, wav.samples));
    const auto wav16 = media::write_wav_pcm16(media::kClockSampleRate, pcm);
    // The caller reads the clip at once; it need not survive a power cut.
    VANTREL_TRY_STATUS(util::write_file_atomic(
        out, std::string_view(reinterpret_cast<const char*>(wav16.data()), wav16.size()), 0600,
        util::Durability::rename_only));
    return static_cast<std::uint64_t>(wav16.size());
}

}  // namespace vantrel::speech_common
