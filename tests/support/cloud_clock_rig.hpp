#pragma once
// The clock on its LAN face only and a fake cloud where "ann@x" is signed in
// (token "tok", 40 credits), for the commands that speak cloud voices on
// the clock.
#include <optional>
#include <string>

#include "support/clock_command_rig.hpp"
#include "sim/cloud_sim.hpp"
#include "sim/speech_sim.hpp"

namespace vantrel::testing {

struct CloudClockRig : ClockCommandRig {
    sim::CloudSim cloud;

    CloudClockRig() : ClockCommandRig(/*with_usb=*/false) {
        route("http");
        cloud.add_account({"u1", "ann@x", "pw", "Ann", 40, nlohmann::json::array()});
        cloud.add_session("tok", "ann@x");
        app.state->settings.write([&](settings::DesktopSettings& s) {
            s.cloud_base_url = cloud.base_url();
            s.cloud_api_token = "tok";
        });
    }

    // The cloud speaks a tone of `seconds` as 16 kHz WAV, with the given
    // credits and provider headers.
    void serve_tts(double seconds, std::optional<std::string> credits, std::optional<std::string> provider = {}) {
        sim::CloudTtsBehaviour b;
        b.token = "tok";
        b.audio = sim::sim_wav_pcm16(16000, 1, sim::sim_tone(16000, 1, seconds));
        b.content_type = "audio/wav";
        b.credits_header = std::move(credits);
        b.provider_header = std::move(provider);
        sim::serve_cloud_tts(cloud, b);
    }
};

}  // namespace vantrel::testing
