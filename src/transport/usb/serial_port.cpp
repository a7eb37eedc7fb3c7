/*
 * Finds the clock among the serial devices, holds it for this process and moves frames and lines
 * over it. open_usb_serial_port reuses the port in the link's slot if it still answers a probe,
 * else it tries candidates one by one: lock file, open, raw line settings, ping. The descriptors
 * are non-blocking and waiting is done in short slices, so the shared cancel flag is noticed soon.
 * Input gathers in the port's buffer until a line feed completes a line. Closing takes the device
 * first, then the lock file.
 */
#include "transport/usb/serial_port.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>

#include "platform/serial_paths.hpp"
#include "transport/link/error_codes.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace vantrel::transport::usb {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kFreshProbeWait{220};
constexpr milliseconds kReprobeWait{160};
constexpr milliseconds kLockRetry{15};
constexpr milliseconds kWriteDeadline{500};
constexpr milliseconds kWriteRetry{2};
constexpr milliseconds kMaxPollSlice{50};
constexpr std::size_t kReadChunk = 512;
constexpr std::size_t kReadBufferReserve = 2048;

// The lock file sits in a world-writable folder, so it is opened without
// following a link and must be a regular file; its mode is changed only
// through the descriptor we hold. Gives -1 on any failure.
int open_lock_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Other users' processes follow the same lock; the mask must not keep
    // them out. Only the owner can change it, so a failure here is fine.
    if (st.st_uid == ::geteuid()) (void)::fchmod(fd, 0666);
    return fd;
}

bool is_cancelled(const std::shared_ptr<const std::atomic<bool>>& flag) { return flag && flag->load(); }

// Exclusive lock within `wait`, polling every 15 ms.
bool take_file_lock(int fd, const std::shared_ptr<const std::atomic<bool>>& cancelled, milliseconds wait) {
    const auto deadline = Clock::now() + wait;
    while (true) {
        // LOCK_NB returns at once, so the cancel flag can be read between tries. Even a wait of
        // zero makes one attempt. On false the descriptor is still the caller's to close.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (Clock::now() >= deadline || is_cancelled(cancelled)) return false;
        std::this_thread::sleep_for(kLockRetry);
    }
}

void release_lock_file(int fd) {
    // A closed record carries -1. The file itself stays on disk: removing it would let two
    // processes lock different files under the same name.
    if (fd < 0) return;
    (void)::flock(fd, LOCK_UN);
    ::close(fd);
}

bool configure_line(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return false;
    ::cfmakeraw(&tio);
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    // CSIZE is a mask of several bits, so it must be cleared before CS8 is set. CLOCAL makes the
    // line ignore carrier, and clearing HUPCL keeps DTR and RTS up on close.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | CREAD | PARENB | HUPCL | CLOCAL | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // With both at zero a read returns at once with whatever is there, even nothing;
    // read_serial_line does the waiting with poll.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The clock's USB bridge wants DTR and RTS up. Ptys and some adapters
// refuse modem-line calls; that is no reason to give up the port.
void raise_modem_lines(int fd) {
    int bits = 0;
    if (::ioctl(fd, TIOCMGET, &bits) != 0) return;
    if ((bits & TIOCM_DTR) && (bits & TIOCM_RTS)) return;
    bits |= TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMSET, &bits);
}

bool probe(UsbSerialPort& port, milliseconds wait) {
    // Stale input goes first, or a pong from an earlier ping could pass for this one.
    discard_serial_input(port);
    if (!write_serial_all(port, kHilProbeFrame)) return false;
    auto reply = read_serial_until(port, kHilPongMarker, wait);
    return reply.ok() && reply->has_value() && is_probe_reply(**reply);
}

