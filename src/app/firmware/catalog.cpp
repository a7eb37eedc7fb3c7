/*
 * Turns the maker's published firmware catalogue into at most one update offer for the clock. A
 * fetch picks a base address from the clock's own OTA address, downloads the JSON under time and
 * size limits, reads it into plain structs and selects the greatest newer release of the running
 * edition. The chosen base is carried through to the end, so the image address in the offer sits
 * on the service that supplied the catalogue. The reader reports why it refused a document, but
 * the fetch reduces that to an empty optional. The address override is shared between threads and
 * guarded by a mutex.
 */
#include "app/firmware/catalog.hpp"

#include <algorithm>
#include <mutex>

#include "platform/env.hpp"
#include "platform/tls_trust.hpp"
#include "settings/defaults.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"

namespace vantrel::app::firmware {

using transport::SemVer;
using util::Json;

const FirmwareEdition* find_firmware_edition(std::string_view variant) {
    // The result points into the constexpr table, so it stays valid for the life of the program
    // and callers do not own it.
    for (const auto& edition : kFirmwareEditions)
        if (edition.variant_id == variant) return &edition;
    return nullptr;
}

// ---- Versions ----

std::optional<SemVer> parse_catalog_version(std::string_view text) {
    // Exactly one letter goes: "v1.4.0" is parsed as "1.4.0", while "vv1.4.0" still reaches the
    // parser with a "v" in front.
    if (text.starts_with('v')) text.remove_prefix(1);
    return transport::parse_semver(text);
}

namespace {

bool all_digits(std::string_view s) {
    // The empty check is needed because all_of is true for an empty range, which would make an
    // empty identifier count as a number.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> out;
    // Without this exit an empty text would yield one empty identifier, and a version without
    // build metadata would no longer have the shorter list in compare_catalog_versions.
    if (s.empty()) return out;
    for (std::size_t start = 0;;) {
        const auto dot = s.find('.', start);
        // The pieces are views into `s`, so the text behind it must outlive the returned vector.
        // "7.02" gives "7" and "02"; two dots in a row give an empty piece between them.
        out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

// Build identifiers may carry leading zeros: numbers compare by value, and
// equal values by their text.
std::strong_ordering compare_build_identifier(std::string_view a, std::string_view b) {
    const bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // Leading zeros are dropped for the comparison by value: "007" becomes "7", and a text of
        // zeros alone becomes a single "0" rather than nothing.
        auto strip = [](std::string_view s) {
            const auto first = s.find_first_not_of('0');
            return first == std::string_view::npos ? std::string_view("0") : s.substr(first);
        };
        const auto sa = strip(a), sb = strip(b);
        // Once the zeros are gone, more digits means a greater number, so "0010" (two digits left)
        // is above "9" (one). Nothing is converted to an integer, so identifiers of great length
        // cannot overflow.
        if (sa.size() != sb.size()) return sa.size() <=> sb.size();
        if (auto c = sa.compare(sb) <=> 0; c != 0) return c;
        // The values are equal here and the original texts decide, which keeps the order total:
        // "01" sorts below "1" because '0' is below '1', and the two are not reported as equal.
        return a.compare(b) <=> 0;
    }
    // Exactly one side is a number at this point, and the number sorts first.
    if (an != bn) return an ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering compare_catalog_versions(const SemVer& a, const SemVer& b) {
    // Build metadata is looked at here only after SemVer's own ordering has found the two versions
    // equal.
    if (auto c = a <=> b; c != 0) return c;
    const auto ia = split_dots(a.build), ib = split_dots(b.build);
    for (std::size_t i = 0; i < ia.size() && i < ib.size(); ++i)
        if (auto c = compare_build_identifier(ia[i], ib[i]); c != 0) return c;
    // All shared identifiers were equal, so the longer list wins: build "5.1" is above build "5".
    return ia.size() <=> ib.size();
}

std::string catalog_version_text(const SemVer& v) {
    std::string out = std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    // The first pre-release identifier is joined with "-" and later ones with ".", so {"rc", "2"}
    // after 1.4.0 is written 1.4.0-rc.2.
    for (std::size_t i = 0; i < v.pre.size(); ++i) out += (i == 0 ? "-" : ".") + v.pre[i];
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

// ---- The catalogue document ----

namespace {

Error invalid_catalog(std::string_view why) { return make_error("Invalid firmware catalog: " + std::string(why)); }

const Json* member(const Json& object, const char* name) {
    // A member that holds JSON null still gives a pointer; nullptr means the name is absent. The
    // pointer borrows from `object` and must not outlive it.
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

Result<std::string> required_text(const Json& object, const char* name, std::string_view record) {
    const Json* v = member(object, name);
    if (!v) return invalid_catalog(std::string(record) + " lacks `" + name + "`");
    if (!v->is_string()) return invalid_catalog(std::string(record) + " `" + name + "` is not a text");
    return v->get<std::string>();
}

// Hands back a borrowed pointer into `object`, not a copy, so the caller has to keep the parsed
// document alive while it walks the elements.
Result<const Json*> required_array(const Json& object, const char* name, std::string_view record) {
    const Json* v = member(object, name);
    if (!v) return invalid_catalog(std::string(record) + " lacks `" + name + "`");
    if (!v->is_array()) return invalid_catalog(std::string(record) + " `" + name + "` is not a sequence");
    return v;
}

Result<FirmwarePackage> read_package(const Json& v) {
    if (!v.is_object()) return invalid_catalog("Package is not an object");
    FirmwarePackage p;
    VANTREL_TRY(p.id, required_text(v, "id", "Package"));
    VANTREL_TRY(p.version, required_text(v, "version", "Package"));
    VANTREL_TRY(p.filename, required_text(v, "filename", "Package"));
    // Null is accepted here and leaves download_url empty, as if the member were missing. Such a
    // package can be read but select_firmware_offer will not pick it.
    if (const Json* url = member(v, "downloadUrl"); url && !url->is_null()) {
        if (!url->is_string()) return invalid_catalog("Package `downloadUrl` is not a text");
        p.download_url = url->get<std::string>();
    }
    // Unlike downloadUrl, an explicit null is refused here because it is not a boolean. An absent
    // member keeps the default of false, so a package has to state that it is available.
    if (const Json* available = member(v, "downloadAvailable")) {
        if (!available->is_boolean()) return invalid_catalog("Package `downloadAvailable` is not a boolean");
        p.download_available = available->get<bool>();
    }
    return p;
}

Result<FirmwareDevice> read_device(const Json& v) {
    if (!v.is_object()) return invalid_catalog("Device is not an object");
    FirmwareDevice d;
    VANTREL_TRY(d.id, required_text(v, "id", "Device"));
    VANTREL_TRY(const Json* packages, required_array(v, "packages", "Device"));
    d.packages.reserve(packages->size());
    for (const Json& p : *packages) {
        // An error in a package leaves the loop at once and passes up through
        // read_firmware_catalog, so no partly filled device is returned.
        VANTREL_TRY(auto package, read_package(p));
        d.packages.push_back(std::move(package));
    }
    return d;
}

}  // namespace

Result<FirmwareCatalog> read_firmware_catalog(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return invalid_catalog(parsed.error().text());
    if (!parsed->is_object()) return invalid_catalog("Catalog is not an object");
    FirmwareCatalog catalog;
    // `devices` points into `parsed`, which therefore has to live until the loop has copied the
    // records out.
    VANTREL_TRY(const Json* devices, required_array(*parsed, "devices", "Catalog"));
    catalog.devices.reserve(devices->size());
    for (const Json& d : *devices) {
        VANTREL_TRY(auto device, read_device(d));
        catalog.devices.push_back(std::move(device));
    }
    return catalog;
}

// ---- The offer ----

namespace {

// The maker's test service.
constexpr std::string_view kFirmwareTestBaseUrl = "https://test-api.vantrel.com";

std::mutex g_addresses_mutex;
std::optional<FirmwareCatalogAddresses> g_addresses;

// Returns a shortened view of the argument's own characters, so the result is valid no longer than
// the argument is.
std::string_view without_trailing_slashes(std::string_view s) {
    while (s.ends_with('/')) s.remove_suffix(1);
    return s;
}

}  // namespace

FirmwareCatalogAddresses builtin_firmware_catalog_addresses() {
    return {std::string(settings::kDefaultCloudBaseUrl), std::string(kFirmwareTestBaseUrl)};
}

FirmwareCatalogAddresses firmware_catalog_addresses() {
    {
        // The lock covers the copy made by the return, so a concurrent set cannot change the
        // strings midway. It is released before the platform override is asked.
        std::lock_guard lock(g_addresses_mutex);
        if (g_addresses) return *g_addresses;
    }
    if (auto url = platform::firmware_catalog_url_override()) {
        const std::string base(without_trailing_slashes(*url));
        // With both members equal, choose_catalog_base gives this address whatever the clock
        // reports.
        return {base, base};
    }
    return builtin_firmware_catalog_addresses();
}

void set_firmware_catalog_addresses(std::optional<FirmwareCatalogAddresses> addresses) {
    std::lock_guard lock(g_addresses_mutex);
    // An empty optional drops an earlier override, and lookups go back to the platform's address
    // or the built-in pair.
    g_addresses = std::move(addresses);
}

std::string choose_catalog_base(std::string_view ota_base_url, const FirmwareCatalogAddresses& addresses) {
    // Slashes are removed from the clock's address alone. The test address must already come
    // without them, or this comparison would not match.
    if (without_trailing_slashes(ota_base_url) == addresses.test || ota_base_url.empty()) return addresses.test;
    return addresses.production;
}

std::optional<FirmwareUpdateOffer> select_firmware_offer(const FirmwareCatalog& catalog,
                                                         const transport::DeviceState& state, std::string_view base) {
    // Repeats the edition check of fetch_firmware_catalog because this function can be called with
    // a catalogue from elsewhere, and it needs the row itself.
    const FirmwareEdition* edition = find_firmware_edition(state.fw_variant);
    if (!edition) return std::nullopt;
    const auto running = parse_catalog_version(state.fw_version);
    // Without a readable running version there is nothing to be newer than, so no offer is made.
    if (!running) return std::nullopt;
    const std::string expected_path = "/firmware/" + std::string(edition->firmware_file);

    const auto device = std::find_if(catalog.devices.begin(), catalog.devices.end(),
                                     [](const FirmwareDevice& d) { return d.id == "orb-4"; });
    if (device == catalog.devices.end()) return std::nullopt;

    std::optional<SemVer> best;
    for (const FirmwarePackage& p : device->packages) {
        // Comparing the optional address with the path also drops packages that have none, since
        // an empty optional never equals a string.
        if (p.id != edition->catalog_device_id || p.filename != edition->firmware_file || !p.download_available ||
            p.download_url != expected_path)
            continue;
        auto version = parse_catalog_version(p.version);
        // An unreadable version skips just this package and does not spoil the others. With 1.2.0
        // running, packages 1.2.0, 1.4.0-rc.1 and 1.3.0 leave 1.3.0: the first is not newer and
        // the second is a pre-release.
        if (!version || !version->pre.empty() || compare_catalog_versions(*version, *running) <= 0) continue;
        // The strict comparison keeps the earlier package when two have equal versions.
        if (!best || compare_catalog_versions(*version, *best) > 0) best = std::move(version);
    }
    if (!best) return std::nullopt;
    // The catalogue's own downloadUrl was only compared: the clock is sent to
    // the service the catalogue came from.
    return FirmwareUpdateOffer{state.fw_variant, state.fw_version, catalog_version_text(*best),
                               std::string(base) + expected_path};
}

std::optional<FirmwareUpdateOffer> fetch_firmware_catalog(const transport::DeviceState& state) {
    return fetch_firmware_catalog(state, firmware_catalog_addresses());
}

std::optional<FirmwareUpdateOffer> fetch_firmware_catalog(const transport::DeviceState& state,
                                                          const FirmwareCatalogAddresses& addresses) {
    // Checked before any network use, so a disconnected clock or an unknown edition costs no
    // download.
    if (!state.connected || !find_firmware_edition(state.fw_variant)) return std::nullopt;
    const std::string base = choose_catalog_base(state.ota_base_url, addresses);

    util::HttpClientOptions options;
    options.connect_timeout_ms = kFirmwareCatalogTimeoutMs;
    options.request_timeout_ms = kFirmwareCatalogTimeoutMs;
    // A redirect is then not a 2xx reply and ends below as no offer, so the catalogue is read only
    // from the chosen base.
    options.follow_redirects = false;
    // The maker's service, reached like the cloud account service.
    options.use_proxy = true;
    // The limit is 1 << 20, which is 1,048,576 bytes.
    options.max_body_bytes = kFirmwareCatalogMaxBytes;
    options.ca_file = platform::tls_trust_settings().ca_file;
    auto client = util::HttpClient::create(options);
    if (!client) return std::nullopt;

    util::HttpRequest request;
    request.url = base + std::string(kFirmwareCatalogPath);
    auto reply = (*client)->send(request);
    // The body has its own error besides the status: a 2xx reply whose body failed must not reach
    // the parser.
    if (!reply || !reply->is_2xx() || reply->body_error != util::HttpBodyError::none) return std::nullopt;
    auto catalog = read_firmware_catalog(reply->body);
    if (!catalog) return std::nullopt;
    return select_firmware_offer(*catalog, state, base);
}

}  // namespace vantrel::app::firmware
