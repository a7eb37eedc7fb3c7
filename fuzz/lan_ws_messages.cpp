// Feeds text messages to one LAN voice session's message handler as the
// clock could send them: each input line is one message, binary audio in
// between, so the audio collection and turn counter see long sequences.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/lan_ws_session.hpp"
#include "settings/desktop_settings.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    LanRealtimeConnection conn;
    conn.session_id = "lan_1";
    conn.context.settings = [] { return vantrel::settings::default_desktop_settings(); };
    std::uint64_t last_turn = 0;
    while (!rest.empty()) {
        const auto nl = rest.find('\n');
        const auto line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (line.starts_with("B")) {
            lan_ws_on_binary(conn, line);
            continue;
        }
        auto reaction = lan_ws_on_text(conn, line);
        if (reaction.turn) {
            if (reaction.turn->turn_id <= last_turn || reaction.turn->turn_id != conn.turns->load()) __builtin_trap();
            last_turn = reaction.turn->turn_id;
            if (reaction.turn->recognise && reaction.turn->input.size() < kLanMinTurnAudioBytes) __builtin_trap();
        }
        if (conn.pcm.size() > kLanPcmMaxBytes) __builtin_trap();
        if (conn.sample_rate < 8000 || conn.sample_rate > 48000) __builtin_trap();
    }
    return 0;
}
