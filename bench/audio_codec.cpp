// Speed of the clock audio path, as multiples of real time (x_realtime).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "media/clock_clip.hpp"
#include "media/ima_adpcm.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"

namespace ac = vantrel::media;

namespace {

// Times the clock audio steps on a synthetic 30-second clip. Each benchmark builds its input once,
// before the loop, so generation and any preliminary encoding stay out of the measured time; the
// loop then repeats a single conversion. The whole WAV conversion runs at five sample rates, while
// parsing, speech preparation and resampling are also timed alone. The generator and the rate
// counter must use the same clip length, or the reported multiple is wrong.
constexpr double kClipSeconds = 30.0;

// Speech-like test audio: a few drifting partials under a syllable envelope.
ac::Pcm16 speechlike(std::uint32_t rate, double seconds) {
    const auto n = static_cast<std::size_t>(rate * seconds);
    ac::Pcm16 s(n);
    // A fixed seed gives the same noise on every run, so results can be compared.
    std::uint32_t noise = 12345;
    for (std::size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.1 * t);
        const double f0 = 140 + 30 * std::sin(2 * std::numbers::pi * 0.7 * t);
        double v = 0;
        for (int h = 1; h <= 6; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
        // Unsigned arithmetic wraps at 32 bits by definition; the upper 16 bits become noise
        // between -0.05 and 0.05.
        noise = noise * 1664525u + 1013904223u;
        v += ((noise >> 16) / 65536.0 - 0.5) * 0.1;
        // The partials' amplitudes, 1 down to 1/6, sum to 2.45 and the noise adds 0.05, so the
        // peak stays within 7000 * 2.5 = 17500 and the clamp matters only if the gain is raised.
        s[i] = static_cast<std::int16_t>(std::clamp(7000 * env * v, -32768.0, 32767.0));
    }
    return s;
}

void realtime_counter(benchmark::State& state) {
    // The library multiplies the value by the iterations and divides by the elapsed time: 10
    // passes over 30 s of audio in 0.5 s give 600.
    state.counters["x_realtime"] = benchmark::Counter(kClipSeconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_EncodeImaAdpcm(benchmark::State& state) {
    const auto pcm = speechlike(16000, kClipSeconds);
    for (auto _ : state) benchmark::DoNotOptimize(ac::encode_ima_adpcm(pcm));
    realtime_counter(state);
}
BENCHMARK(BM_EncodeImaAdpcm)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeImaAdpcm(benchmark::State& state) {
    const auto clip = ac::encode_ima_adpcm(speechlike(16000, kClipSeconds));
    for (auto _ : state) benchmark::DoNotOptimize(ac::decode_ima_adpcm(clip));
    realtime_counter(state);
}
BENCHMARK(BM_DecodeImaAdpcm)->Unit(benchmark::kMillisecond)->UseRealTime();

// Whole clip preparation from a WAV at the given rate.
void BM_WavToClockAdpcm(benchmark::State& state) {
    const auto rate = static_cast<std::uint32_t>(state.range(0));
    // The clip lasts 30 s at every rate, so 48 kHz means 1,440,000 samples against 480,000 at 16
    // kHz, yet the multiples stay comparable.
    const auto wav = ac::write_wav_pcm16(rate, speechlike(rate, kClipSeconds));
    for (auto _ : state) benchmark::DoNotOptimize(ac::wav_to_clock_adpcm(wav));
    realtime_counter(state);
}
BENCHMARK(BM_WavToClockAdpcm)
    ->Arg(16000)
    ->Arg(22050)
    ->Arg(24000)
    ->Arg(44100)
    ->Arg(48000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The steps of the 48 kHz path on their own.
void BM_ParseWav48k(benchmark::State& state) {
    const auto wav = ac::write_wav_pcm16(48000, speechlike(48000, kClipSeconds));
    for (auto _ : state) benchmark::DoNotOptimize(ac::parse_wav(wav));
    realtime_counter(state);
}
BENCHMARK(BM_ParseWav48k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PrepareSpeechForClock(benchmark::State& state) {
    const auto pcm = speechlike(16000, kClipSeconds);
    for (auto _ : state) benchmark::DoNotOptimize(ac::prepare_speech_for_clock(pcm));
    realtime_counter(state);
}
BENCHMARK(BM_PrepareSpeechForClock)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Resample48kTo16k(benchmark::State& state) {
    const auto pcm = speechlike(48000, kClipSeconds);
    for (auto _ : state) benchmark::DoNotOptimize(ac::resample_pcm16_to_16k(48000, pcm));
    realtime_counter(state);
}
BENCHMARK(BM_Resample48kTo16k)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
