// Speech clips to the simulated clock: USB staging, the LAN route and its
// fallback rules, sequence numbers, the voice-timing trace, long clips.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "media/ima_adpcm.hpp"
#include "support/delivery_rig.hpp"
#include "transport/ops/audio/speech_delivery.hpp"

namespace vantrel::transport {
namespace {

using nlohmann::json;
using testing::ClockRig;
using testing::pattern_bytes;
using Clock = std::chrono::steady_clock;

// Sends to the rig's own address, with the mode string choosing the route. A not_before of the
// present moment means a delivery has no start time to wait for. A test that needs another address
// changes route.clock_url afterwards.
ClipDeliveryRequest request_for(const ClockRig& rig, std::string mode, std::vector<std::uint8_t> clip,
                                ClipSequence seq = {}) {
    ClipDeliveryRequest r;
    r.sequence = seq;
    r.not_before = Clock::now();
    r.ctx = rig.ctx();
    r.route = make_clock_route(rig.base(), mode);
    r.clip = std::move(clip);
    return r;
}

// Returns complete lines only: text after the last newline is dropped, so "a\nb" gives just "a". A
// trace line written without its newline therefore shows up as a wrong line count in the caller.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        out.push_back(text.substr(start, lf - start));
    return out;
}

// A second of a spoken-like tone, encoded the way the clock gets it.
media::ClockAdpcmClip tone_clip(std::size_t samples) {
    std::vector<std::int16_t> pcm(samples);
    // The two sines add up to at most 12000 in magnitude, inside the int16_t range, so the cast
    // can't overflow.
    for (std::size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<std::int16_t>(9000 * std::sin(i * 0.05) + 3000 * std::sin(i * 0.31));
    return media::encode_ima_adpcm(pcm);
}

TEST(SpeechDelivery, UsbStagesTheClipInOrderAndPlaysItOnce) {
    ClockRig rig;
    const auto clip = tone_clip(16000);  // 8004 bytes
    auto result = deliver_clip_to_clock(request_for(rig, "auto", clip));
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->via, "usb");
    // IMA-ADPCM packs two samples into a byte after a 4-byte header: 16000 / 2 + 4 = 8004. The
    // reported count includes the header.
    EXPECT_EQ(result->detail, "USB ADPCM 语音已提交 (8004 B)");
    EXPECT_EQ(result->data, (json{{"ok", true}, {"playing", true}}));

    const auto got = rig.received("tts");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].route, "usb");
    EXPECT_EQ(got[0].bytes, testing::as_string(clip));
    std::vector<std::uint64_t> offsets;
    // Chunks start every 600 bytes: 0, 600 and so on up to 7800, which makes 14. The last one
    // holds the remaining 204 bytes.
    for (std::uint64_t o = 0; o < clip.size(); o += 600) offsets.push_back(o);
    EXPECT_EQ(got[0].offsets, offsets);
    // Compared as a whole object, so a request with the default sequence must not add a sequence
    // member to the begin step.
    EXPECT_EQ(got[0].begin, (json{{"action", "tts_begin"}, {"total_bytes", 8004}, {"sample_rate", 16000}}));
    // The clock's own decoder hears what ours would.
    EXPECT_EQ(got[0].samples, *media::decode_ima_adpcm(clip));

    const auto actions = rig.mcp_actions();
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "tts_play"), 1);
    EXPECT_EQ(std::count(actions.begin(), actions.end(), "tts_chunk"), 14);
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);
}

