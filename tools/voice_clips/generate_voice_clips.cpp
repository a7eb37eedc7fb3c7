// Writes the 32 built-in voice clips: each language's completion line spoken
// by espeak-ng in four voices, fitted to the clip's fixed length and encoded
// as clock IMA-ADPCM with an all-zero header. Also writes the source that
// embeds them. Run by hand after a change of the lines or voices:
//
//   cmake --build build --target vantrel-voice-clips
//   build/tools/vantrel-voice-clips <source tree>
//
// The build embeds the committed output and never needs espeak-ng.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "media/ima_adpcm.hpp"
#include "media/resample.hpp"
#include "media/wav.hpp"
#include "platform/process.hpp"
#include "util/fs.hpp"

namespace {

namespace fs = std::filesystem;
using vantrel::media::Pcm16;

struct Language {
    std::string_view code;      // clock language
    std::string_view file;      // name part of the clip files
    std::string_view espeak;    // espeak-ng voice
    std::string_view line;
    std::array<std::size_t, 4> bytes;  // clip lengths, voices in kVoices order
    // What espeak-ng reads, when it cannot read the line itself: its
    // Japanese voice knows kana only.
    std::string_view spoken = {};
};

// Voices in the order of the clip table: espeak-ng variant and pitch.
struct Voice {
    std::string_view id;
    std::string_view file;
    std::string_view variant;
    int pitch;
};
constexpr std::array<Voice, 4> kVoices{{
    {"builtin:warm_female", "warm_female", "f2", 45},
    {"builtin:deep_male", "deep_male", "m1", 28},
    {"builtin:bright_female", "bright_female", "f4", 72},
    {"builtin:clear_male", "clear_male", "m3", 52},
}};

constexpr std::array<Language, 8> kLanguages{{
    {"en", "en", "en-us", "The build settles cleanly; your craft is ready for the next spark.",
     {27550, 28263, 27886, 26508}},
    {"de", "de", "de", "Alles ist sauber vollendet und bereit für deinen nächsten Funken.", {32397, 24796, 27169, 25785}},
    {"fr", "fr", "fr-fr", "L'ouvrage s'achève avec élégance ; votre prochaine étincelle peut naître.",
     {30630, 29724, 27428, 27450}},
    {"es", "es", "es", "El trabajo ha quedado listo en calma; tu siguiente idea te espera.", {28170, 27447, 27769, 24768}},
    {"ko", "ko", "ko", "빌드가 고요히 마무리되었습니다. 다음 영감을 기다릴게요.", {30112, 30855, 28909, 29681}},
    {"ja", "ja", "ja", "ビルドが静かに整いました。次のひらめきをどうぞ。", {29023, 26313, 27889, 24728},
     "ビルドが しずかに ととのいました。 つぎの ひらめきを どうぞ。"},
    // The plain "cmn" voice reads Han characters as English words.
    {"zh-TW", "zh_tw", "cmn-latn-pinyin", "程式塵埃落定，靜候你的下一束靈感。", {25324, 21646, 28391, 20665}},
    {"zh-CN", "zh_cn", "cmn-latn-pinyin", "代码尘埃落定，静候你的下一束灵感。", {21387, 24197, 22046, 19376}},
}};

constexpr int kQuiet = 91;
constexpr int kDefaultSpeed = 165;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "vantrel-voice-clips: %s\n", what.c_str());
    std::exit(1);
}

Pcm16 speak(const Language& lang, const Voice& voice, int speed) {
    auto out = vantrel::util::TempFile::create("pelk_voice_clip_", ".wav");
    if (!out) fail(out.error().text());
    auto espeak = vantrel::platform::find_program("espeak-ng");
    if (!espeak) fail("espeak-ng not found");
    vantrel::platform::ProcessSpec spec;
    spec.argv = {*espeak, "-v", std::string(lang.espeak) + "+" + std::string(voice.variant), "-p",
                 std::to_string(voice.pitch), "-s", std::to_string(speed), "-w", out->path().string(), "--",
                 std::string(lang.spoken.empty() ? lang.line : lang.spoken)};
    spec.timeout = std::chrono::seconds(60);
    auto run = vantrel::platform::run_process(spec);
    if (!run || !run->success()) fail("espeak-ng failed for " + std::string(lang.code));
    auto bytes = vantrel::util::read_file_bounded(out->path(), 64u << 20);
    if (!bytes) fail(bytes.error().text());
    std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
    auto wav = vantrel::media::parse_wav(view);
    if (!wav) fail(wav.error().text());
    auto pcm = vantrel::media::resample_pcm16_to_16k(wav->sample_rate, wav->samples);
    if (!pcm) fail(pcm.error().text());
    return *pcm;
}

