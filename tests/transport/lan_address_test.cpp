// The one check of which addresses are the clock's own network: reported
// addresses, LAN-link base addresses and the ports they carry.
#include <gtest/gtest.h>

#include "transport/lan/lan_address.hpp"

namespace vantrel::transport {
namespace {

TEST(LanAddress, PrivateLanTargets) {
    struct Case {
        const char* address;
        bool expected;
    };
    // The 172 block runs from 172.16 to 172.31, and fe80::/10 ends at febf, so fec0 is outside.
    // The whole text must match: a trailing space, a path, a user part or an empty port refuses an
    // otherwise good address. Host names are refused too, even localhost.
    const Case cases[] = {
        {"10.0.0.1", true},
        {"10.255.255.255:8080", true},
        {"172.16.0.1", true},
        {"172.31.255.1", true},
        {"172.15.0.1", false},
        {"172.32.0.1", false},
        {"192.168.1.20", true},
        {"192.168.4.1", true},  // range check only; the access-point address is refused elsewhere
        {"192.169.0.1", false},
        {"169.254.10.2:80", true},
        {"127.0.0.1:65535", true},
        {"8.8.8.8", false},
        {"0.0.0.0", false},
        {"255.255.255.255", false},
        {"192.168.1.256", false},
        {"192.168.01.2", false},
        {"192.168.1", false},
        {"192.168.1.2.3", false},
        {"192.168.1.2:", false},
        {"192.168.1.2:0", false},
        {"192.168.1.2:65536", false},
        {"192.168.1.2:08", false},
        {"192.168.1.2/x", false},
        {"192.168.1.2 ", false},
        {"user@192.168.1.2", false},
        {"clock.local", false},
        {"localhost", false},
        {"", false},
        {"[fe80::1]", true},
        {"[fe80::1]:8080", true},
        {"[febf:ffff::1]", true},
        {"[fec0::1]", false},
        {"[fd12:3456::9]", true},
        {"[fc00::]", true},
        {"[::1]", true},
        {"[::]", false},
        {"[2001:db8::1]", false},
        {"[fe80::1%eth0]", false},
        {"[::ffff:192.168.1.1]", false},
        {"[fe80::1]x", false},
        {"[fe80::1", false},
        {"fe80::1", false},
        {"[fe80:0:0:0:0:0:0:1]", true},
        {"[fe80:0:0:0:0:0:0:0:1]", false},
        {"[fe80::1::2]", false},
        {"[fe80::12345]", false},
        {"[192.168.1.20]", false},   // IPv4 never in brackets
        {"192.168.1.20:080", false},  // nor a port with a leading zero
    };
    for (const auto& c : cases) EXPECT_EQ(lan::is_private_lan_target(c.address), c.expected) << c.address;
}

TEST(LanAddress, ParseClockLanAddress) {
    // Declared before the table because the rows keep pointers into this string.
    const std::string refused = "Clock LAN intercom requires a private or link-local IP address";
    struct Case {
        const char* text;
        // Passed on as the policy's allow_loopback.
        bool loopback;
        const char* expect;  // serialised URL, or the error text
    };
    // A missing final slash is added on output. A path, query, fragment or user part is refused
    // with the same text as a public address. localhost fails even with loopback allowed, since it
    // is a name and not an IP address.
    const Case cases[] = {
        {"http://192.168.1.20/", false, "http://192.168.1.20/"},
        {"http://192.168.1.20:8080/", false, "http://192.168.1.20:8080/"},
        {"http://192.168.1.20", false, "http://192.168.1.20/"},
        {"http://10.1.2.3/", false, "http://10.1.2.3/"},
        {"http://172.31.0.1/", false, "http://172.31.0.1/"},
        {"http://169.254.9.9/", false, "http://169.254.9.9/"},
        {"http://[fe80::1]/", false, "http://[fe80::1]/"},
        {"http://[fd00::5]:81/", false, "http://[fd00::5]:81/"},
        {"http://172.32.0.1/", false, refused.c_str()},
        {"http://192.168.1.20/api", false, refused.c_str()},
        {"https://192.168.1.20/", false, refused.c_str()},
        {"http://8.8.8.8/", false, refused.c_str()},
        {"http://user:pw@192.168.1.20/", false, refused.c_str()},
        {"http://192.168.1.20/?q=1", false, refused.c_str()},
        {"http://192.168.1.20/#f", false, refused.c_str()},
        {"http://clock.local/", false, refused.c_str()},
        {"http://localhost/", true, refused.c_str()},
        {"http://127.0.0.1/", false, refused.c_str()},
        {"http://127.0.0.1:9/", true, "http://127.0.0.1:9/"},
        {"not a url", false, "Invalid clock LAN address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = lan::parse_clock_lan_address(c.text, lan::LanAddressPolicy{.allow_loopback = c.loopback});
        // Both outcomes become one string, so a row that wrongly succeeds shows its URL in place
        // of the expected error.
        EXPECT_EQ(r ? r->serialize() : r.error().text(), c.expect);
    }
}

TEST(LanAddress, Ports) {
    // Valid ports are 1 to 65535 in plain digits. A leading zero or a sign is refused, so each
    // port has a single spelling.
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"1", 1}, {"80", 80}, {"65535", 65535}, {"65536", std::nullopt}, {"0", std::nullopt},
        {"080", std::nullopt}, {"", std::nullopt}, {"8o", std::nullopt}, {"123456", std::nullopt},
        {"+80", std::nullopt},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(lan::parse_port(text), port) << text;
}

TEST(LanAddress, LiteralsAndRanges) {
    const lan::LanAddressPolicy strict;
    const lan::LanAddressPolicy loopback{.allow_loopback = true};
    // is_ip_literal judges the form alone, so a public address passes; is_lan_ip_literal adds the
    // range check.
    EXPECT_TRUE(lan::is_ip_literal("8.8.8.8"));
    EXPECT_TRUE(lan::is_ip_literal("2001:db8::1"));
    // Brackets belong to the URL and not to the literal, so bracketed hosts need strip_brackets
    // first.
    EXPECT_FALSE(lan::is_ip_literal("[::1]"));
    EXPECT_FALSE(lan::is_ip_literal("clock.local"));
    // Some parsers read a leading zero as octal, which would turn 010 into 8.
    EXPECT_FALSE(lan::is_ip_literal("010.0.0.1"));
    EXPECT_TRUE(lan::is_lan_ip_literal("fd00::2", strict));
    EXPECT_FALSE(lan::is_lan_ip_literal("127.0.0.1", strict));
    EXPECT_TRUE(lan::is_lan_ip_literal("127.0.0.1", loopback));
    EXPECT_FALSE(lan::is_lan_ip_literal("::1", strict));
    EXPECT_TRUE(lan::is_lan_ip_literal("::1", loopback));
    EXPECT_EQ(lan::strip_brackets("[fe80::1]"), "fe80::1");
    // Text without brackets comes back unchanged.
    EXPECT_EQ(lan::strip_brackets("10.0.0.1"), "10.0.0.1");
}

}  // namespace
}  // namespace vantrel::transport
