#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "util/random.hpp"
#include "util/time.hpp"

namespace vantrel::util {

std::string errno_text(int err) {
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    return ::strerror_r(err, buf, sizeof buf);
#else
    ::strerror_r(err, buf, sizeof buf);
    return buf;
#endif
}

Status ensure_private_dir(const fs::path& dir) {
    if (dir.empty()) return {};
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        VANTREL_TRY_STATUS(ensure_private_dir(dir.parent_path()));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text(errno));
    if (!fs::is_directory(dir, ec)) return make_error(errno_text(ENOTDIR));
    return {};
}

namespace {

struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

Status write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

// Opens a new file exclusively next to `base`, with a random suffix.
Result<std::pair<int, fs::path>> open_exclusive(const fs::path& dir, const std::string& stem,
                                                std::string_view suffix, mode_t mode) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        VANTREL_TRY(auto tag, random_hex(8));
        fs::path p = dir / (stem + tag + std::string(suffix));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) return std::pair{fd, p};
        if (errno != EEXIST) return make_error(errno_text(errno));
    }
    return make_error(errno_text(EEXIST));
}

}  // namespace

Status write_file_atomic(const fs::path& path, std::string_view content, mode_t mode) {
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    VANTREL_TRY(auto opened, open_exclusive(dir, "." + path.filename().string() + ".tmp-", "", 0600));
    Fd fd{opened.first};
    const fs::path& tmp = opened.second;
    auto fail = [&](int err) -> Status {
        ::unlink(tmp.c_str());
        return make_error(errno_text(err));
    };
    if (auto st = write_all(fd.fd, content); !st) {
        ::unlink(tmp.c_str());
        return st;
    }
    if (::fchmod(fd.fd, mode) != 0) return fail(errno);
    if (::fsync(fd.fd) != 0) return fail(errno);
    if (::close(fd.fd) != 0) {
        fd.fd = -1;
        return fail(errno);
    }
    fd.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    // Make the rename itself durable.
    Fd dfd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dfd.fd >= 0) ::fsync(dfd.fd);
    return {};
}

Result<std::string> read_file_bounded(const fs::path& path, std::size_t max_bytes) {
    Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) return make_error(errno_text(errno));
    struct stat st{};
    if (::fstat(fd.fd, &st) != 0) return make_error(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return make_error("file too large");
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return make_error(errno_text(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return make_error("file too large");
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<fs::path> keep_corrupt_copy(const fs::path& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    fs::path target = path;
    target += ".corrupt-" + std::to_string(unix_ms());
    fs::rename(path, target, ec);
    if (ec) return std::nullopt;
    return target;
}

Result<fs::path> private_temp_dir() {
    fs::path base;
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    else base = "/tmp";
    fs::path dir = base / ("pelk-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text(errno));
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return make_error(errno_text(errno));
    // Someone else's folder or a planted link is never used.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return make_error("temporary folder " + dir.string() + " is not private");
    return dir;
}

Result<TempFile> TempFile::create(std::string_view prefix, std::string_view suffix) {
    VANTREL_TRY(auto dir, private_temp_dir());
    VANTREL_TRY(auto opened, open_exclusive(dir, std::string(prefix), suffix, 0600));
    ::close(opened.first);
    return TempFile(opened.second);
}

TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) ::unlink(path_.c_str());
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempFile::~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
}

fs::path TempFile::release() {
    fs::path p = std::move(path_);
    path_.clear();
    return p;
}

}  // namespace vantrel::util
