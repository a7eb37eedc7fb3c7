// Resident memory of the LAN server after voice sessions that drop while a
// reply is being spoken, as a clock whose Wi-Fi comes and goes leaves them.
// Rounds of 5 sessions at once; each asks a detect turn whose reply carries
// 3 MiB of voice on average (from 1 to 5 MiB), reads the first audio piece,
// waits 0.5 s and closes. The fake voice is handled as a speech service's
// answer is, on the runtime's pool: its body arriving in pieces, parsed,
// resampled from 24 kHz. Prints the resident size at the start and
// after each round (once it has settled).
// Target: after every round, within 32 MiB of the start.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "lan_realtime/lan_server_rig.hpp"
#include "lan_realtime/ws_test_client.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "process_stats.hpp"
#include "sim/speech_sim.hpp"

namespace {

namespace lan = vantrel::lan_realtime;
using lan::testing::LanServerRig;
using lan::testing::WsTestClient;

constexpr int kRounds = 5;
constexpr int kSessionsPerRound = 5;
constexpr std::size_t kSentences = 1;
constexpr std::size_t kVoiceBytes = 3u << 20;  // per turn on average, over its sentences
// A sentence's voice on average, in seconds at 16 kHz.
constexpr double kMeanSeconds = static_cast<double>(kVoiceBytes) / kSentences / 32000;

// A mono WAV of `seconds` at 24 kHz, as a speech service answers.
std::string service_wav(double seconds) {
    const auto n = static_cast<std::size_t>(seconds * 24000);
    std::vector<std::int16_t> samples(n);
    for (std::size_t i = 0; i < n; ++i) samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 37 % 2000) - 1000);
    return vantrel::sim::sim_wav_pcm16(24000, 1, samples);
}

vantrel::Result<vantrel::speech::SynthesizedSpeech> fake_voice(std::string_view, const vantrel::settings::DesktopSettings&) {
    // From a third to five thirds of the mean length.
    static std::atomic<std::size_t> calls{0};
    const auto step = static_cast<double>(calls++ * 7919 % 64);
    const double seconds = kMeanSeconds / 3 + step * (kMeanSeconds * 4 / 3 / 63);
    const std::string answer = service_wav(seconds);
    std::string body;
    for (std::size_t at = 0; at < answer.size(); at += 16384) body.append(answer, at, 16384);
    auto parsed =
        vantrel::media::parse_wav(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    if (!parsed) return parsed.error();
    auto samples = vantrel::media::resample_pcm16_to_16k(parsed->sample_rate, parsed->samples);
    if (!samples) return samples.error();
    vantrel::speech::SynthesizedSpeech out;
    out.wav = vantrel::media::write_wav_pcm16(16000, *samples);
    out.engine = "openai:bench";
    return out;
}

lan::LanServerOptions dropped_session_options() {
    auto options = lan::testing::loopback_options();
    options.engines.transcribe = [](const auto&, const auto&) -> vantrel::Result<vantrel::speech::AsrTranscript> {
        return vantrel::make_error("unused");
    };
    options.engines.brain = [](const lan::LocalBrainRequest&) {
        std::string reply;
        for (std::size_t i = 0; i < kSentences; ++i) reply += "Sentence number " + std::to_string(i + 1) + ". ";
        return lan::LocalBrainReply{"ollama:bench", reply, std::nullopt, true};
    };
    options.engines.synthesize = fake_voice;
    return options;
}

// One session: the turn, its first audio piece, half a second, gone.
bool dropped_session(std::uint16_t port) {
    WsTestClient client(port);
    if (!client.upgraded()) return false;
    client.json({{"type", "listen"}, {"state", "detect"}, {"text", "tell me a long story"}});
    if (!client.skip_to_audio()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    client.close();
    return true;
}

// The resident size once it has stopped moving for a while (turns let go of
// their buffers after their sessions end), or after 3 s.
long settled_rss_kib() {
    long last = vantrel::bench::own_status_kib("VmRSS");
    int still = 0;
    for (int i = 0; i < 30 && still < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now = vantrel::bench::own_status_kib("VmRSS");
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

std::vector<long> g_rss_kib;  // the start, then after each round
long g_growth_kib = 0;        // the most above the start after a round

void BM_DroppedSessions(benchmark::State& state) {
    LanServerRig rig(dropped_session_options());
    for (auto _ : state) {
        g_rss_kib = {settled_rss_kib()};
        for (int round = 0; round < kRounds; ++round) {
            std::vector<std::thread> clients;
            std::vector<char> ok(kSessionsPerRound, 0);
            for (int i = 0; i < kSessionsPerRound; ++i)
                clients.emplace_back([&, i] { ok[static_cast<std::size_t>(i)] = dropped_session(rig.port()); });
            for (auto& t : clients) t.join();
            if (std::count(ok.begin(), ok.end(), 0) != 0)
                state.SkipWithError("a session ended before its first audio piece");
            if (!vantrel::testing::eventually([&] { return rig.server->open_connections() == 0; },
                                              std::chrono::seconds(60)))
                state.SkipWithError("a session was not let go");
            g_rss_kib.push_back(settled_rss_kib());
        }
    }
    g_growth_kib = *std::max_element(g_rss_kib.begin(), g_rss_kib.end()) - g_rss_kib.front();
    state.counters["rss_start_KiB"] = static_cast<double>(g_rss_kib.front());
    state.counters["rss_last_round_KiB"] = static_cast<double>(g_rss_kib.back());
    state.counters["rss_growth_KiB"] = static_cast<double>(g_growth_kib);
}
BENCHMARK(BM_DroppedSessions)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_rss_kib.empty()) return 0;
    const auto mib = [](long kib) { return static_cast<double>(kib) / 1024; };
    std::printf("LAN server resident memory, %d rounds of %d sessions dropped mid-reply: start %.1f MiB, after each round",
                kRounds, kSessionsPerRound, mib(g_rss_kib.front()));
    for (std::size_t i = 1; i < g_rss_kib.size(); ++i) std::printf("%s %.1f", i == 1 ? "" : ",", mib(g_rss_kib[i]));
    const double growth = mib(g_growth_kib);
    std::printf(" MiB\nmost above the start after a round: %.1f MiB (target <= 32 MiB): %s\n", growth,
                growth <= 32 ? "met" : "missed");
    return 0;
}
