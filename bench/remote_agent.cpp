// Reading a remote agent reply with its audio inline: four spoken segments of
// 10 s of 16 kHz WAV each (about 1.7 MB of Base64), parsed and decoded.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud_client/remote_agent.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

namespace {

void BM_RemoteAgentReplyWithAudio(benchmark::State& state) {
    using vantrel::util::Json;
    std::string wav = "RIFF";
    wav += std::string("\x24\xe2\x04\x00", 4);
    wav += "WAVEfmt ";
    wav.resize(44 + 320'000, '\x11');
    const std::string b64 = vantrel::util::base64_encode(wav);
    Json segments = Json::array();
    for (int i = 0; i < 4; ++i) segments.push_back({{"text", "line " + std::to_string(i)}, {"audio_base64", b64}});
    const std::string body = Json{{"data", {{"segments", segments}, {"report_text", std::string(600, 'r')}}}}.dump();
    for (auto _ : state) {
        auto root = vantrel::util::parse_json_strict(body);
        auto reply = vantrel::cloud_client::parse_remote_agent_reply("dual_host_podcast", "d", "both", *root, 5);
        benchmark::DoNotOptimize(reply.clips.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(body.size()));
}
BENCHMARK(BM_RemoteAgentReplyWithAudio)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
