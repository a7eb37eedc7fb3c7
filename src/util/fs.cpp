/*
 * Creates, reads, replaces and vets files through POSIX calls, with failures reported as error
 * values. Replacing a file goes through a randomly named temporary in the same folder that is
 * renamed over the target; write_data_file first reads the old file and keeps a copy when its
 * content can't be used. Reads check the opened descriptor rather than the path, so the file that
 * was checked is the one that is read. Temporary files for other uses live in a per-user folder
 * and belong to a TempFile, which deletes them.
 */
#include "util/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <vector>

#include "util/random.hpp"
#include "util/time.hpp"

namespace vantrel::util {

std::string errno_text(int err) {
    char buf[256];
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    // The GNU strerror_r returns a pointer that need not be buf, so its return value must be used;
    // the other variant returns a number and fills buf.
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
    // Ancestors come first: for /a/b/c with only /a present, the recursion makes /a/b and then
    // this call makes c. It stops at an existing folder, at an empty parent or at the root, which
    // is its own parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        VANTREL_TRY_STATUS(ensure_private_dir(dir.parent_path()));
    }
    // EEXIST is accepted because another process may have made the folder since the check above;
    // the next check still refuses an entry that is no folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return make_error(errno_text(errno));
    if (!fs::is_directory(dir, ec)) return make_error(errno_text(ENOTDIR));
    return {};
}

namespace {

// Owns one descriptor and closes it on scope exit. Code that closes by hand must set fd to -1
// afterwards, or the number is closed twice, by then perhaps belonging to another file. Copying an
// Fd would do the same.
struct Fd {
    int fd = -1;
    ~Fd() { if (fd >= 0) ::close(fd); }
};

Status write_all(int fd, std::string_view content) {
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        // write may take fewer bytes than offered, so the loop moves on by what was taken; a
        // signal before any byte was written just repeats the call.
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
        // The open descriptor passes to the caller, who has to close it.
        if (fd >= 0) return std::pair{fd, p};
        // Only a name that is taken is worth another random tag; other errors would come back on
        // each of the 16 tries.
        if (errno != EEXIST) return make_error(errno_text(errno));
    }
    return make_error(errno_text(EEXIST));
}

}  // namespace

namespace {

constexpr std::string_view kTempInfix = ".tmp-";
constexpr std::size_t kTempTagChars = 16;  // random_hex(8)

// For "a/settings.json" this gives ".settings.json.tmp-", to which open_exclusive adds the 16 hex
// digits. is_atomic_write_temp_name has to recognise the same shape, so change both together.
std::string atomic_write_temp_stem(const fs::path& path) { return "." + path.filename().string() + std::string(kTempInfix); }

}  // namespace

Status write_new_file(const fs::path& path, std::string_view content) {
    Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd.fd < 0) return make_error(errno_text(errno));
    auto written = write_all(fd.fd, content);
    // Closed by hand because close can report a write error, which the destructor of Fd would
    // drop.
    const int closed = ::close(fd.fd);
    const int close_err = errno;
    fd.fd = -1;
    if (!written || closed != 0) {
        ::unlink(path.c_str());
        return written ? make_error(errno_text(close_err)) : written;
    }
    return {};
}

Status write_file_atomic(const fs::path& path, std::string_view content, mode_t mode, Durability durability) {
    fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The temporary sits in the target's own folder because rename can't move a file across file
    // systems. It starts as 0600, so nobody else can open it while it is being written.
    VANTREL_TRY(auto opened, open_exclusive(dir, atomic_write_temp_stem(path), "", 0600));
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
    // The mode given to open is cut by the umask; fchmod sets exactly the one asked for, before
    // the file appears under its final name.
    if (::fchmod(fd.fd, mode) != 0) return fail(errno);
    const bool synced = durability == Durability::synced;
    // The content must reach the disk before the rename, or a power cut could leave the new name
    // on an incomplete file.
    if (synced && ::fsync(fd.fd) != 0) return fail(errno);
    if (::close(fd.fd) != 0) {
        fd.fd = -1;
        return fail(errno);
    }
    fd.fd = -1;
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    if (!synced) return {};
    // Make the rename itself durable.
    Fd dfd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dfd.fd >= 0) ::fsync(dfd.fd);
    return {};
}

