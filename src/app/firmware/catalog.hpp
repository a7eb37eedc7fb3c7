#pragma once
// The maker's firmware catalogue and the update offer made from it: the
// table of firmware editions, catalogue versions, the strict catalogue
// reader, and the download and comparison that find a newer release of the
// edition the clock runs. The desktop only ever hands the clock an address;
// the clock fetches and installs the image itself.
#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/link/device_state.hpp"
#include "transport/link/semver.hpp"
#include "util/result.hpp"

namespace vantrel::app::firmware {

struct FirmwareEdition {
    std::string_view variant_id;         // the clock's fw_variant
    std::string_view catalog_device_id;  // the catalogue's package id
    std::string_view firmware_file;      // the image's file name
};

inline constexpr std::array<FirmwareEdition, 8> kFirmwareEditions{{
    {"tabberly", "orb4-tabberly", "vantrel-clock-tabberly.bin"},
    {"parlo-clock", "orb4-parlo-clock", "vantrel-clock-parlo.bin"},
    {"keyloft-macro", "orb4-keyloft", "vantrel-clock-keyloft.bin"},
    {"quillet-solo", "orb4-quillet", "vantrel-clock-quillet.bin"},
    {"marquee-wall", "orb4-marquee-wall", "vantrel-clock-marquee.bin"},
    {"ownkey-clock", "orb4-ownkey", "vantrel-clock-ownkey.bin"},
    {"deskhost-clock", "orb4-deskhost", "vantrel-clock-deskhost.bin"},
    {"rescue-flash", "orb4-gate-relay", "vantrel-clock-gate-relay.bin"},
}};

// The row whose variant_id is exactly `variant`; nothing otherwise.
const FirmwareEdition* find_firmware_edition(std::string_view variant);

// ---- Versions ----

// One leading lower-case "v" is dropped (an upper-case "V" is not), the rest
// must be a Semantic Versioning 2.0.0 version.
std::optional<transport::SemVer> parse_catalog_version(std::string_view text);

// Semantic Versioning precedence, then build metadata as the last tie-break:
// none before any, then identifier by identifier as pre-release identifiers
// compare (numbers numerically and below words), a shorter list first.
std::strong_ordering compare_catalog_versions(const transport::SemVer& a, const transport::SemVer& b);

// major.minor.patch[-pre-release][+build], without a leading letter.
std::string catalog_version_text(const transport::SemVer& version);

// ---- The catalogue document ----

struct FirmwarePackage {
    std::string id;
    std::string version;
    std::string filename;
    std::optional<std::string> download_url;  // absent and null: none
    bool download_available = false;
};

struct FirmwareDevice {
    std::string id;
    std::vector<FirmwarePackage> packages;
};

struct FirmwareCatalog {
    std::vector<FirmwareDevice> devices;
};

// The catalogue is refused whole when a record lacks a required member, a
// member has the wrong type, any member is named twice, or anything but
// white space follows the document. Unknown members are skipped.
Result<FirmwareCatalog> read_firmware_catalog(std::string_view text);

// ---- The offer ----

struct FirmwareUpdateOffer {
    std::string variant;          // the clock's fw_variant
    std::string current_version;  // the clock's fw_version as reported
    std::string version;          // the offered version, written plainly
    std::string download_url;     // what the clock is told to fetch
    bool operator==(const FirmwareUpdateOffer&) const = default;
};

// The two base addresses of the maker's service (no trailing "/").
struct FirmwareCatalogAddresses {
    std::string production;
    std::string test;
};

// The maker's production and test services.
FirmwareCatalogAddresses builtin_firmware_catalog_addresses();
// The addresses in use: those a test set, else the platform's catalogue
// override for both (without trailing "/"), else the built-in ones.
FirmwareCatalogAddresses firmware_catalog_addresses();
// Replaces the addresses for this process (tests point them at 127.0.0.1);
// nothing restores the built-in ones.
void set_firmware_catalog_addresses(std::optional<FirmwareCatalogAddresses> addresses);

// The test address when the clock's ota_base_url is empty or is that
// address followed by any number of "/"; the production address otherwise.
std::string choose_catalog_base(std::string_view ota_base_url, const FirmwareCatalogAddresses& addresses);

inline constexpr std::string_view kFirmwareCatalogPath = "/manifests/firmware-catalog.json";
inline constexpr std::int64_t kFirmwareCatalogTimeoutMs = 8000;
inline constexpr std::size_t kFirmwareCatalogMaxBytes = 1u << 20;

// The greatest release (no pre-release) of the clock's edition in the
// catalogue's first "orb-4" device that is newer than the running version
// and downloadable at the edition's own path; nothing otherwise.
std::optional<FirmwareUpdateOffer> select_firmware_offer(const FirmwareCatalog& catalog,
                                                         const transport::DeviceState& state, std::string_view base);

// Downloads the catalogue for a connected clock of a known edition and makes
// the offer. Every problem (network, status, size, document) is no offer.
std::optional<FirmwareUpdateOffer> fetch_firmware_catalog(const transport::DeviceState& state);
std::optional<FirmwareUpdateOffer> fetch_firmware_catalog(const transport::DeviceState& state,
                                                          const FirmwareCatalogAddresses& addresses);

}  // namespace vantrel::app::firmware
