// Imported music clips and chime synthesis.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "media/chime.hpp"
#include "media/ima_adpcm.hpp"
#include "media/music_clip.hpp"
#include "settings/device_config.hpp"
#include "util/base64.hpp"

namespace ac = vantrel::media;
using Bytes = std::vector<std::uint8_t>;
using vantrel::util::base64_encode;

namespace {

// The cast widens each sample to int before abs, so -32768 counts as 32768, a value a 16-bit
// sample cannot hold. An empty clip gives 0.
int peak_of(const ac::Pcm16& s) {
    int p = 0;
    for (auto v : s) p = std::max(p, std::abs(static_cast<int>(v)));
    return p;
}

// Builds a raw clip of exactly `size` bytes: a 4-byte header, then 0x35 as every code byte. The
// header holds the starting sample low byte first (0x10, 0x00 is 16), the step index and the
// reserved byte. Sizes below 4 stay plain filler with no header, so callers that want a decodable
// clip must ask for at least 4.
Bytes clip_bytes(std::size_t size, std::uint8_t index = 0, std::uint8_t reserved = 0) {
    Bytes b(size, 0x35);
    if (size >= 4) {
        b[0] = 0x10;
        b[1] = 0x00;
        b[2] = index;
        b[3] = reserved;
    }
    return b;
}

// The default tempo of 95 ms is 95 * 16 = 1520 samples per step at 16 kHz. The imported clip is
// left unset, so tests that want one must assign it afterwards.
ac::CustomChime custom_with(std::vector<std::uint16_t> notes, std::string timbre = "bell",
                            std::uint16_t tempo = 95) {
    ac::CustomChime c;
    c.custom_signature_notes = std::move(notes);
    c.custom_signature_timbre = std::move(timbre);
    c.custom_signature_tempo_ms = tempo;
    return c;
}

}  // namespace

TEST(AudioCodecMusicClip, ErrorTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // The rows pin the order of the checks. Text length comes first: 21849 junk characters are
    // called too long, while 21848 get as far as the alphabet check. Size and header rules come
    // last: 16005 bytes encode to 5335 groups of 4, or 21340 characters, which passes the length
    // check and is refused only after decoding. The newline sits between two complete groups and
    // is still refused, so whitespace is not skipped.
    const Case cases[] = {
        {"21849 characters", std::string(21849, 'A'), "Music clip exceeds two seconds"},
        {"21849 characters of junk", std::string(21849, '!'), "Music clip exceeds two seconds"},
        {"21848 characters of junk", std::string(21848, '!'), "Invalid music clip"},
        {"bad alphabet", "QU-D", "Invalid music clip"},
        {"embedded newline", base64_encode(clip_bytes(6)).insert(4, "\n"), "Invalid music clip"},
        {"empty", "", "Invalid two-second clock audio clip"},
        {"4 bytes", base64_encode(clip_bytes(4)), "Invalid two-second clock audio clip"},
        {"16005 bytes", base64_encode(clip_bytes(16005)), "Invalid two-second clock audio clip"},
        {"step index 89", base64_encode(clip_bytes(100, 89)), "Invalid two-second clock audio clip"},
        {"reserved byte set", base64_encode(clip_bytes(100, 0, 1)), "Invalid two-second clock audio clip"},
    };
    for (const auto& c : cases) {
        auto got = ac::decode_music_clip(c.text);
        // ASSERT rather than EXPECT, because the next line reads error(), which has a meaning only
        // when decoding failed.
        ASSERT_FALSE(got) << c.name;
        EXPECT_EQ(got.error().text(), c.error) << c.name;
    }
}

TEST(AudioCodecMusicClip, AcceptsClipsUpToTwoSeconds) {
    // These are the edges of the accepted range: 5 bytes is a header and one code byte, 88 is the
    // highest step index, and 16004 is 4 + 16000 code bytes. At two samples per byte that makes
    // 32000 samples, exactly two seconds at 16 kHz.
    for (const Bytes& clip : {clip_bytes(5), clip_bytes(5, 88), clip_bytes(16004)}) {
        auto got = ac::decode_music_clip(base64_encode(clip));
        ASSERT_TRUE(got) << clip.size();
        EXPECT_EQ(*got, clip);
    }
    // A 5-byte clip is one sample pair of sound.
    EXPECT_EQ(ac::decode_ima_adpcm(*ac::decode_music_clip(base64_encode(clip_bytes(5))))->size(), 2u);
}