// The speech alone: from the first to the last sample that is not quiet.
Pcm16 speech_only(const Pcm16& pcm) {
    auto loud = [](std::int16_t s) { return std::abs(static_cast<int>(s)) >= kQuiet; };
    auto first = std::find_if(pcm.begin(), pcm.end(), loud);
    if (first == pcm.end()) return {};
    auto last = std::find_if(pcm.rbegin(), pcm.rend(), loud).base();
    return Pcm16(first, last);
}

// Exactly `total` samples: the speech in the middle with silence around it,
// starting on a zero sample so the clip header is all zero.
Pcm16 fit(const Pcm16& speech, std::size_t total) {
    Pcm16 out(total, 0);
    if (speech.size() + 2 > total) {
        // Only when faster speech still does not fit: cut with a short fade.
        std::copy(speech.begin(), speech.begin() + static_cast<std::ptrdiff_t>(total - 2), out.begin() + 1);
        const std::size_t fade = std::min<std::size_t>(320, total - 2);
        for (std::size_t h = 0; h < fade; ++h) {
            auto& s = out[total - 1 - fade + h];
            s = static_cast<std::int16_t>(s * static_cast<double>(fade - h) / static_cast<double>(fade + 1));
        }
        return out;
    }
    const std::size_t lead = (total - speech.size()) / 2;
    std::copy(speech.begin(), speech.end(), out.begin() + static_cast<std::ptrdiff_t>(lead));
    return out;
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (auto b : bytes) {
        h ^= b;
        h *= 0x100000001b3ull;
    }
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel-voice-clips <source tree>\n");
        return 2;
    }
    const fs::path root(argv[1]);
    const fs::path data_dir = root / "data" / "voice_clips";
    fs::create_directories(data_dir);

    std::ostringstream table;
    for (const auto& lang : kLanguages) {
        for (std::size_t v = 0; v < kVoices.size(); ++v) {
            const auto& voice = kVoices[v];
            const std::size_t bytes = lang.bytes[v];
            const std::size_t total = 2 * (bytes - 4);
            // Leave room for 120 ms of silence at each end when the speech fits.
            const std::size_t room = total > 3840 ? total - 3840 : total;
            int speed = kDefaultSpeed;
            Pcm16 speech = speech_only(speak(lang, voice, speed));
            for (int attempt = 0; attempt < 4 && speech.size() > room; ++attempt) {
                speed = static_cast<int>(speed * static_cast<double>(speech.size()) / static_cast<double>(room)) + 3;
                speech = speech_only(speak(lang, voice, speed));
            }
            if (speech.empty()) fail("no speech for " + std::string(lang.code));
            const Pcm16 samples = fit(speech, total);
            auto clip = vantrel::media::encode_ima_adpcm(samples);
            if (clip.size() != bytes || clip[0] || clip[1] || clip[2] || clip[3])
                fail("clip of unexpected form for " + std::string(lang.code));
            const std::string name = std::string(lang.file) + "_" + std::string(voice.file) + ".adpcm";
            std::ofstream(data_dir / name, std::ios::binary)
                .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
            char line[160];
            std::snprintf(line, sizeof line, "CLIP(%s, %zu, 0x%016llxull)\n", name.substr(0, name.size() - 6).c_str(),
                          bytes, static_cast<unsigned long long>(fnv1a(clip)));
            table << line;
            std::printf("%-28s %6zu bytes  %4zu ms speech  speed %d\n", name.c_str(), bytes, speech.size() / 16, speed);
        }
    }
    std::ofstream(root / "src" / "speech" / "voice_clip_table.inc") << "// Written by tools/voice_clips; do not edit.\n"
                                                                     << "// CLIP(file stem, bytes, FNV-1a of the bytes)\n"
                                                                     << table.str();
    return 0;
}
