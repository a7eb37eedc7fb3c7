// One local talk turn over USB with a 12 s recording (384,000 bytes, the
// largest the clock sends) and peers that answer at once: the recogniser is
// a stand-in returning its text, the brain the fake Ollama, the voice the
// built-in one. Reported: the turn's own time beyond the pull and the peers
// (samples, level, WAV, history, checks), the pull and push, and the peak
// live heap the turn added against the recording's size (sampled every
// 0.2 ms; the simulator shares the process, so its buffers count too), with
// the resident peak beside it.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <string>

#include <benchmark/benchmark.h>

#include "assistant/local_talk.hpp"
#include "process_stats.hpp"
#include "settings/settings_store.hpp"
#include "sim/chat_sim.hpp"
#include "support/delivery_rig.hpp"
#include "support/files.hpp"
#include "support/synthesis_fixture.hpp"
#include "transport/link/clock_route.hpp"
#include "transport/ops/probe/device_probe.hpp"

namespace {

using namespace vantrel;

constexpr std::size_t kRecordingBytes = 384000;

// Standard error into a file for the turn's trace line.
class CaptureStderr {
public:
    explicit CaptureStderr(std::filesystem::path path) : path_(std::move(path)) {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    std::string finish() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        return testing::read_file(path_);
    }

private:
    std::filesystem::path path_;
    int saved_ = -1;
};

#if defined(__SANITIZE_ADDRESS__)
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
std::size_t live_heap() { return __sanitizer_get_current_allocated_bytes(); }
#else
std::size_t live_heap() { return mallinfo2().uordblks; }
#endif

// The largest live heap seen while it runs.
class HeapPeak {
public:
    HeapPeak() : base_(live_heap()), peak_(base_) {
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const std::size_t now = live_heap();
                if (now > peak_.load()) peak_.store(now);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Bytes above the start.
    std::size_t finish() {
        stop_.store(true);
        thread_.join();
        const std::size_t peak = std::max(peak_.load(), live_heap());
        return peak > base_ ? peak - base_ : 0;
    }

private:
    std::size_t base_;
    std::atomic<std::size_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double field_ms(const std::string& trace, const char* name) {
    std::smatch m;
    if (std::regex_search(trace, m, std::regex(std::string(" ") + name + "=(\\d+)"))) return std::stod(m[1]);
    return -1;
}

void BM_LocalTalkUsbTurn12s(benchmark::State& state) {
    testing::SynthesisHome home;
    transport::testing::ClockRig clock;
    sim::ChatSim ollama;
    ollama.add_model("llama3:8b");
    ollama.set_reply("It is noon.");
    settings::DesktopSettings s;
    s.ai_service = settings::AiService::local;
    s.ollama_base_url = ollama.base_url();
    s.ollama_model = "llama3:8b";
    s.asr_locale = "en-US";
    auto app = std::make_shared<state::AppState>(s, settings::CharacterStore{}, settings::default_device_config(),
                                                 clock.ctx(), transport::device_state_default(), state::VoiceHistory{});
    assistant::LocalTalkOptions options;
    options.recognize = [](std::string_view, std::string_view) {
        return Result<std::string>(std::string(R"({"ok":true,"text":"what time is it","on_device":true})"));
    };
    std::vector<std::uint8_t> pcm(kRecordingBytes);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::uint8_t>((i * 37) >> 3);

    double total = 0, own = 0, pull = 0, push = 0, peak_ratio = 0, rss_ratio = 0;
    std::uint64_t seq = 0;
    for (auto _ : state) {
        ++seq;
        clock.with_model([&](sim::ClockModel& m) {
            m.pulls.recordings[seq] = pcm;
            m.start_local_talk(seq, "usb");
        });
        app->device_state.replace(transport::probe_device_state(
            app->clock_link, transport::usb_only(transport::clock_route_of(s))));
        const auto device = app->device_state.read([](const transport::DeviceState& d) { return d.usb_port; });
        const long before = bench::own_status_kib("VmRSS");
        bench::reset_own_peak();
        CaptureStderr capture(home.path() / "trace.txt");
        HeapPeak heap;
        const auto t0 = std::chrono::steady_clock::now();
        auto done = assistant::local_talk_turn(*app, s, transport::LocalTalkUsbTarget{device},
                                               "a4:cf:12:0b:9e:01", seq, options);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        const std::size_t heap_peak = heap.finish();
        const long peak = bench::own_status_kib("VmHWM");
        const std::string trace = capture.finish();
        if (!done) {
            state.SkipWithError(done.error().text().c_str());
            return;
        }
        total += ms;
        pull += field_ms(trace, "pull_ms");
        push += field_ms(trace, "push_ms");
        own += ms - field_ms(trace, "pull_ms") - field_ms(trace, "asr_ms") - field_ms(trace, "chat_ms") -
               field_ms(trace, "tts_ms") - field_ms(trace, "push_ms");
        peak_ratio += static_cast<double>(heap_peak) / static_cast<double>(kRecordingBytes);
        rss_ratio += static_cast<double>(peak - before) * 1024.0 / static_cast<double>(kRecordingBytes);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["turn_ms"] = total / n;
    state.counters["pull_ms"] = pull / n;
    state.counters["push_ms"] = push / n;
    state.counters["own_ms"] = own / n;
    state.counters["heap_peak_over_recording"] = peak_ratio / n;
    state.counters["rss_peak_over_recording"] = rss_ratio / n;
}
BENCHMARK(BM_LocalTalkUsbTurn12s)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