TEST(AudioCodecChime, DefaultPresetLengthAndPeak) {
    for (const char* name : {"crystal_chord", "anything", "", "Crystal_Chord "}) {
        const auto s = ac::render_chime_preset(ac::CustomChime{}, name);
        // Four steps of 1520 samples plus a ring-out of 6720 come to 12800 samples, or 0.8 s.
        // Unknown and empty names get this length too instead of failing.
        EXPECT_EQ(s.size(), 4u * 1520 + 6720) << name;
        EXPECT_EQ(peak_of(s), 11000) << name;
        EXPECT_EQ(s.back(), 0) << name;
    }
}

TEST(AudioCodecChime, PresetLengths) {
    struct Case {
        const char* name;
        std::size_t samples;
    };
    // Each length is four steps of some milliseconds times 16 samples, plus a ring-out:
    // cyber_pulse is 4 * 75 * 16 + 2560 = 7360. Names match regardless of case and surrounding
    // whitespace, including the no-break space U+00A0 and the ideographic space U+3000. A trim
    // that knew only ASCII blanks would miss those two.
    const Case cases[] = {
        {"zen_bowl", 4 * 190 * 16 + 8800},     {"cyber_pulse", 4 * 75 * 16 + 2560},
        {"warm_marimba", 4 * 110 * 16 + 3840}, {" RETRO_arcade\t", 4 * 80 * 16 + 2560},
        {"none", 0},                           {" NONE ", 0},
        {"None", 0},                           {"\u00a0none\u3000", 0},
        {"\u3000Zen_Bowl\u00a0", 4 * 190 * 16 + 8800},
    };
    for (const auto& c : cases) {
        const auto s = ac::render_chime_preset(ac::CustomChime{}, c.name);
        EXPECT_EQ(s.size(), c.samples) << c.name;
        if (!s.empty()) {
            EXPECT_EQ(peak_of(s), 11000) << c.name;
        }
    }
}

TEST(AudioCodecChime, CustomNotes) {
    const auto render = [](const ac::CustomChime& c) { return ac::render_chime_preset(c, "custom"); };

    // Zeros are rests, so a list of nothing but rests gives an empty clip. An empty list is a
    // different case: it stands for the four default notes.
    EXPECT_TRUE(render(custom_with({0, 0, 0})).empty());
    EXPECT_EQ(render(custom_with({})), render(custom_with({523, 659, 784, 988})));

    std::vector<std::uint16_t> twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back(static_cast<std::uint16_t>(300 + 40 * i));
    const std::vector<std::uint16_t> sixteen(twenty.begin(), twenty.begin() + 16);
    // Only the first 16 notes count. At 40 ms a step, even twenty notes would take 20 * 640 + 2560
    // = 15360 samples, well under the two-second limit, so it is the note limit and not the length
    // cut that makes the two equal.
    EXPECT_EQ(render(custom_with(twenty, "synth", 40)), render(custom_with(sixteen, "synth", 40)));

    // Pitches other than 0 are clamped to 130..4000. The comparison with 131 shows that 50 lands
    // on 130 itself and that values just above the floor keep their own pitch.
    EXPECT_EQ(render(custom_with({50})), render(custom_with({130})));
    EXPECT_EQ(render(custom_with({9000})), render(custom_with({4000})));
    EXPECT_NE(render(custom_with({50})), render(custom_with({131})));

    // Tempo clamps to 40..500 ms per step.
    EXPECT_EQ(render(custom_with({440}, "bell", 10)).size(), 640u + 6720);
    // 2000 ms is clamped to 500, so one step is 500 * 16 = 8000 samples, and the bell adds its
    // 6720.
    EXPECT_EQ(render(custom_with({440}, "bell", 2000)).size(), 8000u + 6720);
    EXPECT_EQ(render(custom_with({440}, "bell", 10)), render(custom_with({440}, "bell", 40)));
}

TEST(AudioCodecChime, ImportedClip) {
    const Bytes clip = clip_bytes(2000);
    const auto decoded = *ac::decode_ima_adpcm(clip);
    ac::CustomChime c = custom_with({440, 880}, "synth", 100);
    c.imported_chime = base64_encode(clip);

    EXPECT_EQ(ac::render_chime_preset(c, "custom"), decoded);  // not halved
    // The same notes without a clip serve as the yardstick. The clip is played only for the exact
    // name "custom". "Custom" and " custom" still select the custom notes, but skip the clip.
    const auto notes = ac::render_chime_preset(custom_with({440, 880}, "synth", 100), "custom");
    EXPECT_EQ(ac::render_chime_preset(c, "Custom"), notes);
    EXPECT_EQ(ac::render_chime_preset(c, " custom"), notes);

    c.imported_chime = base64_encode(clip_bytes(100, 0, 7));  // refused by the clip reader
    EXPECT_EQ(ac::render_chime_preset(c, "custom"), notes);
    // A clip that cannot be used is not an error for the caller: rendering falls back to the
    // notes.
    c.imported_chime = "not base64";
    EXPECT_EQ(ac::render_chime_preset(c, "custom"), notes);
}

