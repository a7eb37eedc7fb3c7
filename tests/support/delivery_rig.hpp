#pragma once
// One simulated clock with both faces (USB on a pty, HTTP on 127.0.0.1)
// sharing one model, and a link context pointed at them.
#include <memory>
#include <string>
#include <vector>

#include "sim/serial_sim.hpp"
#include "support/lan_rig.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport::testing {

struct ClockRig {
    ::vantrel::testing::UsbFolder folder;
    LanRig lan;
    std::unique_ptr<sim::SerialClockSim> usb;

    // Without `with_usb` no serial port is available at all.
    explicit ClockRig(bool with_usb = true, sim::SerialSwitches switches = {}) {
        if (!with_usb) return;
        usb = std::make_unique<sim::SerialClockSim>(lan.model, switches);
        folder.link("ttyACM0", usb->port_path());
    }

    const ClockLinkContext& ctx() const { return lan.ctx; }
    std::string base() const { return lan.base(); }
    sim::ClockModel& model() { return *lan.model; }

    // Reads the model under its lock.
    template <class F>
    auto with_model(F&& fn) {
        std::lock_guard lock(lan.model->mutex);
        return fn(*lan.model);
    }
    std::vector<sim::ReceivedTransfer> received(const std::string& kind) {
        return with_model([&](sim::ClockModel& m) { return m.uploads.of_kind(kind); });
    }
    // The actions of every MCP request the clock got, in order.
    std::vector<std::string> mcp_actions() {
        return with_model([](sim::ClockModel& m) {
            std::vector<std::string> out;
            for (const auto& r : m.mcp_log) out.push_back(r.value("action", std::string()));
            return out;
        });
    }
    std::vector<nlohmann::json> mcp_requests() {
        return with_model([](sim::ClockModel& m) { return m.mcp_log; });
    }
};

inline std::vector<std::uint8_t> pattern_bytes(std::size_t n, std::uint8_t seed = 0x5A) {
    std::vector<std::uint8_t> v(n);
    std::uint32_t x = seed;
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

inline std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

}  // namespace vantrel::transport::testing
