#include "transport/usb/usb_identity.hpp"

#include "platform/usb_registry.hpp"
#include "transport/device_state.hpp"
#include "util/text.hpp"

namespace vantrel::transport::usb {

namespace {

constexpr std::string_view kBlockMarker = "<class IOUSBHostDevice,";

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto lf = text.find('\n', start);
        auto line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    return lines;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

std::optional<std::string> serial_number_mac(std::string_view line) {
    if (!contains(line, "\"USB Serial Number\"") && !contains(line, "\"kUSBSerialNumberString\"")) return std::nullopt;
    auto value = split_ioreg_property(line);
    if (!value) return std::nullopt;
    return normalize_mac_address(*value);
}

std::optional<std::string> port_base_name(std::string_view port) {
    std::string_view base;
    if (port.starts_with("/dev/cu.")) base = port.substr(8);
    else if (port.starts_with("/dev/tty.")) base = port.substr(9);
    // An empty base name would match every line.
    if (base.empty()) return std::nullopt;
    return std::string(base);
}

std::optional<std::string> search_device_blocks(std::string_view text, std::string_view port) {
    const auto base = port_base_name(port);
    std::optional<std::string> candidate;
    std::size_t at = text.find(kBlockMarker);
    while (at != std::string_view::npos) {
        const std::size_t start = at + kBlockMarker.size();
        const std::size_t next = text.find(kBlockMarker, start);
        const auto block = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
        bool espressif = false, is_port = false;
        std::optional<std::string> mac;
        for (auto line : split_lines(block)) {
            if (!espressif && is_espressif_usb_block(line)) espressif = true;
            if (auto m = serial_number_mac(line)) mac = std::move(m);
            if (!port.empty()) {
                if (contains(line, "\"IOCalloutDevice\"")) {
                    if (contains(line, port)) is_port = true;
                } else if (contains(line, "\"IODialinDevice\"")) {
                    if (contains(line, port)) is_port = true;
                }
            }
            if (base && contains(line, "\"IOTTYDevice\"") && contains(line, *base)) is_port = true;
        }
        if (espressif && mac) {
            if (is_port) return mac;
            if (!candidate) candidate = std::move(mac);
        }
        at = next;
    }
    return candidate;
}

// Depth change of one line: braces outside double-quoted strings.
void update_depth(std::string_view line, int& depth) {
    bool in_string = false, escaped = false;
    for (char c : line) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') in_string = true;
        else if (c == '{') ++depth;
        else if (c == '}' && depth > 0) --depth;
    }
}

std::optional<std::string> search_brace_blocks(std::string_view text) {
    bool in_block = false;
    int depth = 0;
    bool espressif = false;
    std::optional<std::string> mac;
    for (auto raw : split_lines(text)) {
        std::string_view line = raw;
        while (!line.empty() && (line.front() == '\t' || line.front() == ' ' || line.front() == '|'))
            line.remove_prefix(1);
        line = util::trim_unicode(line);
        if (!in_block) {
            if (line == "{") {
                in_block = true;
                depth = 1;
                espressif = false;
                mac.reset();
            }
            continue;
        }
        if (!espressif && is_espressif_usb_block(line)) espressif = true;
        if (auto m = serial_number_mac(line)) mac = std::move(m);
        update_depth(line, depth);
        if (depth == 0) {
            if (espressif && mac) return mac;
            in_block = false;
        }
    }
    return std::nullopt;
}

}  // namespace

bool is_espressif_usb_block(std::string_view line) {
    const std::string lower = util::ascii_lower(line);
    if (contains(lower, "espressif")) return true;
    if (!contains(lower, "idvendor")) return false;
    auto eq = lower.find('=');
    if (eq == std::string::npos) return false;
    std::string_view value = util::trim_unicode(std::string_view(lower).substr(eq + 1));
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    return value == "0x303a" || value == "12346";
}

std::optional<std::string> split_ioreg_property(std::string_view line) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    auto value = util::trim_unicode(line.substr(eq + 1));
    if (value.size() < 2 || !value.starts_with('"') || !value.ends_with('"')) return std::nullopt;
    return std::string(value.substr(1, value.size() - 2));
}

std::optional<std::string> parse_ioreg_usb_devices(std::string_view text, std::string_view port_path) {
    const auto port = util::trim_unicode(port_path);
    if (contains(text, kBlockMarker)) {
        if (auto mac = search_device_blocks(text, port)) return mac;
    }
    return search_brace_blocks(text);
}

UsbIdentity usb_device_snapshot(const DeviceState& state, const UsbRegistryQuery& query) {
    if (!state.connected || !std::string_view(state.via).starts_with("usb") || state.usb_port.empty())
        return UsbIdentity{"not_found", std::nullopt};
    if (auto mac = normalize_mac_address(state.device_mac)) return UsbIdentity{"device_snapshot", std::move(mac)};

    const UsbRegistryQuery run = query ? query : UsbRegistryQuery(platform::run_usb_registry_query);
    const std::pair<std::vector<std::string>, const char*> queries[] = {
        {{"-r", "-c", "IOUSBHostDevice", "-l", "-w", "0"}, "macOS IOUSBHostDevice"},
        {{"-p", "IOUSB", "-l", "-w", "0"}, "macOS IOUSB"},
    };
    for (const auto& [args, source] : queries) {
        auto text = run(args);
        if (!text) continue;
        if (auto mac = parse_ioreg_usb_devices(util::utf8_lossy(*text), state.usb_port))
            return UsbIdentity{source, std::move(mac)};
    }
    return UsbIdentity{"not_found", std::nullopt};
}

}  // namespace vantrel::transport::usb
