/*
 * Streams a recording from the clock into a temporary file, then turns it into the wanted file
 * without showing a partial one. fetch_recording gives a FetchedRecording that owns the temporary;
 * its head can then be read, or it can be converted to one of two WAV forms or kept unchanged.
 * Conversions read it through a descriptor of their own and write to a new PartFile beside the
 * target. Only commit makes a result visible, and a return before it lets the destructors remove
 * what was written. Keeping a recording uses up the fetched file, so it has to come last.
 */
#include "recorder_notes/recording_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "recorder_notes/recording_wav.hpp"
#include "transport/lan/clock_http.hpp"
#include "util/fs.hpp"
#include "util/random.hpp"

namespace vantrel::recorder_notes {
namespace {

// Gives the failure its own code, so a caller can tell a full or broken disk from an error of the
// LAN link.
Error disk_error(std::string text) { return make_error(kRecordingDiskError, std::move(text)); }

constexpr std::size_t kCopyChunk = 256 * 1024;

}  // namespace

std::string path_text(const fs::path& path) { return path.string(); }

// `dir` should be the target's own folder, because the rename in commit cannot cross file systems.
Result<PartFile> PartFile::create(const fs::path& dir, std::string_view target_name) {
    // A name that is taken (a crash's leftover, a planted link) gets another try.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // Drawn anew for each attempt; a reused suffix would meet the same taken name four times.
        auto suffix = util::random_hex(8);
        if (!suffix) return disk_error(suffix.error().text());
        PartFile f;
        f.path_ = dir / ("." + std::string(target_name) + ".part-" + *suffix);
        f.fd_ = ::open(f.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (f.fd_ >= 0) return f;
        // errno is saved before later calls can change it. The path is cleared because the
        // destructor unlinks path_, and after EEXIST that file belongs to someone else.
        const int err = errno;
        f.path_.clear();
        if (err != EEXIST) return disk_error(util::errno_text(err));
    }
    return disk_error(util::errno_text(EEXIST));
}

PartFile::PartFile(PartFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    // A moved-from path has no specified value, so it is cleared by hand; otherwise the source's
    // destructor could delete the file now owned here.
    other.path_.clear();
    other.fd_ = -1;
}

PartFile& PartFile::operator=(PartFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed and removed first, or its descriptor and its name on disk
        // would be lost track of.
        discard();
        path_ = std::move(other.path_);
        fd_ = other.fd_;
        other.path_.clear();
        other.fd_ = -1;
    }
    return *this;
}

PartFile::~PartFile() { discard(); }

// Both fields are reset, so a second call does nothing. After a successful commit both are already
// empty and the target is left alone.
void PartFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

Status PartFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A short write just goes round the loop with the rest. A return of 0 sets no errno, so it
        // is reported as a full disk instead of looping forever.
        if (n <= 0) return disk_error(util::errno_text(n < 0 ? errno : ENOSPC));
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// pwrite does not move the descriptor's position, so this can be mixed with write. If 60 of 100
// bytes at offset 0 are taken, the loop goes on with 40 bytes at offset 60.
Status PartFile::write_at(std::uint64_t offset, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return disk_error(util::errno_text(n < 0 ? errno : ENOSPC));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        offset += static_cast<std::uint64_t>(n);
    }
    return {};
}

Status PartFile::commit(const fs::path& target) {
    // The contents have to reach the disk before the name does, or a crash after the rename could
    // leave an incomplete target.
    if (::fsync(fd_) != 0) return disk_error(util::errno_text(errno));
    const int fd = fd_;
    // Given up before close, so that the destructor cannot close the same number again after a
    // failure, when it may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return disk_error(util::errno_text(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return disk_error(util::errno_text(errno));
    path_.clear();
    return {};
}