bool is_atomic_write_temp_name(std::string_view name) {
    // The shortest match has 23 characters: a dot, one character of the target's name, ".tmp-" and
    // 16 digits.
    if (name.size() < 1 + 1 + kTempInfix.size() + kTempTagChars || name.front() != '.') return false;
    const std::string_view tag = name.substr(name.size() - kTempTagChars);
    const std::string_view head = name.substr(0, name.size() - kTempTagChars);
    if (!head.ends_with(kTempInfix)) return false;
    return std::all_of(tag.begin(), tag.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::size_t remove_stale_temp_files(const fs::path& dir) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& p = it->path();
        if (!is_atomic_write_temp_name(p.filename().string())) continue;
        struct stat st{};
        // Only our own plain files; a link of that name is not followed.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
        if (::unlink(p.c_str()) == 0) ++removed;
    }
    return removed;
}

Status restrict_private_dir(const fs::path& dir) {
    Fd dfd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dfd.fd < 0) {
        if (errno == ENOENT) return {};
        return make_error(errno_text(errno));
    }
    struct stat st{};
    // Owner and mode are read from the open descriptor, so the chmod below hits the very folder
    // that was checked even if the path is renamed meanwhile.
    if (::fstat(dfd.fd, &st) != 0) return make_error(errno_text(errno));
    if (st.st_uid != ::geteuid()) return make_error("folder " + dir.string() + " is not ours");
    // The mask 07777 includes the set-id and sticky bits, so a folder at 02700 is also brought to
    // 0700.
    if ((st.st_mode & 07777) != 0700 && ::fchmod(dfd.fd, 0700) != 0) return make_error(errno_text(errno));
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A link is looked at, not followed; nobody else can swap the entry
        // between the look and the change in a folder that is now 0700.
        struct stat fst{};
        if (::fstatat(dfd.fd, name.c_str(), &fst, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(fst.st_mode) || fst.st_uid != ::geteuid()) continue;
        if ((fst.st_mode & 07777) != 0600) (void)::fchmodat(dfd.fd, name.c_str(), 0600, 0);
    }
    return {};
}

namespace {

// Turns errno from opening a file into the codes callers branch on. write_data_file relies on
// kFileNotFound to tell a first write from a file it can't read.
Error open_error(int err) {
    if (err == ENOENT) return make_error(std::string(kFileNotFound), errno_text(err));
    // O_NOFOLLOW refuses a link in the file's place.
    if (err == ELOOP) return make_error(std::string(kNotRegularFile), "not a regular file");
    return make_error(errno_text(err));
}

int open_for_reading(const fs::path& path) {
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
}

Error too_large() { return make_error(std::string(kFileTooLarge), "file too large"); }

}  // namespace

Result<std::string> read_file_bounded(const fs::path& path, std::size_t max_bytes) {
    Fd fd{open_for_reading(path)};
    if (fd.fd < 0) return open_error(errno);
    struct stat st{};
    if (::fstat(fd.fd, &st) != 0) return make_error(errno_text(errno));
    // O_NONBLOCK lets a FIFO open at once, so it is this check that turns it away before any read.
    if (!S_ISREG(st.st_mode)) return make_error(std::string(kNotRegularFile), "not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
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
        // Checked again for each block because the file may grow after fstat; the size seen there
        // serves only as an early refusal and a reservation.
        if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

namespace {

// The byte copy for file systems without hard links; only a regular file.
Status copy_file_exclusive(const fs::path& from, const fs::path& to) {
    Fd in{open_for_reading(from)};
    if (in.fd < 0) return open_error(errno);
    struct stat st{};
    if (::fstat(in.fd, &st) != 0) return make_error(errno_text(errno));
    if (!S_ISREG(st.st_mode)) return make_error(std::string(kNotRegularFile), "not a regular file");
    // O_EXCL makes the copy fail rather than overwrite an entry already at `to`, and the unlinks
    // below therefore only remove the file created here.
    Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (out.fd < 0) return make_error(errno_text(errno));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::unlink(to.c_str());
            return make_error(errno_text(err));
        }
        if (n == 0) break;
        if (auto w = write_all(out.fd, std::string_view(buf, static_cast<std::size_t>(n))); !w) {
            ::unlink(to.c_str());
            return w;
        }
    }
    // The copy is synced before success is reported, since the caller goes on to replace the
    // original.
    if (::fsync(out.fd) != 0) {
        const int err = errno;
        ::unlink(to.c_str());
        return make_error(errno_text(err));
    }
    return {};
}

}  // namespace