// Opens, configures and probes one candidate; nothing when it is not a
// clock (or the lock, the open or the configuration fails).
std::optional<UsbSerialPort> try_candidate(const std::string& path, const std::filesystem::path& lock_path,
                                          const std::shared_ptr<const std::atomic<bool>>& cancelled,
                                          milliseconds lock_wait) {
    // The lock comes before the open, so a port in another program's transaction is not flushed or
    // pinged. It is taken anew for each candidate: at 1500 ms and three candidates, a lock held
    // throughout costs about 4.5 s.
    int lock_fd = open_lock_file(lock_path);
    if (lock_fd < 0) return std::nullopt;
    if (!take_file_lock(lock_fd, cancelled, lock_wait)) {
        ::close(lock_fd);
        return std::nullopt;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        release_lock_file(lock_fd);
        return std::nullopt;
    }
    if (!configure_line(fd)) {
        ::close(fd);
        release_lock_file(lock_fd);
        return std::nullopt;
    }
    raise_modem_lines(fd);
    (void)::tcflush(fd, TCIFLUSH);
    // From here the record owns both descriptors and closes them itself. The flag must be in place
    // before the probe, whose reads and writes look at it.
    UsbSerialPort port(path, fd, lock_fd);
    port.cancelled = cancelled;
    if (probe(port, kFreshProbeWait)) return port;
    close_serial_port_record(port);
    return std::nullopt;
}

}  // namespace

UsbSerialPort::UsbSerialPort(std::string p, int port, int lock)
    : path(std::move(p)), port_fd(port), lock_fd(lock) {
    read_buffer.reserve(kReadBufferReserve);
}

UsbSerialPort::UsbSerialPort(UsbSerialPort&& o) noexcept
    : path(std::move(o.path)),
      read_buffer(std::move(o.read_buffer)),
      port_fd(o.port_fd),
      lock_fd(o.lock_fd),
      cancelled(std::move(o.cancelled)) {
    // The source must forget the descriptors, or its destructor would close the port and drop the
    // lock under the new owner.
    o.port_fd = -1;
    o.lock_fd = -1;
}

UsbSerialPort& UsbSerialPort::operator=(UsbSerialPort&& o) noexcept {
    if (this != &o) {
        // Closes the port held so far; overwriting its numbers would leak the descriptor and keep
        // the file lock taken. Without the self-check this would close the very port being moved.
        close_serial_port_record(*this);
        path = std::move(o.path);
        read_buffer = std::move(o.read_buffer);
        port_fd = o.port_fd;
        lock_fd = o.lock_fd;
        cancelled = std::move(o.cancelled);
        o.port_fd = -1;
        o.lock_fd = -1;
    }
    return *this;
}

UsbSerialPort::~UsbSerialPort() { close_serial_port_record(*this); }

std::vector<std::string> list_serial_port_candidates() {
    const auto paths = platform::serial_paths();
    std::vector<std::string> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(paths.device_dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() >= paths.name_prefix.size() && !name.empty() && name.rfind(paths.name_prefix, 0) == 0)
            out.push_back((paths.device_dir / name).string());
    }
    // Folder order is unspecified, so sorting makes the probe order repeatable. Byte order puts
    // ttyACM10 before ttyACM2.
    std::sort(out.begin(), out.end());
    return out;
}

// A setting of blanks alone becomes empty and so means automatic choice.
PreferredPort::PreferredPort(std::string_view setting) : path_(util::trim_unicode(setting)) {}

bool usb_port_available(const PreferredPort& preferred_port) {
    if (!preferred_port.empty()) return true;
    return !list_serial_port_candidates().empty();
}

void UsbTransactionMutex::unlock() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    cv_.notify_all();
}

bool UsbTransactionMutex::lock_unless_cancelled() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return !held_ || cancelled_->load(); });
    if (cancelled_->load()) return false;
    held_ = true;
    return true;
}

void UsbTransactionMutex::cancel() {
    {
        // The flag is atomic, yet it is set under the mutex: otherwise a waiter could test it,
        // miss both the change and the notification, and sleep on. held_ is left alone, since the
        // current holder still unlocks.
        std::lock_guard lock(mutex_);
        cancelled_->store(true);
    }
    cv_.notify_all();
}

Error usb_cancelled_error() {
    return make_error(errc::kUsbCancelled, "USB transaction cancelled: the application is quitting");
}

Result<UsbTransactionLock> lock_usb_transaction(const UsbLink& link) {
    if (!link.usb_transaction->lock_unless_cancelled()) return usb_cancelled_error();
    return UsbTransactionLock(*link.usb_transaction, std::adopt_lock);
}

