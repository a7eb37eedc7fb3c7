// One local talk turn over USB with a 12 s recording (384,000 bytes, the
// largest the clock sends) and peers that answer at once: the recogniser is
// a stand-in returning its text, the brain the fake Ollama, the voice the
// built-in one. Every time is read from the monotonic clock in microseconds
// and printed in milliseconds: the whole turn, its span up to the
// recogniser (the pull at the simulator's pace, then samples, level and
// WAV), its span after it (chat, speech, checks, push, history), and the
// turn's own steps (samples, level, WAV, the brain's message, history,
// checks) timed alone on the same recording. Memory is one measure: the
// growth of the resident peak (VmHWM, reset before each turn, after one
// unmeasured turn) against the recording's size; the simulator shares the
// process, so its buffers count too.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "assistant/local_talk.hpp"
#include "loopback_home.hpp"
#include "media/wav.hpp"
#include "process_stats.hpp"
#include "settings/settings_store.hpp"
#include "sim/chat_sim.hpp"
#include "speech/tts_text_cleanup.hpp"
#include "support/delivery_rig.hpp"
#include "support/synthesis_fixture.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/probe/device_probe.hpp"

namespace {

using namespace vantrel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kRecordingBytes = 384000;

double ms_between(Clock::time_point from, Clock::time_point to) {
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count()) / 1000.0;
}

// The turn's own work on the recording, as the turn does it, without the
// clock or the peers: microseconds per run, the best of `runs`.
double own_steps_ms(state::AppState& app, const transport::LocalTalkTarget& target, std::uint64_t seq,
                    const std::vector<std::uint8_t>& recording, int runs) {
    double best = -1;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        media::Pcm16 samples = assistant::local_talk_samples(recording);
        assistant::level_local_talk_samples(samples);
        const auto wav = media::write_wav_pcm16(media::kClockSampleRate, samples);
        benchmark::DoNotOptimize(wav.data());
        const std::string key = assistant::intercom_history_key("a4:cf:12:0b:9e:01", "builtin", "local");
        const auto message =
            assistant::local_talk_chat_content(assistant::intercom_history_for(app, key), "what time is it");
        benchmark::DoNotOptimize(message.data());
        const std::string spoken = speech::clean_text_for_speech("It is noon.", assistant::kLocalTalkSpeechChars);
        benchmark::DoNotOptimize(assistant::local_talk_session_is_current(app, "a4:cf:12:0b:9e:01", target, seq));
        assistant::record_intercom_history(app, key, "what time is it", spoken);
        const double ms = ms_between(t0, Clock::now());
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

void BM_LocalTalkUsbTurn12s(benchmark::State& state) {
    testing::SynthesisHome home;
    transport::testing::ClockRig clock;
    sim::ChatSim ollama;
    ollama.add_model("llama3:8b");
    ollama.set_reply("It is noon.");
    settings::DesktopSettings s;
    bench::point_services_at_loopback(s);
    s.ai_service = settings::AiService::local;
    s.ollama_base_url = ollama.base_url();
    s.ollama_model = "llama3:8b";
    s.asr_locale = "en-US";
    auto app = std::make_shared<state::AppState>(s, settings::CharacterStore{}, settings::default_device_config(),
                                                 clock.ctx(), transport::device_state_default(), state::VoiceHistory{});
    // The stand-in recogniser marks where the turn reaches it and leaves it.
    Clock::time_point heard_from{}, heard_to{};
    assistant::LocalTalkOptions options;
    options.recognize = [&](std::string_view, std::string_view) {
        heard_from = Clock::now();
        Result<std::string> text(std::string(R"({"ok":true,"text":"what time is it","on_device":true})"));
        heard_to = Clock::now();
        return text;
    };
    std::vector<std::uint8_t> pcm(kRecordingBytes);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>((i * 37) >> 3);

    double total = 0, before_asr = 0, after_asr = 0, rss_ratio = 0;
    std::uint64_t seq = 0;
    transport::LocalTalkTarget last_target = transport::LocalTalkUsbTarget{};
    // The clock holds the next recording and has asked for its turn.
    auto stage_turn = [&] {
        ++seq;
        clock.with_model([&](sim::ClockModel& m) {
            m.pulls.recordings[seq] = pcm;
            m.start_local_talk(seq, "usb");
        });
        app->device_state.replace(transport::probe_device_state(
            app->clock_link, transport::usb_only(transport::clock_route_of(s))));
        const auto device = app->device_state.read([](const transport::DeviceState& d) { return d.usb_port; });
        last_target = transport::LocalTalkUsbTarget{device};
    };
    // One turn first, unmeasured: the first one also loads the libraries and
    // starts the threads every later turn shares, which is no turn's own memory.
    stage_turn();
    if (auto warm = assistant::local_talk_turn(*app, s, last_target, "a4:cf:12:0b:9e:01", seq, options); !warm) {
        state.SkipWithError(warm.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        stage_turn();
        const long before = bench::own_status_kib("VmRSS");
        bench::reset_own_peak();
        const auto t0 = Clock::now();
        auto done = assistant::local_talk_turn(*app, s, last_target, "a4:cf:12:0b:9e:01", seq, options);
        const auto t1 = Clock::now();
        const long peak = bench::own_status_kib("VmHWM");
        if (!done) {
            state.SkipWithError(done.error().text().c_str());
            return;
        }
        total += ms_between(t0, t1);
        before_asr += ms_between(t0, heard_from);
        after_asr += ms_between(heard_to, t1);
        rss_ratio += static_cast<double>(peak - before) * 1024.0 / static_cast<double>(kRecordingBytes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["turn_ms"] = total / n;
    state.counters["to_recogniser_ms"] = before_asr / n;
    state.counters["after_recogniser_ms"] = after_asr / n;
    state.counters["own_ms"] = own_steps_ms(*app, last_target, seq, pcm, 20);
    state.counters["rss_peak_over_recording"] = rss_ratio / n;
}
BENCHMARK(BM_LocalTalkUsbTurn12s)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
