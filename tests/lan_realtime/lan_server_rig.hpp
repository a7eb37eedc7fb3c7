#pragma once
// The LAN realtime server on 127.0.0.1 over a real runtime and application
// state in a private HOME, with limits a test can shorten, and helpers to
// start it again with other options.
#include <memory>
#include <string>

#include "lan_realtime/lan_server.hpp"
#include "runtime/runtime.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "support/eventually.hpp"
#include "support/lan_rig.hpp"
#include "support/bridge_test_client.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"
#include "transport/link/clock_link_context.hpp"
#include "transport/link/device_state.hpp"

namespace vantrel::lan_realtime::testing {

inline LanServerOptions loopback_options() {
    LanServerOptions o;
    o.bind_address = "127.0.0.1";
    o.fallback_ports = {};
    return o;
}

struct LanServerRig {
    vantrel::testing::TempHome home;
    // No whisper.cpp or openclaw of this machine's PATH.
    vantrel::testing::ScopedEnv path{"PATH", (home.path() / "bin").string()};
    runtime::Runtime runtime;
    std::shared_ptr<state::AppState> state = make_state();
    std::shared_ptr<LanRealtimeServer> server;

    explicit LanServerRig(LanServerOptions options = loopback_options(), bool start_now = true) {
        if (start_now) start(std::move(options));
    }
    ~LanServerRig() {
        if (server) server->stop();
        vantrel::testing::eventually([&] { return !server || server->open_connections() == 0; });
        server.reset();
        state->lan_server_stop.set({});
        runtime.shutdown();
    }

    static std::shared_ptr<state::AppState> make_state() {
        auto s = settings::default_desktop_settings_for("en-US", std::nullopt);
        s.lan_realtime_port = transport::testing::dead_port();
        s.ollama_base_url = "http://127.0.0.1:" + std::to_string(transport::testing::dead_port());
        s.openclaw_base_url = "http://127.0.0.1:" + std::to_string(transport::testing::dead_port());
        transport::lan::MdnsSettings mdns;
        mdns.destination_address = "127.0.0.1";
        mdns.destination_port = 9;
        return std::make_shared<state::AppState>(std::move(s), settings::default_character_store(),
                                                 settings::default_device_config(),
                                                 transport::make_clock_link_context(mdns),
                                                 transport::device_state_default(), state::VoiceHistory{});
    }

    void start(LanServerOptions options = loopback_options()) {
        if (server) server->stop();
        server = start_lan_realtime_server(state, runtime, std::move(options));
    }
    std::uint16_t port() const { return server->listener().port; }

    // One request from `from`, sent whole; everything until the server closes.
    std::string ask(const std::string& request, const char* from = "127.0.0.1") {
        vantrel::testing::RawConnection c(port(), from);
        c.send_all(request);
        return c.read_until_closed(std::chrono::seconds(60)).bytes;
    }
    // The clock trusted at this address (as after its sealed link was verified).
    void remember_clock(const std::string& host) { state->trusted_clock->remember_verified_lan(host); }
};

// The head (without the empty line) and the body of an answer.
inline std::string_view reply_head(std::string_view reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? reply : reply.substr(0, at);
}
inline std::string_view reply_body(std::string_view reply) {
    auto at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string_view() : reply.substr(at + 4);
}

}  // namespace vantrel::lan_realtime::testing