Result<fs::path> keep_corrupt_copy(const fs::path& path) {
    const std::int64_t now = unix_ms();
    // A name taken already (two copies within one millisecond) moves to the next one.
    for (std::int64_t ms = now; ms < now + 16; ++ms) {
        fs::path target = path;
        target += ".corrupt-" + std::to_string(ms);
        // A hard link keeps the old content reachable after write_file_atomic renames a new file
        // over `path`, because the rename replaces the name and not the data behind it.
        if (::link(path.c_str(), target.c_str()) == 0) return target;
        const int err = errno;
        if (err == EEXIST) continue;
        if (err == ENOENT) return open_error(err);
        // Other link errors, such as a file system without hard links, fall back to a byte copy
        // under the same target name.
        if (auto copied = copy_file_exclusive(path, target); !copied) return std::move(copied).error();
        return target;
    }
    return make_error(errno_text(EEXIST));
}

Status write_data_file(const fs::path& path, std::string_view content, const DataFileRules& rules) {
    if (content.size() > rules.max_bytes)
        return make_error(std::string(kFileTooLarge), "file too large (" + std::to_string(content.size()) +
                                                          " bytes, at most " + std::to_string(rules.max_bytes) + ")");
    struct stat st{};
    // A folder in the file's place is no file to keep: the rename fails on it.
    if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        // With a bound of 100 bytes, an old file of 150 makes this read fail with kFileTooLarge,
        // so it is copied aside before the write. A file that vanished since the lstat counts as
        // gone and needs no copy.
        auto current = read_file_bounded(path, rules.max_bytes);
        const bool gone = !current && current.error().code() == kFileNotFound;
        // Without a `usable` function, any text that could be read within the bound is accepted.
        const bool usable = gone || (current && (!rules.usable || rules.usable(*current)));
        if (!usable) {
            if (auto kept = keep_corrupt_copy(path); !kept)
                return make_error("cannot keep a copy of the unreadable file: " + kept.error().text());
        }
    }
    return write_file_atomic(path, content, 0600);
}

Result<fs::path> private_temp_dir() {
    fs::path base;
    if (const char* t = std::getenv("TMPDIR"); t && *t) base = t;
    else base = "/tmp";
    fs::path dir = base / ("pelk-" + std::to_string(::getuid()));
    // An existing entry is no error yet, since the folder is reused between runs; the lstat checks
    // below decide whether it will do.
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
    // Created and closed at once: the TempFile holds only the name, and users open the file again
    // by its path.
    VANTREL_TRY(auto opened, open_exclusive(dir, std::string(prefix), suffix, 0600));
    ::close(opened.first);
    return TempFile(opened.second);
}

// An empty path_ means there is nothing to delete. A moved-from path has an unspecified value, so
// it is cleared explicitly; otherwise the source's destructor could delete the file its new owner
// holds.
TempFile::TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        // The file held so far is deleted first, since its name is lost with the assignment.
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
    // Clearing path_ takes the file out of the destructor's reach; from here on the caller has to
    // delete it.
    fs::path p = std::move(path_);
    path_.clear();
    return p;
}

namespace {

bool trusted_owner(const struct stat& st) { return st.st_uid == ::getuid() || st.st_uid == 0; }

bool trusted_mode(const struct stat& st) {
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
    // A folder of mode 01777 passes through its sticky bit, while 0777 fails; a group-writable
    // file such as 0664 fails in either case, as the bit counts only for folders.
    return S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

// Every existing prefix of an absolute, lexically normal path (lstat: links are
// judged by their owner, since their own mode means nothing).
bool trusted_chain_as_written(const fs::path& path) {
    fs::path prefix;
    for (const auto& part : path) {
        // For /opt/x/run.sh the prefixes checked are /, /opt, /opt/x and the file itself.
        prefix /= part;
        struct stat st{};
        if (::lstat(prefix.c_str(), &st) != 0) return false;
        if (!trusted_owner(st)) return false;
        if (!S_ISLNK(st.st_mode) && !trusted_mode(st)) return false;
    }
    return true;
}

bool trusted_chain_resolved(const fs::path& canonical) {
    struct stat st{};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    for (fs::path p = canonical;; p = p.parent_path()) {
        if (::stat(p.c_str(), &st) != 0) return false;
        if (!trusted_owner(st) || !trusted_mode(st)) return false;
        // The root is its own parent, and since this test comes after the checks, the root is
        // checked too.
        if (p == p.parent_path()) break;
    }
    return true;
}

}  // namespace

bool is_trusted_script_path(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    if (ec) return false;
    absolute = absolute.lexically_normal();
    fs::path canonical = fs::canonical(absolute, ec);
    if (ec) return false;
    // Both walks are needed: the resolved one covers the folders that really hold the file, the
    // written one covers links on the way, whose owner could point them elsewhere.
    return trusted_chain_resolved(canonical) && trusted_chain_as_written(absolute);
}

}  // namespace vantrel::util
