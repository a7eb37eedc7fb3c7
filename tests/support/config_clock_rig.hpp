#pragma once
// A simulated clock on both faces (USB through a private serial folder, LAN
// on 127.0.0.1) holding a configuration of its own, in a private data dir.
#include <string>

#include "settings/device_config.hpp"
#include "sim/serial_sim.hpp"
#include "support/temp_home.hpp"
#include "transport/ops/persona/config_payloads.hpp"
#include "support/lan_rig.hpp"
#include "support/usb_folder.hpp"

namespace vantrel::transport::testing {

// A configuration as the clock holds it: the payload of a record whose
// desktop-side audio members differ from the defaults.
inline util::Json clock_side_config() {
    settings::DeviceConfigV1 c = settings::default_device_config();
    c.system.ui_lang = "ja";
    c.system.brightness_pct = 40;
    c.audio.volume_pct = 55;
    util::Json payload = build_clock_config_payload(c);
    // This clock keeps no desktop-side voice choices.
    payload["audio"].erase("tts_voice_id");
    payload["audio"].erase("confirm_custom_text");
    return payload;
}

struct ConfigClockRig {
    ::vantrel::testing::TempHome home;
    ::vantrel::testing::UsbFolder folder;
    LanRig lan;
    sim::SerialClockSim serial{lan.model};

    explicit ConfigClockRig(bool attach_usb = true) {
        if (attach_usb) folder.link("ttyACM0", serial.port_path());
        std::lock_guard lock(lan.model->mutex);
        lan.model->config = clock_side_config();
        lan.model->config_followup = false;
    }
    std::filesystem::path file() const { return home.data_dir() / "device_config.json"; }
};

}  // namespace vantrel::transport::testing
