#include "cli_hooks/config_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/fs.hpp"
#include "util/random.hpp"
#include "util/time.hpp"
#include "util/text.hpp"

namespace vantrel::cli_hooks {
namespace {

// As many hops as the kernel follows before it gives up (ELOOP).
constexpr int kMaxLinkHops = 40;

Error read_error(const fs::path& path, std::string_view reason) {
    return make_error("Failed to read " + path_text(path) + ": " + std::string(reason));
}

// Follows links at the end of the path, one hop at a time, so a link whose
// target does not exist yet still leads somewhere to write.
Result<fs::path> follow_links(const fs::path& path) {
    fs::path p = path;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) return p;
            return make_error(util::errno_text(errno));
        }
        if (!S_ISLNK(st.st_mode)) return p;
        std::error_code ec;
        fs::path next = fs::read_symlink(p, ec);
        if (ec) return make_error(ec.message());
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return make_error(util::errno_text(ELOOP));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// 0, or the errno of the failure.
int write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// A new file holding `content` with `mode`, flushed to disk; an existing
// entry of the name (a link included) fails with EEXIST. 0 or the errno.
int write_exclusive(const fs::path& path, std::string_view content, mode_t mode) {
    Fd fd{::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (fd.fd < 0) return errno;
    int err = write_all(fd.fd, content);
    if (err == 0 && ::fchmod(fd.fd, mode) != 0) err = errno;
    if (err == 0 && ::fsync(fd.fd) != 0) err = errno;
    if (::close(fd.fd) != 0 && err == 0) err = errno;
    fd.fd = -1;
    if (err != 0) ::unlink(path.c_str());
    return err;
}

// The backup appears whole or not at all: it is written under a temporary
// name and linked to its own name, which fails when that name is taken.
// Gives false when an entry of the name was there already.
Result<bool> create_backup(const fs::path& backup, std::string_view content, mode_t mode) {
    struct stat st{};
    if (::lstat(backup.c_str(), &st) == 0) return false;
    const fs::path dir = backup.parent_path();
    fs::path tmp;
    int err = EEXIST;
    for (int attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
        VANTREL_TRY(std::string tag, util::random_hex(8));
        tmp = dir / ("." + backup.filename().string() + ".tmp-" + tag);
        err = write_exclusive(tmp, content, mode);
    }
    if (err != 0) return make_error(util::errno_text(err));
    const int linked = ::link(tmp.c_str(), backup.c_str());
    const int link_err = errno;
    ::unlink(tmp.c_str());
    if (linked != 0) {
        if (link_err == EEXIST) return false;
        // A file system without hard links: the exclusive create itself.
        err = write_exclusive(backup, content, mode);
        if (err == EEXIST) return false;
        if (err != 0) return make_error(util::errno_text(err));
    }
    Fd dfd{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dfd.fd >= 0) ::fsync(dfd.fd);
    return true;
}

}  // namespace

std::string path_text(const fs::path& path) { return util::utf8_lossy(path.native()); }

bool path_exists(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

Result<ConfigFile> locate_config_file(const fs::path& path) {
    ConfigFile file;
    file.path = path;
    auto target = follow_links(path);
    if (!target) return read_error(path, target.error().text());
    file.target = std::move(*target);
    struct stat st{};
    if (::lstat(file.target.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return file;
        return read_error(path, util::errno_text(errno));
    }
    file.exists = true;
    if (S_ISREG(st.st_mode)) file.mode = st.st_mode & 07777;
    return file;
}

Result<ConfigFile> read_config_text(const fs::path& path) {
    VANTREL_TRY(ConfigFile file, locate_config_file(path));
    if (!file.exists) return file;
    // Looked at before it is opened: a FIFO or a device is never opened.
    struct stat st{};
    if (::lstat(file.target.c_str(), &st) != 0) return read_error(path, util::errno_text(errno));
    if (!S_ISREG(st.st_mode)) return read_error(path, "not a regular file");
    auto text = util::read_file_bounded(file.target, kMaxConfigFileBytes);
    if (!text) {
        if (text.error().code() == util::kFileNotFound) {
            file.exists = false;
            file.mode = 0600;
            return file;
        }
        return read_error(path, text.error().text());
    }
    if (!util::is_valid_utf8(*text)) return read_error(path, "stream did not contain valid UTF-8");
    file.text = std::move(*text);
    return file;
}

Result<ConfigJson> read_config_json(const fs::path& path) {
    VANTREL_TRY(ConfigFile file, read_config_text(path));
    util::Json root = util::Json::object();
    if (file.exists && !util::trim_unicode(file.text).empty()) {
        auto parsed = util::parse_json_strict(file.text);
        if (!parsed) return make_error("Invalid JSON in " + path_text(path) + ": " + parsed.error().text());
        if (parsed->is_object()) root = std::move(*parsed);
        else return ConfigJson{std::move(file), std::move(root), true};
    }
    return ConfigJson{std::move(file), std::move(root)};
}

fs::path backup_path_for(const fs::path& path) {
    std::string ext = path.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    if (path.extension().empty() || !util::is_valid_utf8(ext)) ext = "config";
    return path.parent_path() / (path.stem().string() + "." + ext + ".bak-vantrel");
}

Result<std::optional<fs::path>> backup_config_text(const ConfigFile& file) {
    if (!file.exists) return std::optional<fs::path>();
    fs::path backup = backup_path_for(file.path);
    auto made = create_backup(backup, file.text, file.mode);
    if (!made) return make_error("Failed to create backup " + path_text(backup) + ": " + made.error().text());
    // One that was there already is not this run's: it may not even be ours.
    if (!*made) return std::optional<fs::path>();
    return std::optional<fs::path>(std::move(backup));
}

Result<std::optional<fs::path>> backup_before_replacing(const ConfigFile& file, std::int64_t now_ms) {
    if (!file.exists) return std::optional<fs::path>();
    const std::string base = backup_path_for(file.path).native();
    fs::path backup;
    // Two runs within one millisecond take the next free one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        backup = base + "-" + std::to_string(now_ms + attempt);
        auto made = create_backup(backup, file.text, 0600);
        if (!made) return make_error("Failed to create backup " + path_text(backup) + ": " + made.error().text());
        if (*made) return std::optional<fs::path>(std::move(backup));
    }
    // The backup this run could not write, not the user's first one.
    return make_error("Failed to create backup " + path_text(backup) + ": " + util::errno_text(EEXIST));
}

Result<std::vector<fs::path>> backup_before_rewrite(const ConfigFile& file, bool replaces) {
    std::vector<fs::path> written;
    VANTREL_TRY(auto first, backup_config_text(file));
    // A first backup written now already holds the file as it was.
    if (first) {
        written.push_back(std::move(*first));
    } else if (replaces) {
        VANTREL_TRY(auto timed, backup_before_replacing(file, util::unix_ms()));
        if (timed) written.push_back(std::move(*timed));
    }
    return written;
}

Result<std::optional<fs::path>> backup_config_file(const fs::path& path) {
    VANTREL_TRY(ConfigFile file, read_config_text(path));
    return backup_config_text(file);
}

Status write_config_text(const ConfigFile& file, std::string_view content) {
    const fs::path dir = file.target.parent_path();
    if (auto made = util::ensure_private_dir(dir); !made)
        return make_error("Failed to create dir " + path_text(dir) + ": " + made.error().text());
    if (auto written = util::write_file_atomic(file.target, content, file.exists ? file.mode : 0600); !written)
        return make_error("Failed to write " + path_text(file.path) + ": " + written.error().text());
    return {};
}

std::string pretty_json_text(const util::Json& value) {
    return value.dump(2, ' ', false, util::Json::error_handler_t::replace) + "\n";
}

}  // namespace vantrel::cli_hooks