TEST(AudioCodecChime, Synthesizer) {
    const std::vector<std::uint16_t> one = {440};
    struct Case {
        const char* timbre;
        std::uint16_t tempo;
        std::size_t samples;
    };
    // The timbre sets the ring-out after the 640 samples of the single 40 ms step: 8800 for bowl,
    // 6720 for bell, 3840 for marimba and 2560 for the rest. Unlike preset names, timbre names are
    // case-sensitive here.
    const Case cases[] = {
        {"square", 40, 640 + 2560}, {"bell", 40, 640 + 6720},  {"Bell", 40, 640 + 2560},
        {"bowl", 40, 640 + 8800},   {"marimba", 40, 640 + 3840}, {"synth", 40, 640 + 2560},
        {"", 40, 640 + 2560},
    };
    for (const auto& c : cases) {
        const auto s = ac::synthesize_chime_notes(one, c.timbre, c.tempo);
        EXPECT_EQ(s.size(), c.samples) << c.timbre;
        // Twice the 11000 seen from the presets: the synthesizer levels to 22000 and the preset
        // renderer halves the result.
        EXPECT_EQ(peak_of(s), 22000) << c.timbre;
        EXPECT_EQ(s.front(), 0) << c.timbre;
        EXPECT_EQ(s.back(), 0) << c.timbre;
    }
    // A capitalised timbre name is just a sine.
    EXPECT_EQ(ac::synthesize_chime_notes(one, "Bell", 40), ac::synthesize_chime_notes(one, "organ", 40));

    // The default notes for an empty list are supplied by the preset renderer, so a direct call
    // with no notes gives no samples.
    EXPECT_TRUE(ac::synthesize_chime_notes({}, "bell", 95).empty());
    EXPECT_TRUE(ac::synthesize_chime_notes(std::vector<std::uint16_t>{0, 0}, "bell", 95).empty());

    // 16 notes at 500 ms with the bowl: cut to 2 s.
    const std::vector<std::uint16_t> many(16, 300);
    EXPECT_EQ(ac::synthesize_chime_notes(many, "bowl", 500).size(), 32000u);
    // Notes starting at or after the end are dropped: the first 4 steps are the
    // whole clip, so a different fifth note changes nothing.
    std::vector<std::uint16_t> other = many;
    // Index 4 starts at 4 * 8000 = 32000, one past the last sample kept. If a dropped note still
    // took part in the mix or its levelling, the two clips could differ.
    other[4] = 2000;
    EXPECT_EQ(ac::synthesize_chime_notes(many, "bowl", 500), ac::synthesize_chime_notes(other, "bowl", 500));
}

TEST(AudioCodecChime, FromClockConfiguration) {
    vantrel::settings::DeviceConfigV1 config;
    // An untouched configuration must sound like the default preset in length: four 95 ms steps
    // and the bell's ring-out.
    EXPECT_EQ(ac::render_chime_preset(vantrel::settings::custom_chime_of(config), "custom").size(), 4u * 1520 + 6720);

    config.audio.custom_signature_notes = {330, 0, 660};
    config.audio.custom_signature_timbre = "marimba";
    config.audio.custom_signature_tempo_ms = 120;
    EXPECT_EQ(ac::render_chime_preset(vantrel::settings::custom_chime_of(config), "custom"),
              ac::render_chime_preset(custom_with({330, 0, 660}, "marimba", 120), "custom"));

    const Bytes clip = clip_bytes(300);
    // The clip is set on the configuration itself, while the notes, timbre and tempo sit under
    // `audio`. custom_chime_of has to gather both. The clip then takes precedence over the marimba
    // notes set above, and "none" silences even the clip.
    config.imported_chime = base64_encode(clip);
    EXPECT_EQ(ac::render_chime_preset(vantrel::settings::custom_chime_of(config), "custom"), *ac::decode_ima_adpcm(clip));
    EXPECT_TRUE(ac::render_chime_preset(vantrel::settings::custom_chime_of(config), "none").empty());
}
