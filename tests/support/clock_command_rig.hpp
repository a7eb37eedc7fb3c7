#pragma once
// The application with a simulated clock on both routes: its USB face on a
// pty linked as the only serial candidate (or no serial device at all), its
// LAN face on 127.0.0.1 as the configured clock address, both on one model.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/app_fixture.hpp"
#include "settings/device_config.hpp"
#include "sim/lan_http_sim.hpp"
#include "sim/serial_sim.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::testing {

// Bytes that differ from their neighbours, so a lost or moved chunk shows.
inline std::vector<std::uint8_t> byte_pattern(std::size_t n, unsigned step, unsigned offset) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * step + offset);
    return v;
}

// A configuration as the page sends it.
inline nlohmann::json config_json(const settings::DeviceConfigV1& c) {
    return nlohmann::json::parse(settings::device_config_to_json_string(c));
}

inline std::uint64_t unix_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

struct ClockCommandRig {
    AppFixture app;
    UsbFolder folder;
    sim::ClockModelPtr model = sim::make_clock_model();
    sim::LanHttpSim lan{model};
    std::unique_ptr<sim::SerialClockSim> usb;
    std::string port;  // the serial candidate's path; empty without USB

    explicit ClockCommandRig(bool with_usb = true, sim::SerialSwitches switches = {}) {
        if (with_usb) {
            usb = std::make_unique<sim::SerialClockSim>(model, switches);
            port = folder.link("ttyACM0", usb->port_path());
        }
        route("auto");
    }

    // The settings' route: the simulator's LAN address and the given mode.
    void route(const std::string& mode, const std::string& preferred_port = "") {
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.clock_url = lan.base_url();
            s.transport_mode = mode;
            s.preferred_usb_port = preferred_port;
        });
    }

    Result<nlohmann::json> call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
        auto r = app.call(name, args);
        if (!r) return std::move(r).error();
        return nlohmann::json::parse(*r);
    }

    // The watch loop's record: the clock seen over USB with this firmware.
    void mark_connected(const std::string& variant = "tabberly", const std::string& version = "2.4.0") {
        app.state->device_state.write([&](transport::DeviceState& s) {
            s.connected = true;
            s.via = transport::DeviceVia::usb;
            s.fw_variant = variant;
            s.fw_version = version;
            s.device_mac = "a4:cf:12:0b:9e:01";
        });
    }

    settings::DeviceConfigV1 stored_config() const { return app.state->device_config.snapshot(); }

    std::vector<std::string> usb_lines() const { return usb ? usb->received_lines() : std::vector<std::string>{}; }

    template <class F>
    auto with_model(F&& fn) {
        std::lock_guard lock(model->mutex);
        return fn(*model);
    }
    std::vector<nlohmann::json> mcp_requests() {
        return with_model([](sim::ClockModel& m) { return m.mcp_log; });
    }
    std::vector<sim::ReceivedTransfer> received(const std::string& kind) {
        return with_model([&](sim::ClockModel& m) { return m.uploads.of_kind(kind); });
    }
};

}  // namespace vantrel::testing
