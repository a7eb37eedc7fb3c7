#pragma once
// Every service the program could reach, pointed at a closed loopback port,
// as the tests do: the maker's cloud, OpenAI's recognition and speech, the
// local model servers and the clock's LAN address in the HOME's settings
// file, and the OpenAI root and the whisper model repository through the
// platform layer's variables (clock_search_env covers mDNS, serial ports,
// the firmware catalogue and the LAN server's address). A benchmark then
// sends nothing beyond 127.0.0.1.
#include <string>
#include <utility>
#include <vector>

#include "settings/desktop_settings.hpp"
#include "settings/settings_store.hpp"
#include "support/desktop_process.hpp"

namespace vantrel::bench {

// Nothing listens there: a request fails at once.
inline constexpr const char* kClosedLoopback = "http://127.0.0.1:9";

inline void point_services_at_loopback(settings::DesktopSettings& s) {
    const std::string closed = kClosedLoopback;
    s.clock_url = closed;
    s.whisper_base_url = closed + "/v1";
    s.openai_tts_base_url = closed + "/v1";
    s.cloud_base_url = closed;
    s.ollama_base_url = closed;
    s.openclaw_base_url = closed;
}

// The settings file of the current HOME (what is there, else the defaults)
// with every service at loopback. A test HOME must be in place first.
inline bool write_loopback_settings() {
    auto s = settings::load_desktop_settings();
    point_services_at_loopback(s);
    return static_cast<bool>(settings::write_settings_file(s));
}

// The platform layer's addresses, for DesktopProcess.
inline testing::EnvList loopback_env() {
    const std::string closed = kClosedLoopback;
    return {{"VANTREL_OPENAI_API_URL", closed + "/v1"}, {"VANTREL_WHISPER_MODELS_URL", closed}};
}

// The same as "NAME=value" entries, for WindowProcess.
inline std::vector<std::string> loopback_env_entries() {
    std::vector<std::string> entries;
    for (const auto& [name, value] : loopback_env()) entries.push_back(name + "=" + value);
    return entries;
}

}  // namespace vantrel::bench