void cancel_usb_transactions(const UsbLink& link) { link.usb_transaction->cancel(); }

Result<std::string> open_usb_serial_port(const UsbLink& link, const PreferredPort& preferred_port) {
    const auto cancelled = link.usb_transaction->cancelled_flag();
    if (is_cancelled(cancelled)) return usb_cancelled_error();
    std::lock_guard slot_lock(link.serial_port->mutex);
    auto& slot = link.serial_port->port;

    if (slot && (preferred_port.empty() || preferred_port.text() == slot->path)) {
        if (probe(*slot, kReprobeWait)) return slot->path;
    }
    // The old port must close before a candidate is tried. It holds the same lock file, and flock
    // conflicts between separate opens even within one process, so try_candidate would wait on
    // ourselves.
    slot.reset();

    std::vector<std::string> candidates;
    if (!preferred_port.empty()) {
        candidates.push_back(preferred_port.text());
    } else {
        candidates = list_serial_port_candidates();
        std::lock_guard last_lock(link.last_usb_port->mutex);
        const std::string& last = link.last_usb_port->path;
        auto it = std::find(candidates.begin(), candidates.end(), last);
        // Moves the last good port to the front and keeps the others in order: with A, B, C and C
        // last used, the order becomes C, A, B. An empty or vanished path changes nothing.
        if (!last.empty() && it != candidates.end()) std::rotate(candidates.begin(), it, it + 1);
    }

    const auto lock_path = platform::serial_paths().lock_file;
    for (const auto& path : candidates) {
        if (is_cancelled(cancelled)) return usb_cancelled_error();
        auto port = try_candidate(path, lock_path, cancelled, link.options.lock_wait);
        if (!port) continue;
        slot = std::move(port);
        std::lock_guard last_lock(link.last_usb_port->mutex);
        link.last_usb_port->path = path;
        return path;
    }
    return make_error(errc::kNoUsbDevice, "no_active_usb_hil_device");
}

Status write_serial_all(UsbSerialPort& port, std::string_view bytes) {
    const auto deadline = Clock::now() + kWriteDeadline;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part: if 5 of the probe frame's 13 bytes go out, done is 5 and the
        // next call offers the other 8.
        ssize_t n = ::write(port.port_fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (is_cancelled(port.cancelled)) return usb_cancelled_error();
            if (Clock::now() >= deadline) return make_error("Serial write timeout");
            std::this_thread::sleep_for(kWriteRetry);
            continue;
        }
        return make_error("Serial write error: " + util::errno_text(errno));
    }
    // tcdrain has no time limit: a clock whose firmware stopped reading
    // would hold both USB locks for good. Wait for the output queue to
    // empty, at most until the write deadline; the outcome is not a failure.
    int pending = 0;
    while (::ioctl(port.port_fd, TIOCOUTQ, &pending) == 0 && pending > 0 && Clock::now() < deadline &&
           !is_cancelled(port.cancelled))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return {};
}

std::optional<std::string> take_serial_line(std::vector<std::uint8_t>& buffer) {
    auto lf = std::find(buffer.begin(), buffer.end(), std::uint8_t{'\n'});
    if (lf == buffer.end()) return std::nullopt;
    // Leaves out the line feed; bytes after it stay for the next call. "ab\r\ncd" gives "ab" and
    // leaves "cd", and a bare line feed gives an empty string, not nothing. Decoding a whole line
    // keeps characters split between two reads intact.
    std::string raw(buffer.begin(), lf);
    buffer.erase(buffer.begin(), lf + 1);
    while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) raw.pop_back();
    return std::string(util::trim_unicode(util::utf8_lossy(raw)));
}

// Tests the end only; read_serial_until has already cut the text at the marker. A lone
// "@@HIL_PONG:" ends in a colon and fails.
bool is_probe_reply(std::string_view reply) { return reply.size() >= 2 && reply.ends_with("@@"); }

