#pragma once
// Fake engines for a LAN voice turn that answer at once and add the time
// they took to a counter, so a benchmark can take their share out of a
// turn's time and keep only the server's own.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "lan_realtime/lan_context.hpp"

namespace vantrel::bench {

// `brain_used` names the brain a turn's reply says it used.
inline lan_realtime::LanTurnEngines timed_turn_engines(
    std::atomic<std::int64_t>& fake_ns,
    std::function<std::string(const lan_realtime::LocalBrainRequest&)> brain_used, std::string reply_text) {
    using Clock = std::chrono::steady_clock;
    auto timed = [&fake_ns](Clock::time_point start) {
        fake_ns += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    };
    lan_realtime::LanTurnEngines engines;
    engines.transcribe = [timed](const auto&, const auto&) -> Result<speech::AsrTranscript> {
        const auto start = Clock::now();
        speech::AsrTranscript heard{"what time is it", "fake", std::nullopt, false};
        timed(start);
        return heard;
    };
    engines.brain = [timed, brain_used = std::move(brain_used),
                     reply_text = std::move(reply_text)](const lan_realtime::LocalBrainRequest& r) {
        const auto start = Clock::now();
        lan_realtime::LocalBrainReply reply{brain_used(r), reply_text, std::nullopt, true};
        timed(start);
        return reply;
    };
    engines.synthesize = [timed](std::string_view, const auto&) -> Result<speech::SynthesizedSpeech> {
        const auto start = Clock::now();
        speech::SynthesizedSpeech out;
        out.wav.assign(32044, 0x22);  // a second of voice
        out.engine = "macos:bench";
        timed(start);
        return out;
    };
    return engines;
}

}  // namespace vantrel::bench
