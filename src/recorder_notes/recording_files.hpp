#pragma once
// Recordings fetched from the clock into the recordings folder. The body is
// streamed into a file of its own (created exclusively beside the target),
// then converted piece by piece into a second one that is renamed over the
// target only when whole: a failure leaves an earlier file as it was and no
// temporary file behind, and memory stays flat whatever the length.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "transport/lan/endpoint.hpp"
#include "recorder_notes/wav16k_stream.hpp"
#include "transport/lan/lan_link.hpp"
#include "util/result.hpp"

namespace vantrel::recorder_notes {

namespace fs = std::filesystem;

// The card holds hours of audio; the clock client's usual cap would refuse them.
inline constexpr std::size_t kRecordingMaxBytes = std::size_t{256} << 20;
// Error code of a failure on this machine's disk (not the clock's).
inline constexpr std::string_view kRecordingDiskError = "recording_disk";

// A file created exclusively (O_EXCL, no links followed, 0600) in a folder,
// named ".<target>.part-<random>"; removed on destruction unless renamed.
class PartFile {
public:
    static Result<PartFile> create(const fs::path& dir, std::string_view target_name);
    PartFile() = default;
    PartFile(PartFile&& other) noexcept;
    PartFile& operator=(PartFile&& other) noexcept;
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    ~PartFile();

    const fs::path& path() const { return path_; }
    int fd() const { return fd_; }
    // Writes all of it; the system's error text on failure.
    Status write(std::string_view bytes);
    Status write_at(std::uint64_t offset, std::string_view bytes);
    // fsync, close and rename over `target`.
    Status commit(const fs::path& target);

private:
    void discard();
    fs::path path_;
    int fd_ = -1;
};

// A recording's body on disk, as fetched.
struct FetchedRecording {
    PartFile file;
    std::uint64_t bytes = 0;
};

// GET base + path (at most kRecordingMaxBytes) into a new part file in `dir`
// for `target_name`. Errors: the LAN link's texts; a disk failure has the
// code kRecordingDiskError and the system's text.
Result<FetchedRecording> fetch_recording(const transport::lan::LanLink& link,
                                         const transport::lan::ClockBaseUrl& base, std::string_view path,
                                         std::int64_t timeout_ms, const fs::path& dir, std::string_view target_name);

// Converts the fetched body (WAV as it is, PELK decoded) into `target`.
// Gives the WAV's size. Errors: "Invalid PELK/WAV recording header"; a disk
// failure has the code kRecordingDiskError and the system's text.
Result<std::uint64_t> convert_recording_to_wav(FetchedRecording& fetched, const fs::path& target);

// `clip_to_wav16k` of the fetched body, streamed into `target` (renamed over
// it when whole). Errors: the decoders' texts; a disk failure has the code
// kRecordingDiskError and the system's text.
Result<Wav16kWritten> convert_recording_to_wav16k(FetchedRecording& fetched, const fs::path& target);

// The first bytes of the fetched body (fewer when it is shorter).
Result<std::string> fetched_head(const FetchedRecording& fetched, std::size_t n);

// Puts the fetched body at `target` unchanged. Error: the system's text.
Status keep_recording_as_is(FetchedRecording& fetched, const fs::path& target);

std::string path_text(const fs::path& path);

}  // namespace vantrel::recorder_notes