Result<std::optional<std::string>> read_serial_line(UsbSerialPort& port, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        // The buffer comes first: one read can bring several lines, and a line already here is
        // given out even with a time-out of zero or after cancellation.
        if (auto line = take_serial_line(port.read_buffer)) return std::optional<std::string>(std::move(*line));
        if (is_cancelled(port.cancelled)) return usb_cancelled_error();
        const auto now = Clock::now();
        if (now >= deadline) return std::optional<std::string>();
        auto remaining = std::chrono::duration_cast<milliseconds>(deadline - now);
        // With 120 ms left the waits are about 50, 50 and 20 ms, and the cancel flag is read
        // between them.
        const int wait_ms = static_cast<int>(std::min(remaining, kMaxPollSlice).count());

        pollfd pfd{port.port_fd, POLLIN, 0};
        int rc = ::poll(&pfd, 1, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return make_error("Serial poll error: " + util::errno_text(errno));
        }
        if (rc == 0) continue;
        // Acted on only after the read, so the last bytes sent before the device went away are
        // still taken in.
        const bool hung_up = pfd.revents & (POLLERR | POLLHUP | POLLNVAL);
        if (pfd.revents & POLLIN) {
            std::uint8_t chunk[kReadChunk];
            ssize_t n = ::read(port.port_fd, chunk, sizeof chunk);
            if (n > 0) {
                port.read_buffer.insert(port.read_buffer.end(), chunk, chunk + n);
                // No complete line was in the buffer before this read, so at most 512 bytes lie
                // past the limit. Everything goes, the new chunk included.
                if (port.read_buffer.size() > kSerialReadBufferLimit) port.read_buffer.clear();
                continue;
            }
            // A tty whose far end went away reports readable and then gives
            // end of file or EIO; either way the device is gone.
            if (hung_up && (n == 0 || errno == EIO)) return make_error("Serial port disconnected");
            // With VMIN and VTIME at zero, an empty read without a hang-up just means no data yet.
            if (n == 0) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            if (errno == EIO) return make_error("Serial port disconnected");
            return make_error("Serial read error: " + util::errno_text(errno));
        }
        if (hung_up) return make_error("Serial port disconnected");
    }
}

Result<std::optional<std::string>> read_serial_until(UsbSerialPort& port, std::string_view marker,
                                                     milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        const auto now = Clock::now();
        if (now >= deadline) return std::optional<std::string>();
        // Each line gets only what is left of the one deadline, so steady chatter cannot stretch
        // the wait. Lines without the marker are consumed and lost.
        auto line = read_serial_line(port, std::chrono::duration_cast<milliseconds>(deadline - now));
        if (!line) return std::move(line).error();
        if (!line->has_value()) return std::optional<std::string>();
        const std::string& text = **line;
        if (auto at = text.find(marker); at != std::string::npos)
            return std::optional<std::string>(text.substr(at));
    }
}

void discard_serial_input(UsbSerialPort& port) {
    port.read_buffer.clear();
    if (port.port_fd >= 0) (void)::tcflush(port.port_fd, TCIFLUSH);
}

void close_serial_port_record(UsbSerialPort& port) {
    if (port.port_fd >= 0) {
        termios tio{};
        if (::tcgetattr(port.port_fd, &tio) == 0) {
            // Without hang-up-on-close, closing leaves DTR and RTS raised, so
            // the clock's USB bridge does not reset it.
            tio.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
            (void)::tcsetattr(port.port_fd, TCSANOW, &tio);
        }
        // Output the clock never took would make close() wait for it (up to
        // the driver's closing wait); only then is it dropped.
        int pending = 0;
        if (::ioctl(port.port_fd, TIOCOUTQ, &pending) == 0 && pending > 0) (void)::tcflush(port.port_fd, TCOFLUSH);
        ::close(port.port_fd);
        port.port_fd = -1;
    }
    // Released after the device is closed, so the next holder of the lock does not find our
    // descriptor still on the port.
    release_lock_file(port.lock_fd);
    port.lock_fd = -1;
    port.read_buffer.clear();
}

void close_usb_serial_port(const UsbLink& link) {
    std::lock_guard lock(link.serial_port->mutex);
    if (link.serial_port->port) {
        close_serial_port_record(*link.serial_port->port);
        link.serial_port->port.reset();
    }
}

}  // namespace vantrel::transport::usb
