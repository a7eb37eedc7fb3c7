// Speed of the cloud reply paths: audio replies to the clock's WAV (as
// multiples of real time) and the account snapshot read and written.
#include <benchmark/benchmark.h>

#include <string>

#include "cloud_client/account.hpp"
#include "cloud_client/providers.hpp"
#include "media/cloud_audio.hpp"
#include "support/encoded_audio.hpp"
#include "util/json.hpp"

namespace {

// Times the handling of cloud replies made before the loop: encoded audio turned into WAV, account
// replies parsed into a snapshot and written as JSON, and a provider catalogue read and rewritten.
// The audio cases share one helper and differ in format, rate, channels and content type. The JSON
// cases keep their replies as text, so each pass pays for parsing as well as conversion and
// output.
constexpr double kSeconds = 10.0;

// Encodes a ten-second tone once, then times its transcoding. The format is a libsndfile container
// and codec joined with OR, and must agree with the content type beside it, since the transcoder
// is handed just the bytes and that type.
void audio(benchmark::State& state, int format, int rate, int channels, const char* type) {
    const std::string body = vantrel::testing::encode_audio(format, rate, channels,
                                                            vantrel::testing::tone(rate, channels, kSeconds));
    // The span borrows the string's storage, so body must stay alive and unchanged until the loop
    // ends.
    const std::span bytes(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    for (auto _ : state) benchmark::DoNotOptimize(vantrel::media::transcode_cloud_audio_to_wav(bytes, type));
    state.counters["x_realtime"] = benchmark::Counter(kSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TranscodeMp3Mono24k(benchmark::State& s) {
    audio(s, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 24000, 1, "audio/mpeg");
}
BENCHMARK(BM_TranscodeMp3Mono24k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscodeOggMono22k(benchmark::State& s) { audio(s, SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 1, "audio/ogg"); }
BENCHMARK(BM_TranscodeOggMono22k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TranscodeWavStereo44k(benchmark::State& s) { audio(s, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, "audio/wav"); }
BENCHMARK(BM_TranscodeWavStereo44k)->Unit(benchmark::kMillisecond)->UseRealTime();

// An account with 20 clocks: the three replies read, the snapshot written.
void BM_AccountSnapshot(benchmark::State& state) {
    using vantrel::util::Json;
    Json devices = Json::array();
    // The remainder keeps the last address part at two digits; devices 3 and 13 therefore share an
    // address but not an id.
    for (int i = 0; i < 20; ++i)
        devices.push_back({{"id", "dev-" + std::to_string(i)}, {"device_mac", "aa:bb:cc:dd:ee:0" + std::to_string(i % 10)},
                           {"nickname", "Desk clock"}, {"persona", std::string(400, 'p')}, {"status", "online"}});
    const std::string me = Json{{"user", {{"id", "u1"}, {"email", "ann@x"}, {"display_name", "Ann"}, {"credits", 40}}}}.dump();
    const std::string dev = Json{{"devices", devices}}.dump();
    const std::string credits = Json{{"summary", {{"balance", 40}, {"total_earned", 100}, {"total_spent", 60}}}}.dump();
    for (auto _ : state) {
        // A new snapshot per pass keeps earlier results from carrying over; building it is part of
        // the time.
        vantrel::cloud_client::CloudAccountSnapshot s;
        s.logged_in = true;
        s.user = vantrel::cloud_client::parse_cloud_user(*vantrel::util::parse_json_strict(me));
        s.devices = vantrel::cloud_client::parse_cloud_device_list(*vantrel::util::parse_json_strict(dev));
        s.credits = vantrel::cloud_client::parse_credits_summary(*vantrel::util::parse_json_strict(credits), 0);
        benchmark::DoNotOptimize(vantrel::cloud_client::cloud_account_snapshot_json(s));
    }
}
BENCHMARK(BM_AccountSnapshot)->Unit(benchmark::kMicrosecond);

void BM_ProvidersCatalogue(benchmark::State& state) {
    using vantrel::util::Json;
    Json voices = Json::array();
    for (int i = 0; i < 200; ++i) voices.push_back({{"id", "voice-" + std::to_string(i)}, {"locale", "en-US"}});
    const std::string reply = Json{{"tts_providers", {"azure", "openai"}}, {"voices", voices}}.dump();
    for (auto _ : state) {
        auto c = vantrel::cloud_client::cloud_catalog_from_reply(*vantrel::util::parse_json_strict(reply));
        // Writing the catalogue out is timed too, and DoNotOptimize keeps the compiler from
        // dropping the unused text.
        benchmark::DoNotOptimize(vantrel::util::dump_json(vantrel::cloud_client::write_cloud_provider_catalog(c)));
    }
}
BENCHMARK(BM_ProvidersCatalogue)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
