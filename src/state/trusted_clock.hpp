#pragma once
// The clock the LAN server trusts by its address: the one last seen over USB
// (its MAC and Wi-Fi address, kept in trusted_clock.json so that it stays
// known across restarts), while the kernel's neighbour table shows that MAC
// at the address, and the address of the sealed LAN link verified in this
// run. A clock only ever seen on the plain LAN route never gets here: anyone
// on the network can answer there as the clock (an mDNS reply, an address
// handed to another device). Neither does a loopback address: any account on
// this machine can connect from one.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::state {

struct TrustedClock {
    std::string device_mac;
    std::string wifi_ip;

    bool operator==(const TrustedClock&) const = default;
};

inline constexpr auto kTrustedClockMembers =
    util::record_table<TrustedClock>("TrustedClock", util::member("device_mac", &TrustedClock::device_mac, util::required),
                                     util::member("wifi_ip", &TrustedClock::wifi_ip, util::required))
        .objects_only()
        .naming_members_in_errors();

inline constexpr std::string_view kTrustedClockFileName = "trusted_clock.json";
// One bound: the loader treats a larger file as unreadable and the writer
// refuses to write one.
inline constexpr std::size_t kMaxTrustedClockFileBytes = 4096;

std::filesystem::path trusted_clock_path();
// The file form: a pretty object (two spaces), then one line break.
std::string trusted_clock_file_text(const TrustedClock& clock);
Result<TrustedClock> read_trusted_clock_json(std::string_view text);
// None when the file is missing or unreadable.
std::optional<TrustedClock> load_trusted_clock(const std::filesystem::path& path = trusted_clock_path());
// Atomic, 0600, after creating the data directory (0700).
Status save_trusted_clock(const TrustedClock& clock, const std::filesystem::path& path = trusted_clock_path());

// The trusted addresses, shared by the watch tick (which learns them) and the
// LAN server (which asks). Changers are serialised with the file; readers
// only copy and never wait on the disk.
class TrustedClockCell {
public:
    explicit TrustedClockCell(std::filesystem::path file = trusted_clock_path()) : file_(std::move(file)) {}
    TrustedClockCell(const TrustedClockCell&) = delete;
    TrustedClockCell& operator=(const TrustedClockCell&) = delete;

    // The clock kept in the file, if any (at start); one whose address would
    // not be taken now is left out (the file stays).
    void load();
    // A clock that answered over USB: its reported Wi-Fi address becomes the
    // trusted one, and the file follows when it changed. A blank, access
    // point or loopback address is not taken; the one before stays.
    Status remember_usb(std::string_view device_mac, std::string_view wifi_ip, bool is_ap);
    // The sealed LAN link's challenge was answered at this address; for this
    // run only.
    void remember_verified_lan(std::string_view wifi_ip);
    void forget_verified_lan();

    std::optional<TrustedClock> usb() const;
    // A peer at this address may be the USB clock: the caller reads the
    // neighbour table for it (blocking) and hands what it found to trusts.
    bool at_usb_address(const boost::asio::ip::address& address) const;
    // The address is the verified LAN link's, or the USB clock's while the
    // neighbour table has an entry for it and every entry it has (one per
    // interface) is the clock's MAC. Unmapped addresses (10.0.0.7, not
    // ::ffff:10.0.0.7).
    bool trusts(const boost::asio::ip::address& address, const std::vector<std::string>& link_addresses) const;

private:
    std::filesystem::path file_;
    std::mutex writer_;  // changers and the file
    std::optional<TrustedClock> in_file_;  // under writer_
    mutable std::mutex mutex_;
    std::optional<TrustedClock> usb_;
    std::optional<std::string> verified_lan_;
};

}  // namespace vantrel::state