// The type held in the ClipSequence decides where its number goes. A LocalTalkSeq goes into every
// USB request as "seq". A PartnerClipSeq goes into the USB play request alone, and on the LAN into
// a header that a LocalTalkSeq doesn't produce.
TEST(SpeechDelivery, SequenceNumbersTravelWhereTheyBelong) {
    {
        ClockRig rig;
        ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "usb", pattern_bytes(700), LocalTalkSeq{41})));
        for (const auto& r : rig.mcp_requests()) {
            // value() yields 0 for a missing member, so a request without "seq" fails the
            // comparison instead of throwing.
            EXPECT_EQ(r.value("seq", 0), 41) << r.dump();
            EXPECT_FALSE(r.contains("partner_clip_seq"));
        }
    }
    {
        ClockRig rig;
        ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "usb", pattern_bytes(700), PartnerClipSeq{9})));
        for (const auto& r : rig.mcp_requests()) {
            EXPECT_FALSE(r.contains("seq")) << r.dump();
            // Comparing the two booleans checks both directions: play must have the number and the
            // other steps must not.
            EXPECT_EQ(r.contains("partner_clip_seq"), r["action"] == "tts_play") << r.dump();
        }
        EXPECT_EQ(rig.mcp_requests().back()["partner_clip_seq"], 9);
    }
    // Both kinds use the number 12, so the header can differ only because of the type.
    for (const ClipSequence seq : {ClipSequence{PartnerClipSeq{12}}, ClipSequence{LocalTalkSeq{12}}}) {
        ClockRig rig(false);
        ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "http", pattern_bytes(64), seq)));
        const auto reqs = rig.lan.http.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].header("X-Partner-Clip-Seq"),
                  std::holds_alternative<PartnerClipSeq>(seq) ? std::optional<std::string>("12") : std::nullopt);
    }
}

// An empty clip is not an error over USB: begin and play are still sent, since there is just no
// offset at which a chunk could start.
TEST(SpeechDelivery, EmptyClipStagesNoChunk) {
    ClockRig rig;
    ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "usb", {})));
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"tts_begin", "tts_play"}));
}

