// Delivery of one full-size speech clip (262,144 bytes) over USB to the clock
// simulator with the line paced at 115200 baud in both directions. Reported
// as the achieved clip bytes per second against two ceilings:
// - one way: 11,520 bytes/s times clip bytes per byte of a tts_chunk frame, as
//   if the host could send without pause;
// - exchange: the clip over the line time of every byte that crossed in either
//   direction, since the clock answers each chunk before the next one goes.
//   What is left between achieved and this ceiling is time nobody sent.
#include <chrono>
#include <cstdint>
#include <string>

#include <benchmark/benchmark.h>

#include "sim/serial_sim.hpp"
#include "transport/usb/line_protocol.hpp"
#include "transport/ops/audio/speech_delivery.hpp"
#include "support/usb_folder.hpp"
#include "util/base64.hpp"

namespace {

using namespace vantrel;

constexpr std::size_t kClipBytes = 262144;
constexpr double kLineBytesPerSecond = 115200.0 / 10.0;  // 8N1

// The simulator's port as the one candidate in a private folder.
struct Bench {
    testing::UsbFolder folder;
    sim::SerialClockSim clock;
    transport::ClockLinkContext ctx;
    explicit Bench(sim::SerialSwitches sw) : clock(sim::make_clock_model(), sw) {
        folder.link("ttyACM0", clock.port_path());
    }
};

// Clip bytes per byte on the wire for a full chunk in the middle of the clip.
double payload_per_frame_byte() {
    const std::string data = util::base64_encode(std::string(transport::kTtsChunkBytes, '\x5a'));
    const util::Json chunk{{"action", "tts_chunk"}, {"offset", 131400}, {"data", data}};
    const std::string frame = transport::usb::hil_action_frame("B64_MCP:" + transport::usb::encode_mcp_request(chunk));
    return static_cast<double>(transport::kTtsChunkBytes) / static_cast<double>(frame.size());
}

// Arg 0: the clock echoes each request in its acknowledgement; 1: short form.
void BM_UsbClipDelivery115200(benchmark::State& state) {
    sim::SerialSwitches sw;
    sw.pace_115200 = true;
    sw.pace_incoming_115200 = true;
    sw.mcp_ack_second_form = state.range(0) == 1;
    Bench b(sw);
    std::vector<std::uint8_t> clip(kClipBytes);
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::uint8_t>(i * 131 + 7);
    double seconds = 0;
    double exchanged = 0;  // bytes on the line, both directions
    for (auto _ : state) {
        const std::uint64_t before = b.clock.bytes_sent() + b.clock.bytes_received();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = transport::run_usb_tts_worker(b.ctx, "", transport::ClipSequence{}, clip, t0, t0, std::nullopt);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        exchanged += static_cast<double>(b.clock.bytes_sent() + b.clock.bytes_received() - before);
        if (!r) {
            state.SkipWithError(r.error().text().c_str());
            return;
        }
    }
    const double clip_bytes = static_cast<double>(kClipBytes) * static_cast<double>(state.iterations());
    const double achieved = clip_bytes / seconds;
    const double ceiling = kLineBytesPerSecond * payload_per_frame_byte();
    const double exchange_ceiling = clip_bytes / (exchanged / kLineBytesPerSecond);
    state.counters["achieved_Bps"] = achieved;
    state.counters["ceiling_Bps"] = ceiling;
    state.counters["achieved_over_ceiling"] = achieved / ceiling;
    state.counters["exchange_ceiling_Bps"] = exchange_ceiling;
    state.counters["achieved_over_exchange"] = achieved / exchange_ceiling;
    state.counters["realtime_x"] = achieved / 8000.0;  // 8000 clip bytes per second of speech
}
BENCHMARK(BM_UsbClipDelivery115200)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