Result<FetchedRecording> fetch_recording(const transport::lan::LanLink& link,
                                         const transport::lan::ClockBaseUrl& base, std::string_view path,
                                         std::int64_t timeout_ms, const fs::path& dir, std::string_view target_name) {
    VANTREL_TRY(PartFile file, PartFile::create(dir, target_name));
    // The sink can only answer true or false, so the disk's error is kept here until the stream
    // has ended.
    std::optional<Error> write_failed;
    auto sink = [&](std::string_view chunk) {
        auto written = file.write(chunk);
        if (written) return true;
        write_failed = std::move(written).error();
        return false;
    };
    auto got = transport::lan::stream_lan_reply_body(link, base, path, timeout_ms, kRecordingMaxBytes, sink);
    // Looked at before the stream's own result, so a disk failure is reported as such and not as
    // whatever the stream makes of a refused chunk.
    if (write_failed) return std::move(*write_failed);
    if (!got) return std::move(got).error();
    return FetchedRecording{std::move(file), *got};
}

Result<std::uint64_t> convert_recording_to_wav(FetchedRecording& fetched, const fs::path& target) {
    // The part file's own descriptor is write-only, so the body is opened again by path for
    // reading.
    const int in = ::open(fetched.file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return disk_error(util::errno_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    VANTREL_TRY(PartFile out, PartFile::create(target.parent_path(), target.filename().string()));
    RecordingWavConverter conv;
    std::vector<std::uint8_t> buf(kCopyChunk);
    std::uint64_t written = 0;
    // Run after each chunk so that output does not pile up in memory. Without the clear, the same
    // bytes would be written again next time.
    auto flush = [&]() -> Status {
        std::vector<std::uint8_t>& o = conv.output();
        VANTREL_TRY_STATUS(out.write(std::string_view(reinterpret_cast<const char*>(o.data()), o.size())));
        written += o.size();
        o.clear();
        return {};
    };
    while (true) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return disk_error(util::errno_text(errno));
        if (n == 0) break;
        VANTREL_TRY_STATUS(conv.feed(std::span<const std::uint8_t>(buf.data(), static_cast<std::size_t>(n))));
        VANTREL_TRY_STATUS(flush());
    }
    VANTREL_TRY_STATUS(conv.finish());
    VANTREL_TRY_STATUS(flush());
    // The header goes to offset 0 by position once the rest is written, and is not added to
    // `written`.
    if (auto header = conv.wav_header())
        VANTREL_TRY_STATUS(out.write_at(0, std::string_view(reinterpret_cast<const char*>(header->data()), header->size())));
    VANTREL_TRY_STATUS(out.commit(target));
    return written;
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Fills the whole span or gives an error, so callers need not handle short reads. An empty span
// succeeds without reading.
Status pread_exact(int fd, std::uint64_t offset, std::span<std::uint8_t> out) {
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return disk_error(util::errno_text(errno));
        // The file shrank under us.
        if (n == 0) return disk_error(util::errno_text(EIO));
        got += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<Wav16kWritten> convert_recording_to_wav16k(FetchedRecording& fetched, const fs::path& target) {
    Fd in{::open(fetched.file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return disk_error(util::errno_text(errno));
    VANTREL_TRY(PartFile out, PartFile::create(target.parent_path(), target.filename().string()));
    // Both callbacks take explicit offsets, so the conversion does not depend on either file's
    // current position.
    auto read = [&](std::uint64_t offset, std::span<std::uint8_t> buf) { return pread_exact(in.fd, offset, buf); };
    auto write = [&](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
        return out.write_at(offset, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    };
    VANTREL_TRY(const Wav16kWritten written, stream_clip_to_wav16k(fetched.bytes, read, write));
    VANTREL_TRY_STATUS(out.commit(target));
    return written;
}

Result<std::string> fetched_head(const FetchedRecording& fetched, std::size_t n) {
    Fd in{::open(fetched.file.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)};
    if (in.fd < 0) return disk_error(util::errno_text(errno));
    // Sized by the smaller of the two: n = 16 with 10 bytes fetched gives 10. Asking for all 16
    // would end in EIO at the end of the file.
    std::string head(static_cast<std::size_t>(std::min<std::uint64_t>(n, fetched.bytes)), '\0');
    VANTREL_TRY_STATUS(pread_exact(in.fd, 0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(head.data()), head.size())));
    return head;
}

// Nothing is copied: the part file itself is renamed. Afterwards `fetched` has no path, so it can
// no longer be read or converted.
Status keep_recording_as_is(FetchedRecording& fetched, const fs::path& target) {
    return fetched.file.commit(target);
}

}  // namespace vantrel::recorder_notes
