// Signature sound and custom voice uploads through the command table against
// the clock simulator: local copies, size limits, the configuration record
// and the completion voice that the clock then holds.
#include <gtest/gtest.h>

#include "app/clock_command_rig.hpp"
#include "app/commands/clip_uploads.hpp"
#include "settings/device_config.hpp"
#include "settings/paths.hpp"
#include "support/files.hpp"
#include "util/base64.hpp"

namespace vantrel::app::commands {
namespace {

using nlohmann::json;
using testing::ClockCommandRig;

// A clip of n bytes: header (predictor 0, index 0), then a pattern.
std::vector<std::uint8_t> clip(std::size_t n) {
    // The vector starts zeroed and the loop begins at 4, so the header stays zero. The pattern
    // wraps at 256: byte 4 is 57, byte 19 is 252 and byte 20 is 265 - 256 = 9. Equal lengths give
    // equal clips, so a test can rebuild what it sent.
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 4; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return b;
}
std::string b64(std::size_t n) { return util::base64_encode(clip(n)); }
std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(SignatureUpload, AcceptedClipIsCachedUploadedAndRecorded) {
    ClockCommandRig rig;
    // The smallest and the largest size accepted. Both go through one rig, so the second upload
    // must also replace the first one's cached copy and record.
    for (std::size_t n : {std::size_t{4}, std::size_t{16384}}) {
        SCOPED_TRACE(n);
        // Blanks and a line break around the payload are allowed and must not count towards its
        // size.
        auto raw = rig.app.call("device_upload_signature_sound", {{"adpcmB64", "  " + b64(n) + "\n"}});
        ASSERT_TRUE(raw) << raw.error().text();
        // Compared as text because the order of the members is part of what is checked, and
        // parsing would hide it.
        EXPECT_EQ(raw->find(R"({"ok":true,"via":"usb","detail":)"), 0u) << *raw;
        EXPECT_NE(raw->find(R"(,"adpcm_bytes":)" + std::to_string(n) + R"(,"device_config":{)"), std::string::npos);
        const auto r = std::optional<json>(json::parse(*raw));
        EXPECT_EQ((*r)["adpcm_bytes"], n);
        EXPECT_EQ((*r)["device_config"]["audio"]["signature_sound"], "custom");
        EXPECT_EQ((*r)["device_config"]["signature_adpcm_bytes"], n);
        EXPECT_EQ((*r)["device_config"]["sync_via"], "usb");
        EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), as_string(clip(n)));
        const auto received = rig.received("sig_sound");
        ASSERT_FALSE(received.empty());
        // The rig keeps earlier uploads too, so the last entry is the one from this pass.
        EXPECT_EQ(received.back().bytes, as_string(clip(n)));
        const auto stored = settings::device_config_snapshot(rig.app.state->device_config);
        EXPECT_EQ(stored.signature_adpcm_bytes, n);
        EXPECT_EQ(stored.audio.signature_sound, "custom");
        // Read back from the file, to show that the size was saved and not only set in memory.
        EXPECT_EQ(settings::read_device_config_json(testing::read_file(settings::device_config_path()))->signature_adpcm_bytes, n);
    }
}

TEST(SignatureUpload, WithoutActivationTheChosenSoundStays) {
    ClockCommandRig rig;
    rig.route("http");
    auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", b64(100)}, {"activate", false}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ((*r)["via"], "http");
    const auto stored = settings::device_config_snapshot(rig.app.state->device_config);
    // The sound chosen before stays, yet the size and the route of the upload are still recorded
    // below: the clip is stored on the clock without being selected.
    EXPECT_EQ(stored.audio.signature_sound, "crystal_chord");
    EXPECT_EQ(stored.signature_adpcm_bytes, 100u);
    EXPECT_EQ(stored.sync_via, "http");
    const auto sent = rig.lan.requests().back();
    EXPECT_EQ(sent.path, "/api/v1/device/signature-sound");
    EXPECT_EQ(sent.header("X-Activate"), "false");
}

