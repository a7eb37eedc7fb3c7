// The page's encoders against the backend's codecs, codec against codec: the
// page's tool (web/test/codec_cli.mjs, run with node) and the C++ code must
// give the same ADPCM bytes, decode each other's clips alike, and the page's
// RGB565 PackBits16 must decode here to the pixels it was made from. The
// page's built-in records must equal the backend's defaults.
#include <gtest/gtest.h>

#include <memory>
#include <stdlib.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "media/ima_adpcm.hpp"
#include "transport/link/device_state.hpp"
#include "media/packbits16.hpp"
#include "util/json.hpp"
#include "support/temp_dir.hpp"

namespace vantrel {
namespace {

namespace fs = std::filesystem;
namespace ac = media;
namespace ic = media;

// A file that cannot be opened reads as empty, so output the page's tool did not write shows up as
// a mismatch in the tests.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is closed on return, so the files are complete before the node process is started on
// them.
void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes each sample low byte first whatever the host's byte order. For example, -5 becomes 0xFFFB
// and is stored as FB FF.
std::vector<std::uint8_t> pcm_bytes(const ac::Pcm16& s) {
    std::vector<std::uint8_t> out;
    for (std::int16_t v : s) {
        auto u = static_cast<std::uint16_t>(v);
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// The inverse of pcm_bytes: FB FF gives 0xFFFB and so -5 again. An odd last byte would be dropped
// by the halved size.
ac::Pcm16 pcm_from_bytes(const std::vector<std::uint8_t>& b) {
    ac::Pcm16 out(b.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | b[2 * i + 1] << 8));
    return out;
}

// A small deterministic generator, so a failure can be replayed.
struct Lcg {
    std::uint32_t state;
    // Unsigned arithmetic wraps modulo 2^32, so the sequence depends on the seed alone and is the
    // same on every platform.
    std::uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

// Called once for the setup and again in the tests, so it must return the same samples each time;
// a varying source would compare the page's output with other input.
std::map<std::string, ac::Pcm16> signals() {
    std::map<std::string, ac::Pcm16> s;
    s["silence"] = ac::Pcm16(16000, 0);
    ac::Pcm16 square(8000);
    // Sixteen samples at one extreme are followed by sixteen at the other, a jump of 65535, the
    // largest two 16-bit samples can make.
    for (std::size_t i = 0; i < square.size(); ++i) square[i] = (i / 16) % 2 ? std::int16_t{-32768} : std::int16_t{32767};
    s["square"] = square;
    Lcg rng{12345};
    ac::Pcm16 noise(16001);  // odd: the last sample is coded twice
    for (auto& v : noise) v = static_cast<std::int16_t>(rng.next() >> 16);
    s["noise"] = noise;
    ac::Pcm16 chirp(16000);
    double phase = 0;
    for (std::size_t i = 0; i < chirp.size(); ++i) {
        const double f = 100.0 + 7800.0 * static_cast<double>(i) / static_cast<double>(chirp.size());
        // The phase is summed step by step, so the wave stays continuous while f climbs from 100
        // to just under 7900 Hz, below half of the 16000 Hz rate.
        phase += 2 * std::numbers::pi * f / 16000.0;
        chirp[i] = static_cast<std::int16_t>(std::lround(20000.0 * std::sin(phase)));
    }
    s["chirp"] = chirp;
    s["one"] = ac::Pcm16{1000};
    // One and three samples are odd counts as well, at the smallest sizes: their clips are 5 and 6
    // bytes long.
    s["three"] = ac::Pcm16{-5, 30000, -30000};
    return s;
}

struct Picture {
    std::uint32_t width, height;
    std::vector<std::uint8_t> rgba;
};

std::map<std::string, Picture> pictures() {
    std::map<std::string, Picture> p;
    Lcg rng{777};
    // All pictures draw from one generator, so changing the size, order or flat_percent of one
    // changes those made after it. A pixel takes a new colour when the draw from 0 to 99 is at
    // least flat_percent: 0 redraws every pixel, 90 keeps the previous colour about nine times in
    // ten.
    auto make = [&](std::uint32_t w, std::uint32_t h, int flat_percent) {
        Picture pic{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
        std::uint8_t r = 0, g = 0, b = 0;
        for (std::size_t i = 0; i < pic.rgba.size(); i += 4) {
            // Runs of one colour mixed with noise exercise both packet kinds.
            if (static_cast<int>(rng.next() % 100) >= flat_percent) {
                r = static_cast<std::uint8_t>(rng.next() >> 24);
                g = static_cast<std::uint8_t>(rng.next() >> 24);
                b = static_cast<std::uint8_t>(rng.next() >> 24);
            }
            pic.rgba[i] = r;
            pic.rgba[i + 1] = g;
            pic.rgba[i + 2] = b;
            // Alpha is noise on purpose of the comparison: expected_rgb565 ignores it, so the
            // page's conversion must not let it touch the colours.
            pic.rgba[i + 3] = static_cast<std::uint8_t>(rng.next() >> 24);
        }
        return pic;
    };
    p["card"] = make(308, 148, 90);
    p["avatar"] = make(88, 88, 0);
    p["runs"] = make(200, 3, 99);
    p["dot"] = make(1, 1, 0);
    return p;
}

std::vector<std::uint8_t> expected_rgb565(const Picture& pic) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < pic.rgba.size(); i += 4) {
        // Keeps the top 5, 6 and 5 bits. For example, 255, 128, 8 gives 31, 32 and 1, which pack
        // to 0xFC01 and are stored high byte first as FC 01.
        const unsigned v = (pic.rgba[i] >> 3) << 11 | (pic.rgba[i + 1] >> 2) << 5 | pic.rgba[i + 2] >> 3;
        out.push_back(static_cast<std::uint8_t>(v >> 8));
        out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    return out;
}

// The inputs are written and node is run once for the whole suite; the tests then only read the
// results from the shared folder. Files are matched by name: x.pcm comes back as x.pcm.adpcm,
// x.clip as x.clip.pcm and x.rgba as x.rgba.rle.
class WebCodecCrossCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<::vantrel::testing::TempDir>("vantrel-web-xcheck");
        dir_ = folder_->path();
        for (const auto& [name, samples] : signals()) {
            write_bytes(dir_ / (name + ".pcm"), pcm_bytes(samples));
            // The backend's own clip goes along so that the page has something to decode that it
            // did not encode.
            write_bytes(dir_ / (name + ".clip"), ac::encode_ima_adpcm(samples));
        }
        for (const auto& [name, pic] : pictures()) {
            std::vector<std::uint8_t> bytes;
            // The pixels follow an 8-byte header of width and height, each four bytes with the low
            // byte first: 308 is written as 34 01 00 00.
            for (std::uint32_t v : {pic.width, pic.height})
                for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
            bytes.insert(bytes.end(), pic.rgba.begin(), pic.rgba.end());
            write_bytes(dir_ / (name + ".rgba"), bytes);
        }
        platform::ProcessSpec spec;
        spec.argv = {VANTREL_NODE, std::string(VANTREL_WEB_DIR) + "/test/codec_cli.mjs", dir_.string(), "--tsconfig",
                     VANTREL_WEB_TSCONFIG};
        spec.cwd = fs::path(VANTREL_WEB_DIR);
        // Bounds the run, so a hanging tool fails the suite instead of blocking it.
        spec.timeout = std::chrono::seconds(120);
        auto run = platform::run_process(spec);
        ASSERT_TRUE(run) << run.error().text();
        // The run can yield a result and still not be a success; then the captured err is printed
        // as the reason.
        ASSERT_TRUE(run->success()) << run->err;
    }
    // Lets go of the folder when the suite ends rather than at static destruction. dir_ keeps its
    // value but is of no use after this.
    static void TearDownTestSuite() { folder_.reset(); }
    static std::unique_ptr<::vantrel::testing::TempDir> folder_;
    static fs::path dir_;
};
std::unique_ptr<::vantrel::testing::TempDir> WebCodecCrossCheck::folder_;
fs::path WebCodecCrossCheck::dir_;

TEST_F(WebCodecCrossCheck, AdpcmEncodersGiveTheSameBytes) {
    for (const auto& [name, samples] : signals()) {
        const auto page = read_bytes(dir_ / (name + ".pcm.adpcm"));
        const auto ours = ac::encode_ima_adpcm(samples);
        // Four bytes come first, then two samples to a byte, rounded up: 16001 samples make 4 +
        // 8001 = 8005 bytes.
        EXPECT_EQ(page.size(), 4 + (samples.size() + 1) / 2) << name;
        EXPECT_EQ(page, ours) << name;
    }
}

TEST_F(WebCodecCrossCheck, EachDecodesTheOthersClipAlike) {
    for (const auto& [name, samples] : signals()) {
        const auto page_clip = read_bytes(dir_ / (name + ".pcm.adpcm"));
        const auto page_decoded_ours = pcm_from_bytes(read_bytes(dir_ / (name + ".clip.pcm")));
        auto ours_decoded_page = ac::decode_ima_adpcm(page_clip);
        ASSERT_TRUE(ours_decoded_page) << name;
        // The two sides decode different files, the page ours and we the page's. The results can
        // be compared directly because both clips come from the same samples.
        EXPECT_EQ(page_decoded_ours, *ours_decoded_page) << name;
        // Each byte after the first four decodes to two samples, so an odd input comes back one
        // longer: the single sample of "one" returns as two.
        EXPECT_EQ(page_decoded_ours.size(), 2 * (page_clip.size() - 4)) << name;
    }
}

TEST_F(WebCodecCrossCheck, PagePackBitsDecodesToTheSamePixels) {
    for (const auto& [name, pic] : pictures()) {
        const auto rle = read_bytes(dir_ / (name + ".rgba.rle"));
        // Widened before the multiplication so that the product is not computed in 32 bits.
        const std::uint64_t count = static_cast<std::uint64_t>(pic.width) * pic.height;
        auto decoded = ic::decode_packbits16(rle, count);
        ASSERT_TRUE(decoded) << name << ": " << decoded.error().text();
        EXPECT_EQ(*decoded, expected_rgb565(pic)) << name;
        // The page's output must also stay within the backend's bound for this number of pixels.
        EXPECT_LE(rle.size(), ic::max_packbits16_len(count)) << name;
    }
}

util::Json parse(const std::string& text) { return util::Json::parse(text); }

TEST_F(WebCodecCrossCheck, PageDefaultsAreTheBackendDefaults) {
    // Both temporary vectors live to the end of the statement, so the pointer is still valid while
    // the string copies from it.
    const auto all = parse(std::string(reinterpret_cast<const char*>(read_bytes(dir_ / "defaults.json").data()),
                                       read_bytes(dir_ / "defaults.json").size()));

    // Members that depend on the machine are left out; the page takes them
    // from the backend's answer.
    auto settings = parse(settings::write_settings_json(settings::default_desktop_settings()));
    auto page_settings = all["settings"];
    for (const char* key : {"language", "asr_locale", "cli_bin_path", "use_npx"}) {
        settings.erase(key);
        page_settings.erase(key);
    }
    EXPECT_EQ(page_settings, settings);

    auto config = parse(settings::device_config_to_json_string(settings::default_device_config()));
    auto page_config = all["device_config"];
    for (auto* c : {&config, &page_config}) {
        (*c)["system"].erase("ui_lang");
        (*c)["system"].erase("tz_offset_min");
    }
    // Members the backend writes only when set.
    for (const char* key : {"imported_chime", "sync_via", "synced_from_device", "updated_at", "signature_adpcm_bytes",
                            "custom_voice_bytes"}) {
        // Only a null is removed, on either side. A member that holds a real value stays in and
        // must match.
        if (config.contains(key) && config[key].is_null()) config.erase(key);
        if (page_config.contains(key) && page_config[key].is_null()) page_config.erase(key);
    }
    EXPECT_EQ(page_config, config);

    auto state_text = transport::device_state_to_json(transport::DeviceState{});
    ASSERT_TRUE(state_text);
    auto state = parse(*state_text);
    auto page_state = all["device_state"];
    // Counted before the three members below are erased, so they are part of the 84.
    EXPECT_EQ(page_state.size(), 84u);
    // Before the first answer the page shows the clock offline on the default firmware.
    EXPECT_EQ(page_state["via"], "none");
    EXPECT_EQ(page_state["ui_state"], "OFFLINE");
    EXPECT_EQ(page_state["fw_variant"], "tabberly");
    // These were just checked by value; without them the rest can be compared as one object.
    for (const char* key : {"via", "ui_state", "fw_variant"}) {
        state.erase(key);
        page_state.erase(key);
    }
    EXPECT_EQ(page_state, state);
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// Run by the browser test with the note card Chromium drew: the canvas pixels
// and the page's PackBits16 of them.
TEST(BrowserArtifacts, NoteCardDecodesToTheCanvasPixels) {
    const char* dir = std::getenv("VANTREL_WEB_ARTIFACTS");
    if (!dir) GTEST_SKIP() << "runs from the browser tests (tests/web/codec.browser.test.mjs)";
    const fs::path base(dir);
    const auto rle = read_bytes(base / "note_card.rle");
    Picture pic{308, 148, read_bytes(base / "note_card.rgba")};
    // Guards the conversion below, which reads pixels in steps of four bytes and would run past
    // the end of a cut-off file. A missing file reads as empty and stops here too.
    ASSERT_EQ(pic.rgba.size(), 308u * 148u * 4u);
    auto decoded = ic::decode_packbits16(rle, 308u * 148u);
    ASSERT_TRUE(decoded) << decoded.error().text();
    // 308 times 148 is 45584 pixels, at two bytes each.
    EXPECT_EQ(decoded->size(), 91168u);
    EXPECT_EQ(*decoded, expected_rgb565(pic));
}

}  // namespace
}  // namespace vantrel
