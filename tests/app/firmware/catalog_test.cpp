// Catalogue versions, the strict catalogue reader, the choice of the
// catalogue's base address and the selection of the offer.
#include <gtest/gtest.h>

#include "app/firmware/catalog.hpp"
#include "support/scoped_env.hpp"

namespace vantrel::app::firmware {
namespace {

using transport::DeviceState;

// Each text is parsed and written back. One leading lower-case v is accepted and dropped, so
// "v1.2.0" comes back as "1.2.0", while "V2.0.0" and "vv1.2.0" do not parse.
TEST(CatalogVersion, ParseAndWrite) {
    struct Case {
        const char* text;
        const char* written;  // nullptr: does not parse
    };
    // Leading zeros are refused in the three main numbers ("01.2.0") and in a numeric pre-release
    // part ("1.0.0-01"), but build metadata keeps them, as "+build.007" shows.
    const Case cases[] = {
        {"1.2.0", "1.2.0"},
        {"v1.2.0", "1.2.0"},
        {"v2.0.0", "2.0.0"},
        {"V2.0.0", nullptr},
        {"vv1.2.0", nullptr},
        {" 1.2.0", nullptr},
        {"1.2", nullptr},
        {"01.2.0", nullptr},
        {"1.2.0-", nullptr},
        {"1.3.0-rc.1", "1.3.0-rc.1"},
        {"v1.0.0-alpha.1+build.007", "1.0.0-alpha.1+build.007"},
        {"1.0.0-01", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto v = parse_catalog_version(c.text);
        // ASSERT, because a text that parses against expectation would otherwise reach the
        // comparison below with a null expected text.
        ASSERT_EQ(v.has_value(), c.written != nullptr) << c.text;
        if (v) {
            EXPECT_EQ(catalog_version_text(*v), c.written) << c.text;
        }
    }
}

// Unlike plain semantic versioning, which ignores build metadata when ordering, this order uses it
// as the last tie-break: "1.0.0" comes before "1.0.0+1". Within a part, numbers compare by value
// (2 before 10) and come before words, and a shorter list comes before a longer one that starts
// the same.
TEST(CatalogVersion, PrecedenceWithBuildMetadataLast) {
    // Each entry sorts strictly before the next.
    const char* ascending[] = {
        "1.0.0-1",      "1.0.0-2",      "1.0.0-10",     "1.0.0-a",     "1.0.0-alpha", "1.0.0-alpha.1",
        "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0",
        "1.0.0+1",      "1.0.0+2",      "1.0.0+10",     "1.0.0+10.1",  "1.0.0+a",     "1.0.0+b",
        "1.0.1-0",      "1.0.1",        "1.1.0",        "2.0.0",       "10.0.0",
    };
    // The 23 entries give 22 neighbouring pairs. Each is compared in both directions, so a
    // comparison that answers "less" whichever way round it is asked fails as well.
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        auto a = parse_catalog_version(ascending[i]);
        auto b = parse_catalog_version(ascending[i + 1]);
        ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
        EXPECT_EQ(compare_catalog_versions(*a, *b), std::strong_ordering::less) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(compare_catalog_versions(*b, *a), std::strong_ordering::greater) << ascending[i + 1];
    }
    // The leading v takes no part in the order: with and without it the versions are equal, not
    // merely neither less nor greater by name.
    auto x = parse_catalog_version("v1.2.3+exp");
    auto y = parse_catalog_version("1.2.3+exp");
    EXPECT_EQ(compare_catalog_versions(*x, *y), std::strong_ordering::equal);
}

TEST(CatalogBase, Choice) {
    const FirmwareCatalogAddresses a{"https://prod.example", "https://test.example"};
    const std::pair<const char*, const char*> cases[] = {
        {"", "https://test.example"},
        {"https://test.example", "https://test.example"},
        {"https://test.example///", "https://test.example"},
        {"https://prod.example", "https://prod.example"},
        {"https://unrelated.example/ota", "https://prod.example"},
        {"/", "https://prod.example"},
        {" ", "https://prod.example"},
        {"https://TEST.example", "https://prod.example"},
    };
    for (const auto& [ota, base] : cases) EXPECT_EQ(choose_catalog_base(ota, a), base) << ota;
    const auto builtin = builtin_firmware_catalog_addresses();
    EXPECT_EQ(builtin.production, "https://api.vantrel.com");
    EXPECT_FALSE(builtin.test.empty());
    // Were the two the same, the choice above would make no difference with the built-in
    // addresses.
    EXPECT_NE(builtin.test, builtin.production);
}

// An unset variable and an empty one both leave the built-in pair in place. Any other value here
// replaces production and test alike, with its trailing slashes removed.
TEST(CatalogBase, ThePlatformOverrideStandsForBothServices) {
    const auto builtin = builtin_firmware_catalog_addresses();
    struct Case {
        std::optional<std::string> env;
        std::string production, test;
    };
    const Case cases[] = {
        {std::nullopt, builtin.production, builtin.test},
        {"", builtin.production, builtin.test},
        {"http://127.0.0.1:8123", "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
        {"http://127.0.0.1:8123//", "http://127.0.0.1:8123", "http://127.0.0.1:8123"},
    };
    for (const auto& c : cases) {
        // Set before the addresses are read, and scoped to one pass of the loop so that each case
        // has its own value.
        testing::ScopedEnv env("VANTREL_FIRMWARE_CATALOG_URL", c.env);
        const auto a = firmware_catalog_addresses();
        EXPECT_EQ(a.production, c.production) << c.env.value_or("(unset)");
        EXPECT_EQ(a.test, c.test) << c.env.value_or("(unset)");
    }
}

// Strict concerns structure and types, not unknown names: "extra" and "generated" are accepted,
// yet a member that occurs twice fails the whole document even when its name is unknown.
TEST(CatalogReader, StrictDocument) {
    const std::string ok_doc =
        R"({"devices":[{"id":"orb-4","extra":{"x":1},"packages":[{"id":"p","version":"1.0.0","filename":"f.bin",)"
        R"("downloadUrl":null,"notes":"n"},{"id":"q","version":"2.0.0","filename":"g.bin","downloadUrl":"/firmware/g.bin",)"
        R"("downloadAvailable":true}]}],"generated":"today"})";
    auto ok = read_firmware_catalog(ok_doc);
    ASSERT_TRUE(ok) << ok.error().text();
    ASSERT_EQ(ok->devices.size(), 1u);
    ASSERT_EQ(ok->devices[0].packages.size(), 2u);
    // A null downloadUrl reads as no address and a missing downloadAvailable as false, so neither
    // one is an error.
    EXPECT_FALSE(ok->devices[0].packages[0].download_url);
    EXPECT_FALSE(ok->devices[0].packages[0].download_available);
    EXPECT_EQ(ok->devices[0].packages[1].download_url, "/firmware/g.bin");
    EXPECT_TRUE(ok->devices[0].packages[1].download_available);
    // White space after the document is allowed and an empty device list is valid; other text
    // after the end is refused below.
    EXPECT_TRUE(read_firmware_catalog(R"({"devices":[]} )" "\n"));

    // One bad package or device fails the whole read instead of being skipped, and a number is not
    // converted to text for a version or an address. The last row is an ordinary literal because a
    // raw string would keep \xff as four characters instead of one invalid byte.
    const std::pair<const char*, std::string> invalid[] = {
        {"repeated member", R"({"devices":[{"id":"orb-4","id":"orb-4","packages":[]}]})"},
        {"repeated unknown member", R"({"devices":[],"x":1,"x":2})"},
        {"trailing text", R"({"devices":[]} x)"},
        {"two documents", R"({"devices":[]}{"devices":[]})"},
        {"no devices", R"({})"},
        {"devices not a list", R"({"devices":{}})"},
        {"device without packages", R"({"devices":[{"id":"orb-4"}]})"},
        {"device without id", R"({"devices":[{"packages":[]}]})"},
        {"package without filename", R"({"devices":[{"id":"orb-4","packages":[{"id":"p","version":"1.0.0"}]}]})"},
        {"number version", R"({"devices":[{"id":"orb-4","packages":[{"id":"p","version":1,"filename":"f"}]}]})"},
        {"text flag",
         R"({"devices":[{"id":"orb-4","packages":[{"id":"p","version":"1","filename":"f","downloadAvailable":"yes"}]}]})"},
        {"number address",
         R"({"devices":[{"id":"orb-4","packages":[{"id":"p","version":"1","filename":"f","downloadUrl":5}]}]})"},
        {"array root", R"([])"},
        {"empty", ""},
        {"not UTF-8", "{\"devices\":[],\"x\":\"\xff\"}"},
    };
    for (const auto& [name, text] : invalid) EXPECT_FALSE(read_firmware_catalog(text)) << name;
}

// Starts from the default state and sets only what these cases vary, plus connected, so a missing
// offer is not down to an absent clock.
DeviceState clock_state(std::string variant, std::string version) {
    DeviceState s = transport::device_state_default();
    s.connected = true;
    s.fw_variant = std::move(variant);
    s.fw_version = std::move(version);
    return s;
}

// The defaults match the parlo-clock edition and are downloadable, so a case changes only the
// property it tests.
FirmwarePackage package(std::string version, std::string id = "orb4-parlo-clock",
                        std::string file = "vantrel-clock-parlo.bin") {
    // The file name is copied, not moved, because the address in the same initialiser needs it
    // again.
    return FirmwarePackage{std::move(id), std::move(version), file, "/firmware/" + file, true};
}

// An offer needs a known edition, a package with that edition's id and file, a downloadable
// relative address, and a version above the running one. Most rows break one of these and expect
// no offer.
TEST(FirmwareOffer, Selection) {
    const std::string base = "https://svc.example";
    // The beta has the highest version and 1.3.5 stands last, so taking the highest version or the
    // first entry both give a wrong answer; 1.3.5 is expected.
    const FirmwareCatalog standard{{FirmwareDevice{
        "orb-4", {package("1.3.0"), package("1.4.0-beta.1"), package("1.3.5")}}}};
    struct Case {
        const char* name;
        FirmwareCatalog catalog;
        DeviceState state;
        const char* offered;  // nullptr: no offer
    };
    // Version 9.0.0 would win over the running 1.2.0 on its number alone, so in these three
    // packages only the address or the flag can be what rules out the offer.
    FirmwarePackage absolute = package("9.0.0");
    absolute.download_url = "https://elsewhere.example/firmware/vantrel-clock-parlo.bin";
    FirmwarePackage not_available = package("9.0.0");
    not_available.download_available = false;
    FirmwarePackage no_address = package("9.0.0");
    no_address.download_url.reset();
    // A running version that does not parse, "V1.2.0", gets no offer at all. Only the first orb-4
    // device counts: its 1.3.0 is offered although a second orb-4 entry holds 8.0.0.
    const Case cases[] = {
        {"release over pre-release", standard, clock_state("parlo-clock", "1.2.0"), "1.3.5"},
        {"running with lower-case v", standard, clock_state("parlo-clock", "v1.2.0"), "1.3.5"},
        {"running with upper-case V", standard, clock_state("parlo-clock", "V1.2.0"), nullptr},
        {"running the newest", standard, clock_state("parlo-clock", "1.3.5"), nullptr},
        {"running a pre-release", FirmwareCatalog{{FirmwareDevice{"orb-4", {package("1.3.0")}}}},
         clock_state("parlo-clock", "1.3.0-rc.1"), "1.3.0"},
        {"catalogue version with v", FirmwareCatalog{{FirmwareDevice{"orb-4", {package("v2.0.0")}}}},
         clock_state("parlo-clock", "1.2.0"), "2.0.0"},
        {"catalogue version with V", FirmwareCatalog{{FirmwareDevice{"orb-4", {package("V2.0.0")}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"absolute download address", FirmwareCatalog{{FirmwareDevice{"orb-4", {absolute}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"not downloadable", FirmwareCatalog{{FirmwareDevice{"orb-4", {not_available}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"no download address", FirmwareCatalog{{FirmwareDevice{"orb-4", {no_address}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"another edition's file",
         FirmwareCatalog{{FirmwareDevice{"orb-4", {package("9.0.0", "orb4-parlo-clock", "vantrel-clock-keyloft.bin")}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"another edition's id",
         FirmwareCatalog{{FirmwareDevice{"orb-4", {package("9.0.0", "orb4-keyloft", "vantrel-clock-parlo.bin")}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"first orb-4 device only",
         FirmwareCatalog{{FirmwareDevice{"orb-3", {package("9.0.0")}}, FirmwareDevice{"orb-4", {package("1.3.0")}},
                          FirmwareDevice{"orb-4", {package("8.0.0")}}}},
         clock_state("parlo-clock", "1.2.0"), "1.3.0"},
        {"no orb-4 device", FirmwareCatalog{{FirmwareDevice{"orb-3", {package("9.0.0")}}}},
         clock_state("parlo-clock", "1.2.0"), nullptr},
        {"unknown edition", standard, clock_state("Parlo-Clock", "1.2.0"), nullptr},
        {"empty edition", standard, clock_state("", "1.2.0"), nullptr},
        {"rescue edition",
         FirmwareCatalog{{FirmwareDevice{"orb-4", {package("1.0.1", "orb4-gate-relay", "vantrel-clock-gate-relay.bin")}}}},
         clock_state("rescue-flash", "1.0.0"), "1.0.1"},
    };
    for (const auto& c : cases) {
        auto offer = select_firmware_offer(c.catalog, c.state, base);
        ASSERT_EQ(offer.has_value(), c.offered != nullptr) << c.name;
        if (!offer) continue;
        // The offered version is the written form without the v: a catalogue entry "v2.0.0" is
        // offered as "2.0.0".
        EXPECT_EQ(offer->version, c.offered) << c.name;
        EXPECT_EQ(offer->variant, c.state.fw_variant) << c.name;
        // The running version is passed on as the clock reported it, so "v1.2.0" keeps its v here.
        EXPECT_EQ(offer->current_version, c.state.fw_version) << c.name;
        const auto* edition = find_firmware_edition(c.state.fw_variant);
        ASSERT_NE(edition, nullptr);
        EXPECT_EQ(offer->download_url, base + "/firmware/" + std::string(edition->firmware_file)) << c.name;
    }
}

// Ids and file names have to be looked up, not built from the edition's name: "rescue-flash" maps
// to "orb4-gate-relay". The lookup takes whole names only, so "keyloft" finds nothing although
// "keyloft-macro" exists.
TEST(FirmwareOffer, EditionTable) {
    // Adding or removing an edition fails here first, before the lookups below dereference their
    // results.
    ASSERT_EQ(kFirmwareEditions.size(), 8u);
    EXPECT_EQ(find_firmware_edition("keyloft-macro")->catalog_device_id, "orb4-keyloft");
    EXPECT_EQ(find_firmware_edition("marquee-wall")->firmware_file, "vantrel-clock-marquee.bin");
    EXPECT_EQ(find_firmware_edition("rescue-flash")->catalog_device_id, "orb4-gate-relay");
    EXPECT_EQ(find_firmware_edition("keyloft"), nullptr);
}

}  // namespace
}  // namespace vantrel::app::firmware