TEST(SignatureUpload, RefusedBeforeAnythingIsCachedOrSent) {
    ClockCommandRig rig;
    // A known text in the cache. Finding it unchanged at the end shows that no refused payload got
    // as far as writing its copy.
    testing::write_file(settings::signature_sound_cache_path(), "earlier");
    struct Case {
        std::string payload;
        std::string error;
    };
    // The limits apply to the decoded bytes, so an empty payload is reported as 0 bytes and not as
    // bad Base64. White space inside the text is an error here, unlike in the custom voice
    // payload.
    const Case cases[] = {
        {b64(16385), "Signature sound ADPCM size 16385 B out of range (4..=16384 B)"},
        {b64(3), "Signature sound ADPCM size 3 B out of range (4..=16384 B)"},
        {"", "Signature sound ADPCM size 0 B out of range (4..=16384 B)"},
        {"AAA", "Invalid Base64 signature ADPCM payload: Invalid Base64 text"},
        {"AAAA AAAA", "Invalid Base64 signature ADPCM payload: Invalid Base64 text"},
    };
    for (const auto& c : cases) {
        auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", c.payload}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), "earlier");
    EXPECT_TRUE(rig.usb_lines().empty());
    EXPECT_TRUE(rig.lan.requests().empty());
}

TEST(SignatureUpload, FailedUploadKeepsTheCopyAndLeavesTheRecord) {
    ClockCommandRig rig;
    rig.route("usb");
    // The simulated clock receives the upload and answers with an error, so the failure comes
    // after the local copy was made.
    rig.with_model([](sim::ClockModel& m) { m.uploads.reply_overrides["sig_sound_upload"] = {{"ok", false}, {"error", "flash_busy"}}; return 0; });
    const auto before = settings::device_config_snapshot(rig.app.state->device_config);
    auto r = rig.call("device_upload_signature_sound", {{"adpcmB64", b64(40)}});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("flash_busy"), std::string::npos) << r.error().text();
    EXPECT_EQ(testing::read_file(settings::signature_sound_cache_path()), as_string(clip(40)));
    // The record changes only once the clock has accepted the clip. After a failure it still
    // describes what the clock had before, although the cache already holds the new clip.
    EXPECT_EQ(settings::device_config_snapshot(rig.app.state->device_config), before);
}

TEST(CustomVoicePayload, DataUrlsAndWhiteSpace) {
    // 48 bytes encode to 64 characters without padding. The wrapped form cuts them into six pieces
    // of 10 and one of 4, each ended by a line break.
    const std::string bare = b64(48);
    std::string wrapped;
    for (std::size_t i = 0; i < bare.size(); i += 10) wrapped += bare.substr(i, 10) + "\r\n";
    struct Case {
        std::string text;
        bool ok;
        std::string error;
    };
    // White space may stand anywhere in this payload. Only one "base64," marker is removed: with
    // two, the second stays in the text and its comma makes it invalid. A data URL with nothing
    // but blanks after the marker counts as empty.
    const Case cases[] = {
        {bare, true, ""},
        {" data:audio/x-ima-adpcm;base64," + wrapped, true, ""},
        {"base64,base64," + bare, false, "Invalid Base64 custom voice ADPCM payload: Invalid Base64 text"},
        {wrapped + "\t ", true, ""},
        {" data:application/octet-stream;base64, \n ", false, "Custom voice ADPCM payload is empty"},
        {"", false, "Custom voice ADPCM payload is empty"},
        {"QUJD=", false, "Invalid Base64 custom voice ADPCM payload: Invalid Base64 text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto r = decode_custom_voice_payload(c.text);
        ASSERT_EQ(static_cast<bool>(r), c.ok) << (r ? "" : r.error().text());
        if (r) EXPECT_EQ(*r, clip(48));
        else EXPECT_EQ(r.error().text(), c.error);
    }
    EXPECT_EQ(clip_duration_ms(4), 0u);
    EXPECT_EQ(clip_duration_ms(3), 0u);
    // The 4 header bytes don't count, and each other byte holds two samples at 16 per millisecond:
    // 16000 bytes are 32000 samples, or 2000 ms. A clip shorter than its header gives 0.
    EXPECT_EQ(clip_duration_ms(16004), 2000u);
    EXPECT_EQ(clip_duration_ms(5), 0u);   // 0.125 ms
    EXPECT_EQ(clip_duration_ms(8), 1u);   // 0.5 ms rounds up
    EXPECT_EQ(clip_duration_ms(32768), 4096u);  // 4095.5 rounds away from zero
}

}  // namespace
}  // namespace vantrel::app::commands
