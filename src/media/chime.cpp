/*
 * Renders chimes by additive synthesis: each note is a decaying sum of sine partials mixed into
 * one buffer of doubles, which is then faded, squashed and scaled to PCM16. A preset name leads to
 * notes, a timbre name and a tempo, and the timbre name to a waveform, tail, decay and attack. An
 * imported clip that decodes bypasses all of this. Lengths are counted in samples, 16 to the
 * millisecond, while decay and waveform time are in seconds.
 */
#include "media/chime.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "media/ima_adpcm.hpp"
#include "media/music_clip.hpp"
#include "util/text.hpp"

namespace vantrel::media {
namespace {

constexpr double kRate = 16000.0;
constexpr std::size_t kMinLength = 800;
constexpr std::size_t kMaxLength = 32000;
constexpr std::size_t kFadeOut = 320;
constexpr double kPeak = 22000.0;
constexpr std::size_t kMaxCustomNotes = 16;

enum class Wave { bell, bowl, marimba, square, synth, sine };

struct Timbre {
    Wave wave;
    // Samples a note rings on after its step. It is added to the whole buffer and to each note's
    // own count, so neighbouring notes overlap.
    std::size_t tail;
    double decay_base;
    std::size_t attack;
};

Timbre timbre_for(std::string_view name) {
    if (name == "bell") return {Wave::bell, 6720, 0.36, 64};
    if (name == "bowl") return {Wave::bowl, 8800, 0.48, 400};
    if (name == "marimba") return {Wave::marimba, 3840, 0.20, 64};
    if (name == "square") return {Wave::square, 2560, 0.12, 64};
    if (name == "synth") return {Wave::synth, 2560, 0.18, 96};
    return {Wave::sine, 2560, 0.18, 64};
}

// phi is the phase in radians and t the seconds since the note began. A partial with its own exp()
// dies faster than the fundamental, so the strike is bright and the ring purer.
double waveform(Wave wave, double phi, double t) {
    using std::exp;
    using std::sin;
    switch (wave) {
        case Wave::bell:
            return 0.62 * sin(phi) + 0.25 * exp(-8 * t) * sin(2 * phi) + 0.13 * exp(-12 * t) * sin(3 * phi);
        case Wave::bowl:
            return 0.58 * sin(phi) + 0.28 * exp(-3 * t) * sin(2.756 * phi) +
                   0.14 * exp(-5 * t) * sin(5.404 * phi);
        case Wave::marimba:
            return 0.74 * sin(phi) + 0.18 * exp(-22 * t) * sin(4 * phi) + 0.08 * exp(-14 * t) * sin(2 * phi);
        case Wave::square:
            return 0.64 * sin(phi) + 0.22 * sin(3 * phi) + 0.13 * sin(5 * phi) + 0.07 * sin(7 * phi);
        case Wave::synth:
            return 0.56 * sin(phi) + 0.28 * sin(2 * phi) + 0.16 * sin(3 * phi);
        case Wave::sine:
            break;
    }
    return sin(phi);
}

struct Preset {
    // A 0 is a rest that still takes a step: the closing 0 of zen_bowl adds 190 ms, and 587, no
    // longer the last entry, gets the shorter decay.
    std::array<std::uint16_t, 4> notes;
    std::string_view timbre;
    std::uint16_t tempo_ms;
};

Preset preset_for(std::string_view name) {
    if (name == "zen_bowl") return {{294, 440, 587, 0}, "bowl", 190};
    if (name == "cyber_pulse") return {{784, 0, 1047, 1319}, "synth", 75};
    if (name == "warm_marimba") return {{440, 554, 659, 880}, "marimba", 110};
    if (name == "retro_arcade") return {{523, 659, 784, 1047}, "square", 80};
    return {{523, 659, 784, 988}, "bell", 95};
}

std::string trim_lower_ascii(std::string_view s) {
    std::string out(util::trim_unicode(s));
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

Pcm16 synthesize_chime_notes(std::span<const std::uint16_t> notes, std::string_view timbre_name,
                             std::uint16_t tempo_ms) {
    if (std::all_of(notes.begin(), notes.end(), [](std::uint16_t f) { return f == 0; })) return {};

    const Timbre timbre = timbre_for(timbre_name);
    const std::size_t step = static_cast<std::size_t>(std::clamp<std::uint16_t>(tempo_ms, 40, 500)) * 16;
    // Four bell notes at 95 ms have a step of 1520 samples and need 4 * 1520 + 6720 = 12800
    // samples, 0.8 s.
    const std::size_t length = std::clamp(notes.size() * step + timbre.tail, kMinLength, kMaxLength);
    std::vector<double> buf(length, 0.0);

    for (std::size_t i = 0; i < notes.size(); ++i) {
        if (notes[i] == 0) continue;
        const std::size_t start = i * step;
        // At a step of 8000 the fifth note would start at 32000, the longest buffer's end. Leaving
        // here also keeps length - start from wrapping around.
        if (start >= length) break;
        const bool last = i + 1 == notes.size();
        const double tau = std::max(timbre.decay_base * (last ? 1.35 : 0.85), 0.05);
        const std::size_t count = std::max<std::size_t>(std::min(length - start, step + timbre.tail), 1);
        const double omega = 2.0 * std::numbers::pi * notes[i];
        for (std::size_t k = 0; k < count; ++k) {
            const double t = static_cast<double>(k) / kRate;
            const double attack =
                k < timbre.attack ? static_cast<double>(k) / static_cast<double>(timbre.attack) : 1.0;
            buf[start + k] += std::exp(-t / tau) * attack * waveform(timbre.wave, omega * t, t) * 0.55;
        }
    }

    // j counts back from the end: the last sample becomes 0 and the one 160 before it is halved,
    // so a note still ringing there does not end in a click.
    for (std::size_t j = 0; j < kFadeOut && j < length; ++j)
        buf[length - 1 - j] *= static_cast<double>(j) / static_cast<double>(kFadeOut);

    double peak = 0.0;
    for (double& x : buf) {
        // Overlapping notes can add up past 1, and tanh bends them smoothly. The peak is taken
        // afterwards so that the scale puts the loudest sample at kPeak.
        x = std::tanh(x);
        peak = std::max(peak, std::abs(x));
    }
    const double scale = peak > 1e-6 ? kPeak / peak : kPeak;
    Pcm16 out(length);
    for (std::size_t i = 0; i < length; ++i)
        out[i] = static_cast<std::int16_t>(std::clamp(std::round(buf[i] * scale), -32767.0, 32767.0));
    return out;
}

Pcm16 render_chime_preset(const CustomChime& custom, std::string_view preset) {
    // Only the exact name uses the imported clip; "Custom" renders the notes.
    if (preset == "custom" && custom.imported_chime) {
        // A clip that fails to decode is no error: control falls through and the user's notes are
        // rendered instead.
        if (auto clip = decode_music_clip(*custom.imported_chime)) {
            if (auto samples = decode_ima_adpcm(*clip)) return std::move(*samples);
        }
    }

    const std::string name = trim_lower_ascii(preset);
    if (name == "none") return {};

    Pcm16 out;
    if (name == "custom") {
        std::vector<std::uint16_t> notes;
        const auto& src = custom.custom_signature_notes;
        for (std::size_t i = 0; i < src.size() && i < kMaxCustomNotes; ++i)
            notes.push_back(src[i] == 0 ? 0 : std::clamp<std::uint16_t>(src[i], 130, 4000));
        // Only an empty list gets the default chord; a list of rests is kept and renders as
        // silence.
        if (notes.empty()) notes = {523, 659, 784, 988};
        out = synthesize_chime_notes(notes, custom.custom_signature_timbre, custom.custom_signature_tempo_ms);
    } else {
        const Preset p = preset_for(name);
        out = synthesize_chime_notes(p.notes, p.timbre, p.tempo_ms);
    }
    // Half level: chimes sit under speech, peaks near 11000.
    for (std::int16_t& s : out) s = static_cast<std::int16_t>(s / 2);
    return out;
}

}  // namespace vantrel::media
