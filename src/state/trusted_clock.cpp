/*
 * Learns, stores and checks the addresses at which the clock is trusted. load fills the cell from
 * the file, remember_usb takes over what a USB answer reported and saves it, and the two verified
 * LAN calls set or clear an address held in memory only. Code that needs both mutexes takes
 * writer_ first and mutex_ second; disk work runs under writer_ alone, so the checks wait only for
 * short copies.
 */
#include "state/trusted_clock.hpp"

#include <algorithm>

#include "settings/paths.hpp"
#include "transport/lan/lan_address.hpp"
#include "transport/link/device_state.hpp"
#include "util/fs.hpp"
#include "util/ip_address.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::state {
namespace {

namespace asio = boost::asio;

bool trusted_clock_text_usable(std::string_view text) { return read_trusted_clock_json(text).ok(); }

// The size limit and the loader's own parser travel together, so the writer measures a file by
// what load_trusted_clock can read.
constexpr util::DataFileRules kTrustedClockFileRules{kMaxTrustedClockFileBytes, &trusted_clock_text_usable};

// "10.0.0.7", "10.0.0.7:8080", "[fe80::1]:80" to the address alone.
std::optional<asio::ip::address> host_address(std::string_view host) {
    host = util::trim_unicode(host);
    if (host.starts_with('[')) {
        // For "[fe80::1]:80" the bracket is found at 8, and seven characters from position 1 give
        // "fe80::1". A missing closing bracket gives no address.
        const auto end = host.find(']');
        if (end == std::string_view::npos) return std::nullopt;
        host = host.substr(1, end - 1);
    } else if (std::count(host.begin(), host.end(), ':') == 1) {
        host = host.substr(0, host.find(':'));
    }
    // With the error code overload, text that is not an address gives none instead of throwing. A
    // host name is not looked up.
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(host), ec);
    if (ec) return std::nullopt;
    return address;
}

bool same_address(const std::optional<std::string>& known, const asio::ip::address& address) {
    if (!known) return false;
    auto parsed = host_address(*known);
    return parsed && *parsed == address;
}

// The clock's Wi-Fi address as it may be trusted: a private LAN address
// that is not loopback.
bool takes_usb_address(std::string_view ip, bool is_ap) {
    if (!transport::lan::usable_clock_lan_ip(ip, is_ap)) return false;
    const auto address = host_address(ip);
    return address && !util::unmapped_address(*address).is_loopback();
}

bool same_mac(std::string_view a, std::string_view b) {
    const auto x = transport::normalize_mac_address(a);
    // x is tested first because two unreadable MACs would otherwise compare as equal empty values.
    return x && x == transport::normalize_mac_address(b);
}

}  // namespace

std::filesystem::path trusted_clock_path() { return settings::app_data_dir() / std::string(kTrustedClockFileName); }

std::string trusted_clock_file_text(const TrustedClock& clock) {
    auto j = util::write_members<util::OrderedJson>(clock, kTrustedClockMembers);
    // The replace handler puts a substitute character in place of invalid UTF-8; the default
    // handler would throw here.
    return j.dump(2, ' ', false, util::OrderedJson::error_handler_t::replace) + "\n";
}

Result<TrustedClock> read_trusted_clock_json(std::string_view text) {
    VANTREL_TRY(util::Json value, util::parse_json_strict(text));
    return util::read_record_value(TrustedClock{}, value, kTrustedClockMembers);
}

std::optional<TrustedClock> load_trusted_clock(const std::filesystem::path& path) {
    auto text = util::read_file_bounded(path, kTrustedClockFileRules.max_bytes);
    if (!text) return std::nullopt;
    auto clock = read_trusted_clock_json(*text);
    if (!clock) return std::nullopt;
    return std::move(*clock);
}

Status save_trusted_clock(const TrustedClock& clock, const std::filesystem::path& path) {
    if (auto st = util::ensure_private_dir(path.parent_path()); !st)
        return make_error("Failed to create ~/.vantrel: " + st.error().text());
    if (auto st = util::write_data_file(path, trusted_clock_file_text(clock), kTrustedClockFileRules); !st)
        return make_error(st.error().code(), "Failed to write trusted_clock.json: " + st.error().text());
    return {};
}

void TrustedClockCell::load() {
    std::lock_guard writer(writer_);
    in_file_ = load_trusted_clock(file_);
    std::lock_guard lock(mutex_);
    usb_ = in_file_;
    // Only usb_ is cleared; in_file_ goes on describing what the file holds. The file does not
    // record access point mode, hence the fixed false.
    if (usb_ && !takes_usb_address(usb_->wifi_ip, false)) usb_.reset();
}

Status TrustedClockCell::remember_usb(std::string_view device_mac, std::string_view wifi_ip, bool is_ap) {
    // Trimmed before the check, so the text that is checked is also the text that is stored.
    const std::string ip(util::trim_unicode(wifi_ip));
    // An address that is not taken counts as success: nothing changes and the caller gets no
    // error.
    if (!takes_usb_address(ip, is_ap)) return {};
    TrustedClock next{std::string(util::trim_unicode(device_mac)), ip};
    std::lock_guard writer(writer_);
    if (in_file_ == next) return {};
    // Trusted at once, even when the file cannot be written; the next call
    // tries the file again.
    {
        std::lock_guard lock(mutex_);
        usb_ = next;
    }
    auto saved = save_trusted_clock(next, file_);
    if (saved) in_file_ = std::move(next);
    return saved;
}

void TrustedClockCell::remember_verified_lan(std::string_view wifi_ip) {
    std::lock_guard lock(mutex_);
    // Kept as text and parsed at each comparison; text that is no address matches no peer.
    verified_lan_ = std::string(util::trim_unicode(wifi_ip));
}

void TrustedClockCell::forget_verified_lan() {
    std::lock_guard lock(mutex_);
    verified_lan_.reset();
}

std::optional<TrustedClock> TrustedClockCell::usb() const {
    std::lock_guard lock(mutex_);
    return usb_;
}

bool TrustedClockCell::at_usb_address(const asio::ip::address& address) const {
    std::lock_guard lock(mutex_);
    return usb_ && same_address(usb_->wifi_ip, address);
}

bool TrustedClockCell::trusts(const asio::ip::address& address, const std::vector<std::string>& link_addresses) const {
    std::optional<TrustedClock> usb;
    std::optional<std::string> lan_ip;
    {
        std::lock_guard lock(mutex_);
        usb = usb_;
        lan_ip = verified_lan_;
    }
    // The verified link's address is enough by itself; the neighbour table's entries matter only
    // for the USB clock below.
    if (same_address(lan_ip, address)) return true;
    // An address taken over by another device, here or on another network,
    // shows another MAC (or none).
    if (!usb || !same_address(usb->wifi_ip, address) || link_addresses.empty()) return false;
    // all_of is true for an empty list, which is why the line above turns that case away. With two
    // entries, one foreign MAC is enough for a refusal.
    return std::all_of(link_addresses.begin(), link_addresses.end(),
                       [&](const std::string& mac) { return same_mac(mac, usb->device_mac); });
}

}  // namespace vantrel::state
