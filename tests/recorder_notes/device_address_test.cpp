/*
 * Pins how a device address is cleaned up and which of several sources supplies it. Typed text is
 * reduced to scheme, host and port or refused with a message for the user. Resolution tries the
 * typed address, the endpoint, the Wi-Fi address and the settings in that order, and can return an
 * error. The default address follows a shorter chain and ends in a fixed name, so it has a value
 * even when nothing usable is known.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "recorder_notes/device_address.hpp"

namespace vantrel::recorder_notes {
namespace {

// One typed text and its outcome. The "!" is a mark of this table and is cut off before the error
// text is compared.
struct AddressCase {
    std::string typed;
    std::string expected;  // the address, or the whole error text after "!"
};

// Accepted addresses get http when no scheme is typed, a lower-case scheme and host, and no path.
// The scheme's default port is dropped, so http loses 80 and https loses 443, while 81 and 8443
// stay.
TEST(DeviceAddress, NormalisesOrRefusesWhatTheUserTyped) {
    // Without "://", a word before a colon can look like a scheme, so "clock:8080" is refused
    // while a numeric address, "orb_4:80" and the exact lower-case "localhost:80" pass. A bare "?"
    // or "#" is refused even with nothing after it.
    const std::vector<AddressCase> cases = {
        {"192.0.2.10:8080", "http://192.0.2.10:8080"},
        {"192.0.2.10", "http://192.0.2.10"},
        {"  192.0.2.10  ", "http://192.0.2.10"},
        {"HTTP://192.0.2.10:80/api/v1", "http://192.0.2.10"},
        {"https://192.0.2.10:443/", "https://192.0.2.10"},
        {"https://192.0.2.10:8443", "https://192.0.2.10:8443"},
        {"http://Clock.Example.LAN:81/x/y", "http://clock.example.lan:81"},
        {"Desk-Clock.LOCAL", "http://desk-clock.local"},
        {"orb_4:80", "http://orb_4"},
        {"[fe80::1]:8080", "http://[fe80::1]:8080"},
        {"localhost:80", "http://localhost"},
        {"ftp://x", "!不支持的设备协议: ftp（仅允许 http / https）"},
        {"://x", "!不支持的设备协议: （仅允许 http / https）"},
        {"mailto:someone", "!不支持的设备地址格式: mailto:someone"},
        {"clock:8080", "!不支持的设备地址格式: clock:8080"},
        {"LOCALHOST:80", "!不支持的设备地址格式: LOCALHOST:80"},
        {":80", "!不支持的设备地址格式: :80"},
        {"http://u@x", "!设备地址不允许包含账号密码凭证"},
        {"http://u:p@x", "!设备地址不允许包含账号密码凭证"},
        {"http://x?", "!设备地址不能包含查询参数或锚点"},
        {"http://x#", "!设备地址不能包含查询参数或锚点"},
        {"http://x/?a=1", "!设备地址不能包含查询参数或锚点"},
        {"http://x#top", "!设备地址不能包含查询参数或锚点"},
        {"", "!设备地址不能为空"},
        {" \t ", "!设备地址不能为空"},
        // A blank or a broken byte inside the host (the trailing "/" hid the blank).
        {"x\u2000/", "!无效的设备 HTTP 地址 (x\u2000/): Bad hostname"},
        {"\x80\u2000/", "!无效的设备 HTTP 地址 (\x80\u2000/): Bad hostname"},
        {"33%%f3", "!无效的设备 HTTP 地址 (33%%f3): Bad hostname"},
        {"3%33/../1", "!无效的设备 HTTP 地址 (3%33/../1): Bad hostname"},
        {"/%33", "!无效的设备 HTTP 地址 (/%33): No host part in the URL"},
    };
    for (const auto& c : cases) {
        auto r = normalize_device_address(c.typed);
        if (c.expected.starts_with("!")) {
            // The streamed operands are evaluated only when the assertion fails, so *r is read
            // just when there is a value, and r.error() below just when there is an error.
            ASSERT_FALSE(r) << c.typed << " gave " << *r;
            EXPECT_EQ(r.error().text(), c.expected.substr(1)) << c.typed;
        } else {
            ASSERT_TRUE(r) << c.typed << ": " << r.error().text();
            EXPECT_EQ(*r, c.expected) << c.typed;
        }
    }
}

TEST(DeviceAddress, ParserFailuresNameTheTypedTextAndTheParsersReason) {
    auto r = normalize_device_address("http://exa mple.com");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("无效的设备 HTTP 地址 (http://exa mple.com): ")) << r.error().text();
    // The message must be longer than its fixed start, meaning that some reason follows; its
    // wording is left open.
    EXPECT_GT(r.error().text().size(), std::string("无效的设备 HTTP 地址 (http://exa mple.com): ").size());
}

// Builds a connected device reached through usb_http, the state in which the endpoint is read.
// Tests change single fields of a copy to rule that out.
transport::DeviceState lan_clock(std::string endpoint, std::string wifi_ip = "") {
    transport::DeviceState d;
    d.connected = true;
    d.via = transport::DeviceVia::usb_http;
    d.endpoint = std::move(endpoint);
    d.wifi_ip = std::move(wifi_ip);
    return d;
}

settings::DesktopSettings with_clock_url(std::string url) {
    settings::DesktopSettings s;
    s.clock_url = std::move(url);
    return s;
}

TEST(DeviceAddress, ResolutionPrefersTypedThenEndpointThenWifiThenSettings) {
    // This address differs from those of the other sources, so each result shows which step
    // supplied it. It is normalised too and loses its final slash.
    const auto settings = with_clock_url("http://192.168.7.7:9000/");
    // A typed address wins, blanks count as none.
    EXPECT_EQ(*resolve_device_url(std::string("10.1.2.3:81"), lan_clock("http://10.0.0.5"), settings),
              "http://10.1.2.3:81");
    // A typed address that is refused ends the search with its error instead of falling through to
    // the device.
    EXPECT_EQ(resolve_device_url(std::string("ftp://x"), lan_clock("http://10.0.0.5"), settings).error().text(),
              "不支持的设备协议: ftp（仅允许 http / https）");
    EXPECT_EQ(*resolve_device_url(std::string("   "), lan_clock("usb:/dev/ttyACM0 · http://10.0.0.5:8080/ · x"),
                                  settings),
              "http://10.0.0.5:8080");
    // Only pieces that begin with the scheme exactly count.
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("HTTP://10.0.0.9 · http://10.0.0.5", ""), settings),
              "http://10.0.0.5");
    // An unusable first http piece ends the endpoint search.
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("http://u@10.0.0.9 · http://10.0.0.5", "10.0.0.6"), settings),
              "http://10.0.0.6");
    // Over USB alone, or not connected, the endpoint is not read.
    auto usb = lan_clock("http://10.0.0.5");
    usb.via = transport::DeviceVia::usb;
    EXPECT_EQ(*resolve_device_url(std::nullopt, usb, settings), "http://192.168.7.7:9000");
    auto gone = lan_clock("http://10.0.0.5");
    gone.connected = false;
    EXPECT_EQ(*resolve_device_url(std::nullopt, gone, settings), "http://192.168.7.7:9000");
    // The Wi-Fi address: "0.0.0.0" and anything but a private IP literal fall through.
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("usb", "0.0.0.0"), settings), "http://192.168.7.7:9000");
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("usb", "evil.example.com"), settings),
              "http://192.168.7.7:9000");
    // A public address is passed over even though it is a valid IP literal.
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("usb", "8.8.8.8"), settings), "http://192.168.7.7:9000");
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("usb", " 192.168.1.20 "), settings), "http://192.168.1.20");
    // Loopback counts as usable, and a port given with the address is kept.
    EXPECT_EQ(*resolve_device_url(std::nullopt, lan_clock("usb", "127.0.0.1:8088"), settings), "http://127.0.0.1:8088");
    // The settings' address answers with its own error.
    EXPECT_EQ(resolve_device_url(std::nullopt, transport::DeviceState{}, with_clock_url("clock:80")).error().text(),
              "不支持的设备地址格式: clock:80");
}

TEST(DefaultClockUrl, WifiAddressThenConfiguredThenMdnsName) {
    transport::DeviceState d;
    d.wifi_ip = " 192.168.1.20 ";
    EXPECT_EQ(default_clock_url(d, with_clock_url("http://10.9.9.9")), "http://192.168.1.20");
    // With is_ap set, the Wi-Fi address is skipped although it is still filled in.
    d.is_ap = true;
    EXPECT_EQ(default_clock_url(d, with_clock_url(" 10.9.9.9/ ")), "10.9.9.9/");
    EXPECT_EQ(default_clock_url(d, with_clock_url("  ")), "http://orb-4.local");
    // Cleared again so that the values below are rejected for their own form: empty, all zeros, a
    // host name, a public address, and a private one with a path.
    d.is_ap = false;
    for (const char* unusable : {"", "0.0.0.0", "clock.example.com", "8.8.8.8", "192.168.1.20/x"}) {
        d.wifi_ip = unusable;
        EXPECT_EQ(default_clock_url(d, with_clock_url("")), "http://orb-4.local") << unusable;
    }
}

}  // namespace
}  // namespace vantrel::recorder_notes
