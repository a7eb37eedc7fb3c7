/*
 * Turns a recording into mono 16-bit samples through libsndfile. A path is opened and checked
 * first, then its descriptor takes the same route as one passed in directly: the library opens it,
 * the header's figures are checked, and the frames are mixed down block by block. Each function
 * closes only what it opened itself.
 */
#include "platform/audio_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "media/sndfile_api.hpp"
#include "util/fs.hpp"

namespace vantrel::platform {
namespace {

constexpr const char* kCouldNotRead = "could_not_read_recording";
constexpr const char* kInvalidBuffer = "invalid_recording_buffer";

Result<AudioFileData> read_open(const media::SndfileApi& lib, SNDFILE* file, const SF_INFO& info) {
    // These figures come from the file's header, so they are bounded before the casts, the reserve
    // and the block size rely on them.
    if (info.frames < 1 || static_cast<std::uint64_t>(info.frames) > kMaxRecordingFrames || info.channels < 1 ||
        info.channels > kMaxRecordingChannels || info.samplerate < 1 || info.samplerate > 384000)
        return make_error(kInvalidBuffer, kInvalidBuffer);
    AudioFileData out;
    out.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    out.samples.reserve(static_cast<std::size_t>(info.frames));
    const auto channels = static_cast<std::size_t>(info.channels);
    // Blocks of frames, mixed down as they come, so memory follows the mono
    // length whatever the channel count.
    constexpr std::size_t kBlockFrames = 4096;
    std::vector<float> block(kBlockFrames * channels);
    while (out.samples.size() < static_cast<std::size_t>(info.frames)) {
        sf_count_t got = lib.readf_float(file, block.data(), static_cast<sf_count_t>(kBlockFrames));
        // A file that ends before its header's frame count keeps the samples read so far, unless
        // the library reports an error below.
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            float sum = 0;
            // Samples are interleaved: with 2 channels, frame 3 is block[6] and block[7].
            for (std::size_t c = 0; c < channels; ++c) sum += block[static_cast<std::size_t>(f) * channels + c];
            float v = sum / static_cast<float>(channels);
            // NaN would pass through the clamp and leave lrint without a defined result.
            if (!std::isfinite(v)) v = 0;
            // Full scale is uneven: 1.0 gives 32768 and is cut to 32767, while -1.0 fits as
            // -32768.
            v = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
            out.samples.push_back(static_cast<std::int16_t>(std::lrint(v)));
        }
    }
    if (lib.error(file) != SF_ERR_NO_ERROR) return make_error(kCouldNotRead, lib.strerror(file));
    if (out.samples.empty()) return make_error(kInvalidBuffer, kInvalidBuffer);
    return out;
}

}  // namespace

Result<AudioFileData> read_audio_fd(int fd) {
    auto api = media::sndfile_api();
    if (!api) return make_error(kCouldNotRead, api.error().text());
    const media::SndfileApi& lib = **api;
    SF_INFO info{};
    // SF_FALSE leaves the descriptor open when the library's handle is closed, so it stays the
    // caller's to close.
    SNDFILE* file = lib.open_fd(fd, SFM_READ, &info, SF_FALSE);
    if (!file) return make_error(kCouldNotRead, lib.strerror(nullptr));
    auto r = read_open(lib, file, info);
    lib.close(file);
    return r;
}

Result<AudioFileData> read_audio_file(const std::filesystem::path& path) {
    // Non-blocking open: a FIFO without a writer must not hang the reader.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return make_error(kCouldNotRead, util::errno_text(errno));
    struct stat st {};
    // Checking the open descriptor, not the path, ties the answer to the very file that is read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return make_error(kCouldNotRead, "not a regular file");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto r = read_audio_fd(fd);
    ::close(fd);
    return r;
}

}  // namespace vantrel::platform