// The reply says ok and gives the right byte count, 1300, but names that member twice. The
// repetition alone must cause the rejection, so a parser that silently keeps one of the duplicates
// won't do for replies.
TEST(SpeechDelivery, AStepAnswerRepeatingAMemberIsARejection) {
    sim::SerialSwitches sw;
    sw.mcp_ack_payload = R"({"ok":true,"total_bytes":1300,"total_bytes":1300})";
    ClockRig rig(true, sw);
    auto result = deliver_clip_to_clock(request_for(rig, "auto", pattern_bytes(1300)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "usb_hil_error:tts begin rejected");
    EXPECT_EQ(rig.lan.http.count("POST", "/api/v1/agent/tts-adpcm"), 0u);
}

// Separates a refusal from silence. A wrong answer to a USB step ends the delivery with an error,
// even in "auto". A begin that gets no answer, or a missing port, lets "auto" go on to the LAN,
// while "usb" has no second route.
TEST(SpeechDelivery, RouteAndFallbackRules) {
    struct Case {
        const char* name;
        const char* mode;
        bool with_usb;
        std::map<std::string, json> overrides;
        std::set<std::string> silent;
        const char* error_prefix;  // nullptr: success
        const char* via;
        bool lan_posted;
        // Replies the clock gives after taking the step all the same.
        std::map<std::string, json> after_acting = {};
    };
    // Several rows spoil one value and keep the rest right: total_bytes 1 comes with ok true, and
    // offset 5 comes with the correct size of 600. The rows with ok false beside a correct count
    // or "playing" true show that these don't make up for a refusal.
    const Case cases[] = {
        {"begin refused is final", "auto", true, {{"tts_begin", {{"ok", false}}}}, {},
         "usb_hil_error:tts begin rejected", nullptr, false},
        {"begin byte count differs", "auto", true, {{"tts_begin", {{"ok", true}, {"total_bytes", 1}}}}, {},
         "usb_hil_error:tts begin rejected", nullptr, false},
        {"begin refused with the right byte count", "auto", true, {}, {}, "usb_hil_error:tts begin rejected", nullptr,
         false, {{"tts_begin", {{"ok", false}, {"total_bytes", 1300}}}}},
        {"chunk offset differs", "auto", true, {{"tts_chunk", {{"ok", true}, {"offset", 5}, {"bytes", 600}}}}, {},
         "usb_hil_error:tts chunk rejected", nullptr, false},
        {"play not playing", "auto", true, {{"tts_play", {{"ok", true}, {"playing", false}}}}, {},
         "usb_hil_error:tts play rejected", nullptr, false},
        {"play refused while it says playing", "auto", true, {{"tts_play", {{"ok", false}, {"playing", true}}}}, {},
         "usb_hil_error:tts play rejected", nullptr, false},
        {"begin time-out falls back", "auto", true, {}, {"tts_begin"}, nullptr, "http", true},
        {"begin time-out is final in usb", "usb", true, {}, {"tts_begin"}, "usb_action_timeout:", nullptr, false},
        {"no port goes to the LAN", "auto", false, {}, {}, nullptr, "http", true},
        {"http never tries USB", "http", true, {}, {}, nullptr, "http", true},
        {"usb without a port", "usb", false, {}, {}, "no_active_usb_hil_device", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(c.with_usb);
        rig.with_model([&](sim::ClockModel& m) {
            m.uploads.reply_overrides = c.overrides;
            m.uploads.silent_actions = c.silent;
            m.uploads.replies_after_acting = c.after_acting;
        });
        auto result = deliver_clip_to_clock(request_for(rig, c.mode, pattern_bytes(1300)));
        if (c.error_prefix) {
            // A failed ASSERT leaves the whole test, so the rows after it are not run.
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().text().starts_with(c.error_prefix)) << result.error().text();
            // Not played.
            EXPECT_TRUE(rig.received("tts").empty());
        } else {
            ASSERT_TRUE(result) << result.error().text();
            EXPECT_EQ(result->via, c.via);
        }
        const auto posts = rig.lan.http.count("POST", "/api/v1/agent/tts-adpcm");
        EXPECT_EQ(posts, c.lan_posted ? 1u : 0u);
        if (c.lan_posted) {
            const auto req = rig.lan.http.requests().back();
            EXPECT_EQ(req.header("X-Audio-Codec"), "ima-adpcm");
            EXPECT_EQ(req.body, testing::as_string(pattern_bytes(1300)));
            const auto got = rig.received("tts");
            ASSERT_FALSE(got.empty());
            EXPECT_EQ(got.back().route, "http");
            EXPECT_EQ(got.back().bytes, req.body);
            // Reading result here relies on a rule of the table: a row with lan_posted set has no
            // error_prefix, so result holds a value.
            EXPECT_EQ(result->detail, "已推送 ADPCM 语音 (1300 B)");
            EXPECT_EQ(result->data, (json{{"ok", true}, {"bytes", 1300}}));
        }
        // The "http" row has a USB port, so an empty action list shows that the port was passed
        // over. std::string makes this compare text and not pointers.
        if (std::string(c.mode) == "http") {
            EXPECT_TRUE(rig.mcp_actions().empty());
        }
    }
}

// Three kinds of LAN failure, each with its own wording: an error status gives the status and the
// body, a 200 reply with ok false gives the clock's error text, and a failed connection gives the
// path without the address.
TEST(SpeechDelivery, LanFailuresAreWorded) {
    ClockRig rig(false);
    sim::LanFault fault;
    fault.status = 503;
    fault.body = "busy";
    rig.lan.http.set_fault("POST", "/api/v1/agent/tts-adpcm", fault);
    auto refused = deliver_clip_to_clock(request_for(rig, "http", pattern_bytes(10)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "HTTP 503: busy");

    // Taken, but turned down in the reply: not played, in the clock's words.
    rig.lan.http.set_fault("POST", "/api/v1/agent/tts-adpcm", {.status = 200, .body = R"({"ok":false,"error":"speaker_busy"})"});
    auto declined = deliver_clip_to_clock(request_for(rig, "http", pattern_bytes(10)));
    ASSERT_FALSE(declined);
    EXPECT_EQ(declined.error().text(), "speaker_busy");

    auto request = request_for(rig, "http", pattern_bytes(10));
    request.route.clock_url = rig.lan.dead_base();
    auto unreachable = deliver_clip_to_clock(request);
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().text(), "HTTP /api/v1/agent/tts-adpcm failed");
}

// Checks stages and their order: four lines for USB, two for the LAN, none without a context.
// Durations vary, so any digits match, but a negative value would fail.
TEST(SpeechDelivery, VoiceTimingLinesFollowTheTemplate) {
    const std::string prefix = R"(^\[Vantrel VoiceTiming\] seq=77 part=3 event_ms=\d+ stage=)";
    {
        ClockRig rig;
        VoiceTimingScope scope(VoiceTimingContext{Clock::now(), 77, 3});
        ::testing::internal::CaptureStderr();
        // 1201 bytes make chunks of 600, 600 and 1, hence chunks=3 below.
        auto result = deliver_clip_to_clock(request_for(rig, "usb", pattern_bytes(1201)));
        // The capture is ended before the first ASSERT of this block, so a failed delivery can't
        // leave it open for later tests.
        const auto lines = lines_of(::testing::internal::GetCapturedStderr());
        ASSERT_TRUE(result) << result.error().text();
        const char* const expected[] = {
            "usb_ready worker_ms=\\d+ acquire_ms=\\d+$",
            "usb_staged stage_ms=\\d+ begin_ms=\\d+ chunks_ms=\\d+ chunks=3$",
            "usb_play_requested segment_wait_ms=\\d+$",
            "usb_play_ack ack_ms=\\d+$",
        };
        ASSERT_EQ(lines.size(), std::size(expected));
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_TRUE(std::regex_match(lines[i], std::regex(prefix + expected[i]))) << lines[i];
    }
    {
        ClockRig rig(false);
        VoiceTimingScope scope(VoiceTimingContext{Clock::now(), 77, 3});
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "auto", pattern_bytes(20))));
        const auto lines = lines_of(::testing::internal::GetCapturedStderr());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + "lan_submit before_submit_ms=\\d+$"))) << lines[0];
        EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + "lan_play_ack ack_ms=\\d+$"))) << lines[1];
    }
    {
        ClockRig rig;  // no context attached: silence
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(deliver_clip_to_clock(request_for(rig, "usb", pattern_bytes(20))));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

TEST(SpeechDelivery, TraceLineFormat) {
    const auto start = Clock::now();
    const VoiceTimingContext ctx{start, 5, 255};
    // Elapsed time is cut off, not rounded: 12999 microseconds give event_ms=12. The time is
    // passed in, so the line can be compared exactly.
    EXPECT_EQ(format_voice_timing_line(ctx, "lan_submit", "before_submit_ms=3", start + std::chrono::microseconds(12999)),
              "[Vantrel VoiceTiming] seq=5 part=255 event_ms=12 stage=lan_submit before_submit_ms=3\n");
    // Scopes nest and restore.
    EXPECT_FALSE(current_voice_timing());
    {
        VoiceTimingScope outer(ctx);
        {
            // An empty context hides the outer one until this scope ends.
            VoiceTimingScope inner(std::nullopt);
            EXPECT_FALSE(current_voice_timing());
        }
        ASSERT_TRUE(current_voice_timing());
        EXPECT_EQ(current_voice_timing()->seq, 5u);
    }
    EXPECT_FALSE(current_voice_timing());
}

// The header check depends on length: the 262145-byte clip is refused, the 40-byte one goes out as
// it stands. The last part checks the spacing of pieces by calculation, with nothing sent.
TEST(SpeechDelivery, LongClipsAreCheckedAndSpacedByPlayingTime) {
    ClockRig rig;
    // A container header on a long clip is refused before anything is sent.
    auto pelk = pattern_bytes(262145);
    pelk[0] = 'P', pelk[1] = 'E', pelk[2] = 'L', pelk[3] = 'K';
    auto refused = prepare_clock_adpcm_clips(Clock::now(), rig.ctx(), make_clock_route(rig.base(), "auto", ""), pelk);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "Expected raw IMA-ADPCM with a nonempty payload");
    EXPECT_TRUE(rig.mcp_actions().empty());

    // A short one is delivered unchanged, "PELK" or not.
    auto short_pelk = pattern_bytes(40);
    short_pelk[0] = 'P', short_pelk[1] = 'E', short_pelk[2] = 'L', short_pelk[3] = 'K';
    ASSERT_TRUE(prepare_clock_adpcm_clips(Clock::now(), rig.ctx(), make_clock_route(rig.base(), "usb", ""), short_pelk));
    ASSERT_EQ(rig.received("tts").size(), 1u);
    EXPECT_EQ(rig.received("tts")[0].bytes, testing::as_string(short_pelk));

    // 199 999 code bytes play for 24.999875 s; the next piece waits 450 ms more.
    const auto t0 = Clock::now();
    // The 4 header bytes take no playing time. 199999 code bytes hold 399998 samples, which at
    // 16000 a second last 24.999875 s; with the 450 ms the wait is 25.449875 s. The comparison is
    // exact, so rounding to milliseconds would fail.
    EXPECT_EQ(next_piece_not_before(t0, 199999 + 4) - t0,
              std::chrono::microseconds(24'999'875) + std::chrono::milliseconds(450));
}

}  // namespace
}  // namespace vantrel::transport
