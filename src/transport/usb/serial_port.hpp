#pragma once
// The clock's USB serial port: finding candidates, the inter-process lock,
// opening and configuring the line, the liveness probe, whole-frame writes
// and line reads against deadlines. All of it blocks; it runs on the blocking
// pool inside one USB transaction (see line_protocol.hpp).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantrel::transport::usb {

// The serial port the user chose (the setting `preferred_usb_port`), trimmed
// once when it is made; empty lets the candidates decide.
class PreferredPort {
public:
    PreferredPort() = default;
    PreferredPort(std::string_view setting);  // NOLINT: every text converts, trimmed
    PreferredPort(const std::string& setting) : PreferredPort(std::string_view(setting)) {}
    PreferredPort(const char* setting) : PreferredPort(std::string_view(setting)) {}

    const std::string& text() const { return path_; }
    bool empty() const { return path_.empty(); }
    operator std::string_view() const { return path_; }
    bool operator==(const PreferredPort&) const = default;

private:
    std::string path_;
};

inline constexpr std::string_view kHilProbeFrame = "@@HIL:PING@@\n";
inline constexpr std::string_view kHilPongMarker = "@@HIL_PONG:";
// A peer that sends this much without a line feed loses it.
inline constexpr std::size_t kSerialReadBufferLimit = 131072;

// One open serial port and the lock file held for as long as it is open.
// Move-only; a record that is destroyed while still open is closed as
// close_serial_port_record does.
struct UsbSerialPort {
    std::string path;
    std::vector<std::uint8_t> read_buffer;  // bytes not yet forming a line
    int port_fd = -1;
    int lock_fd = -1;
    // Set when the link is cancelled; reads and writes then end at once.
    std::shared_ptr<const std::atomic<bool>> cancelled;

    UsbSerialPort() = default;
    UsbSerialPort(std::string p, int port, int lock);
    UsbSerialPort(UsbSerialPort&& other) noexcept;
    UsbSerialPort& operator=(UsbSerialPort&& other) noexcept;
    UsbSerialPort(const UsbSerialPort&) = delete;
    UsbSerialPort& operator=(const UsbSerialPort&) = delete;
    ~UsbSerialPort();

    bool is_open() const { return port_fd >= 0; }
};

// The open port of the link, if any, under the serial mutex.
struct SerialPortSlot {
    std::mutex mutex;
    std::optional<UsbSerialPort> port;
};

// Path of the last port that passed the probe after a fresh open.
struct LastUsbPort {
    std::mutex mutex;
    std::string path;
};

// The transaction lock. Once cancelled (the application is quitting) it is
// never granted again: waiters give up at once, and the transaction under
// way sees the flag through its port and ends at its next read or write.
class UsbTransactionMutex {
public:
    // Waits for the lock; false when the mutex is or becomes cancelled.
    bool lock_unless_cancelled();
    void unlock();
    void cancel();
    std::shared_ptr<const std::atomic<bool>> cancelled_flag() const { return cancelled_; }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool held_ = false;
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

// How long the link waits for things outside the process.
struct UsbLinkOptions {
    // For the inter-process lock file, held by another program's transaction.
    std::chrono::milliseconds lock_wait{1500};
};

// The process-wide USB link state: three shared handles. Copies share the
// state; a default-constructed link is fresh. Lock order: usb_transaction,
// then serial_port->mutex, then last_usb_port->mutex.
struct UsbLink {
    std::shared_ptr<SerialPortSlot> serial_port = std::make_shared<SerialPortSlot>();
    std::shared_ptr<UsbTransactionMutex> usb_transaction = std::make_shared<UsbTransactionMutex>();
    std::shared_ptr<LastUsbPort> last_usb_port = std::make_shared<LastUsbPort>();
    UsbLinkOptions options{};
};

using UsbTransactionLock = std::unique_lock<UsbTransactionMutex>;

// The error of every USB step once the link is cancelled.
Error usb_cancelled_error();

// Paths of the entries of the serial device folder whose names begin with
// the platform's prefix, sorted byte-wise. An unreadable folder gives none.
std::vector<std::string> list_serial_port_candidates();

// True when the trimmed preferred port is not empty (not tested for
// existence), or when there is any candidate.
bool usb_port_available(const PreferredPort& preferred_port);

// Held for one whole USB transaction; usb_cancelled_error once the link is
// cancelled.
Result<UsbTransactionLock> lock_usb_transaction(const UsbLink& link);

// Ends every USB transaction of the link, waiting or under way, for good.
// Called when the application quits, so no call waits on a silent clock.
void cancel_usb_transactions(const UsbLink& link);

// Re-probes the open port, or opens and probes candidates in order (the
// last good one first). Gives the path of the open port, now in the link's
// slot, or "no_active_usb_hil_device". Call with the transaction lock held.
Result<std::string> open_usb_serial_port(const UsbLink& link, const PreferredPort& preferred_port);

// Writes every byte within 500 ms: "Serial write timeout",
// "Serial write error: <system text>". Reads and writes give
// usb_cancelled_error once the port's link is cancelled.
Status write_serial_all(UsbSerialPort& port, std::string_view bytes);

// One trimmed line; nothing when the time-out passes first. Errors:
// "Serial poll error: ", "Serial read error: " (with the system text),
// "Serial port disconnected".
Result<std::optional<std::string>> read_serial_line(UsbSerialPort& port, std::chrono::milliseconds timeout);

// The first line holding `marker`, from the marker on; nothing on time-out.
Result<std::optional<std::string>> read_serial_until(UsbSerialPort& port, std::string_view marker,
                                                     std::chrono::milliseconds timeout);

// Empties the read buffer and discards input the system holds.
void discard_serial_input(UsbSerialPort& port);

// Closes the port (leaving DTR and RTS raised) and releases the lock file.
void close_serial_port_record(UsbSerialPort& port);

// Closes the link's open port, if any, and empties the slot. Every
// transaction ends with it.
void close_usb_serial_port(const UsbLink& link);

// Takes the first complete line out of `buffer`: decoded as UTF-8 with bad
// sequences replaced, CR/LF removed from its end, trimmed. Nothing when the
// buffer holds no line feed.
std::optional<std::string> take_serial_line(std::vector<std::uint8_t>& buffer);

// A probe reply (from the marker on) passes when it ends with "@@".
bool is_probe_reply(std::string_view reply_from_marker);

}  // namespace vantrel::transport::usb
