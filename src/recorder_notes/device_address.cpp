/*
 * Turns a typed address, or one found in the device state or the settings, into a base URL of
 * scheme, host and optional port. The resolvers try their sources in a fixed order and pass the
 * chosen one through normalize_device_address, so callers get the same form whichever source won.
 * default_clock_url is looser: it hands back the configured text without parsing it. The AppState
 * overloads copy the records first and leave the choice to the overloads that take plain records.
 */
#include "recorder_notes/device_address.hpp"

#include <algorithm>

#include "settings/defaults.hpp"
#include "state/app_state.hpp"
#include "transport/lan/clock_url.hpp"
#include "transport/lan/lan_address.hpp"
#include "util/text.hpp"

namespace vantrel::recorder_notes {
namespace {

// "·", the separator of the watch loop's endpoint pieces.
constexpr std::string_view kMiddleDot = "\xC2\xB7";

// False for an empty text as well, so the caller has to test for emptiness itself.
bool only_ascii_letters(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

// The reported Wi-Fi address when it may be asked at all.
std::optional<std::string> usable_wifi_ip(const transport::DeviceState& device) {
    const std::string ip(util::trim_unicode(device.wifi_ip));
    if (ip.empty() || ip == "0.0.0.0" || !transport::lan::is_private_lan_target(ip)) return std::nullopt;
    return ip;
}

}  // namespace

namespace {

// libcurl keeps in a host bytes no host name holds; a blank, a control
// character, a "%" or a broken sequence there would be trimmed, decoded or
// refused on the next reading.
bool host_has_blank(std::string_view host) {
    for (std::size_t i = 0; i < host.size();) {
        char32_t cp = 0;
        // A length of 0 means a broken sequence; returning on it also keeps the loop from standing
        // still at i.
        const std::size_t n = util::decode_utf8_at(host, i, cp);
        if (n == 0 || cp < 0x20 || cp == 0x7F || cp == U'%' || util::is_unicode_whitespace(cp)) return true;
        i += n;
    }
    return false;
}

}  // namespace

Result<std::string> normalize_device_address(std::string_view text) {
    const std::string t(util::trim_unicode(text));
    if (t.empty()) return make_error("设备地址不能为空");
    std::string candidate;
    if (const auto sep = t.find("://"); sep != std::string::npos) {
        const std::string scheme = t.substr(0, sep);
        if (!util::equals_ignore_ascii_case(scheme, "http") && !util::equals_ignore_ascii_case(scheme, "https"))
            return make_error("不支持的设备协议: " + scheme + "（仅允许 http / https）");
        candidate = t;
    } else {
        if (const auto colon = t.find(':'); colon != std::string::npos) {
            const std::string_view before = std::string_view(t).substr(0, colon);
            const bool accepted = before.find('.') != std::string_view::npos || before == "localhost" ||
                                  (!before.empty() && !only_ascii_letters(before));
            if (!accepted) return make_error("不支持的设备地址格式: " + t);
        }
        candidate = "http://" + t;
    }
    auto parsed = transport::lan::ClockUrl::parse(candidate);
    if (!parsed) return make_error("无效的设备 HTTP 地址 (" + t + "): " + parsed.error().text());
    const transport::lan::ClockUrl& url = *parsed;
    if (url.host.empty()) return make_error("无效的设备 HTTP 地址 (" + t + "): No host part in the URL");
    // Both branches above leave a "://" in the candidate, so this search can't miss.
    const std::string_view after_scheme = std::string_view(candidate).substr(candidate.find("://") + 3);
    // A "%" in the typed authority is decoded by libcurl, so the address
    // given back would read differently the next time.
    const std::string_view typed_authority = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    // libcurl reads "http:///x" as the host x; the typed address has none.
    if (typed_authority.empty()) return make_error("无效的设备 HTTP 地址 (" + t + "): No host part in the URL");
    if (typed_authority.find('%') != std::string_view::npos || host_has_blank(url.host))
        return make_error("无效的设备 HTTP 地址 (" + t + "): Bad hostname");
    if (!url.user.empty() || !url.password.empty()) return make_error("设备地址不允许包含账号密码凭证");
    // libcurl drops an empty query or fragment; a bare "?" or "#" still is one.
    if (url.query || url.fragment || after_scheme.find_first_of("?#") != std::string_view::npos)
        return make_error("设备地址不能包含查询参数或锚点");
    std::string out = url.scheme + "://" + util::ascii_lower(url.host);
    if (url.port) out += ":" + *url.port;
    return out;
}

Result<std::string> resolve_device_url(const std::optional<std::string>& given, const transport::DeviceState& device,
                                       const settings::DesktopSettings& settings) {
    if (given && !util::trim_unicode(*given).empty()) return normalize_device_address(*given);
    const bool over_lan = device.via == transport::DeviceVia::http || device.via == transport::DeviceVia::usb_http;
    if (device.connected && over_lan) {
        std::string_view rest = device.endpoint;
        while (true) {
            const auto cut = rest.find(kMiddleDot);
            const std::string_view piece = util::trim_unicode(rest.substr(0, cut));
            if (piece.starts_with("http://") || piece.starts_with("https://")) {
                // The first http(s) piece settles the search: if it doesn't normalise, later
                // pieces are not tried and the Wi-Fi address has its turn.
                if (auto url = normalize_device_address(piece)) return url;
                break;
            }
            if (cut == std::string_view::npos) break;
            rest = rest.substr(cut + kMiddleDot.size());
        }
    }
    if (auto ip = usable_wifi_ip(device))
        if (auto url = normalize_device_address("http://" + *ip)) return url;
    // No source is left after this one, so a blank or malformed setting comes out as the error.
    return normalize_device_address(settings.clock_url);
}

Result<std::string> resolve_device_url(const std::optional<std::string>& given, const state::AppState& state) {
    if (given && !util::trim_unicode(*given).empty()) return normalize_device_address(*given);
    // The typed address is already dealt with, so nullopt sends the other overload straight to the
    // device record.
    return resolve_device_url(std::nullopt, state.device_state.snapshot(), state.settings.snapshot());
}

std::string default_clock_url(const transport::DeviceState& device, const settings::DesktopSettings& settings) {
    // Unlike resolve_device_url, this one passes over the Wi-Fi address while is_ap is set.
    if (!device.is_ap)
        if (auto ip = usable_wifi_ip(device)) return "http://" + *ip;
    const std::string_view configured = util::trim_unicode(settings.clock_url);
    // Trimmed but not normalised, so a path or a missing scheme in the setting survives here.
    if (!configured.empty()) return std::string(configured);
    return std::string(settings::kDefaultClockUrl);
}

std::string default_clock_url(const state::AppState& state) {
    return default_clock_url(state.device_state.snapshot(), state.settings.snapshot());
}

}  // namespace vantrel::recorder_notes
