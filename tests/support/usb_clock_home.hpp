#pragma once
// A clock that the program under test reaches over USB only: the settings of
// the test's HOME take the "usb" route (with a LAN address nothing answers),
// and the simulator's pty is the only serial candidate in the HOME's dev
// folder (see clock_search_env). Free of GoogleTest, for the benchmarks too.
#include <filesystem>
#include <memory>

#include "settings/settings_store.hpp"
#include "sim/serial_sim.hpp"
#include "support/temp_home.hpp"

namespace vantrel::testing {

struct UsbClockInHome {
    std::filesystem::path dev;
    bool settings_written = false;
    sim::ClockModelPtr model;
    std::unique_ptr<sim::SerialClockSim> clock;

    explicit UsbClockInHome(const TempHome& home, sim::ClockModelPtr m = sim::make_clock_model())
        : dev(home.path() / "dev"), model(std::move(m)) {
        auto desktop = settings::default_desktop_settings();
        desktop.transport_mode = "usb";
        desktop.clock_url = "http://127.0.0.1:1";
        settings_written = static_cast<bool>(settings::write_settings_file(desktop));
        std::filesystem::create_directories(dev);
        plug_in();
    }

    // The cable goes: the far end closes and the port disappears.
    void unplug() {
        clock->disconnect();
        std::filesystem::remove(dev / "ttyACM0");
    }

    // A new cable under the same port name, on the same clock.
    void plug_in() {
        clock = std::make_unique<sim::SerialClockSim>(model);
        std::filesystem::create_symlink(clock->port_path(), dev / "ttyACM0");
    }
};

}  // namespace vantrel::testing
