// Chunked uploads against the simulated clock: sizes, the single shot and its
// fallback to the chunked form, chunk offsets, refusals, the LAN leg.
#include <gtest/gtest.h>

#include "support/delivery_rig.hpp"
#include "transport/link/clock_replies.hpp"
#include "transport/ops/uploads/uploads.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using nlohmann::json;
using testing::as_string;
using testing::ClockRig;
using testing::pattern_bytes;

// Lists where chunks of a given size are expected to start: 0, chunk, 2 * chunk and so on,
// strictly below size. Size 1000 with chunk 384 gives 0, 384, 768; size 512 with chunk 512 gives 0
// alone, so the list also describes a single shot. Size 0 gives an empty list, and chunk must not
// be 0 or the loop would not end.
std::vector<std::uint64_t> offsets_of(std::size_t size, std::size_t chunk) {
    std::vector<std::uint64_t> out;
    for (std::size_t o = 0; o < size; o += chunk) out.push_back(o);
    return out;
}

// Both ends of the allowed range are inclusive, so the cases sit on the limits and one byte
// outside them: 3 and 4, 16384 and 16385. The refusal text names the actual size and the range,
// and it is compared in full.
TEST(Uploads, SignatureSoundSizeBounds) {
    struct Case {
        std::size_t size;
        // The exact refusal text, or nullptr for a size that must be accepted.
        const char* error;
    };
    const Case cases[] = {
        {0, "Invalid signature ADPCM size: 0 B (allowed 4..=16384 B)"},
        {3, "Invalid signature ADPCM size: 3 B (allowed 4..=16384 B)"},
        {4, nullptr},
        {16384, nullptr},
        {16385, "Invalid signature ADPCM size: 16385 B (allowed 4..=16384 B)"},
    };
    // One rig serves all the cases, so its list of received sounds grows from case to case. The
    // count after the loop depends on this.
    ClockRig rig;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto bytes = pattern_bytes(c.size);
        auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), "usb", ""), bytes, true);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            // The rig is shared, so back() is the sound of the current case; earlier accepted
            // sounds stay in front of it.
            EXPECT_EQ(rig.received("sig_sound").back().bytes, as_string(bytes));
        }
    }
    // Refused sizes never reached the clock.
    EXPECT_EQ(rig.received("sig_sound").size(), 2u);

    // A custom voice may be twice as long as a signature sound: 32769 is one byte over its limit
    // of 32768. The same 4-byte minimum appears in its text.
    auto voice = upload_custom_voice(rig.ctx(), make_clock_route(rig.base(), "usb", ""), pattern_bytes(32769), "en", "");
    ASSERT_FALSE(voice);
    EXPECT_EQ(voice.error().text(), "Invalid custom voice ADPCM size: 32769 B (allowed 4..=32768 B)");
}

// 300 bytes fit in one 512-byte chunk, so a single request replaces begin, chunk and commit. The
// detail text names sig_sound_upload here, whereas the chunked form reports begin/chunk/commit, so
// the text shows which path was taken.
TEST(Uploads, SmallSignatureSoundGoesInOneRequest) {
    ClockRig rig;
    const auto bytes = pattern_bytes(300);
    // In "auto" mode with a USB clock present, the upload goes over USB, as the "usb" in via
    // confirms.
    auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), "auto", ""), bytes, false);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB sig_sound_upload OK (300 B)");
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"sig_sound_upload"}));
    const auto req = rig.mcp_requests()[0];
    // The whole request is compared, so an extra or absent member fails the test. Offset 0 and a
    // total equal to the data length say that this one piece is the full sound, and commit true
    // finishes it at once. The activate value is the caller's last argument.
    EXPECT_EQ(req, (json{{"action", "sig_sound_upload"}, {"offset", 0}, {"total_bytes", 300},
                         {"data", util::base64_encode(bytes)}, {"commit", true}, {"activate", false}}));
}

// Content that fits one 512-byte chunk goes as one request; one byte more
// takes the begin, two chunks and the commit. Both sound kinds.
TEST(Uploads, SingleShotUpToOneChunk) {
    struct Case {
        std::size_t size;
        bool voice;
        // The full action sequence in order, so an extra single-shot attempt before the chunks
        // would fail the case.
        std::vector<std::string> actions;
    };
    // At 513 bytes the second chunk carries just one byte. The same pair of sizes runs for both
    // kinds because each has its own action names.
    const Case cases[] = {
        {512, false, {"sig_sound_upload"}},
        {513, false, {"sig_sound_begin", "sig_sound_chunk", "sig_sound_chunk", "sig_sound_commit"}},
        {512, true, {"custom_voice_upload"}},
        {513, true, {"custom_voice_begin", "custom_voice_chunk", "custom_voice_chunk", "custom_voice_commit"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + (c.voice ? " voice" : " sound"));
        // A new rig for each case keeps mcp_actions() and received() to that case alone.
        ClockRig rig;
        const auto bytes = pattern_bytes(c.size);
        const auto route = make_clock_route(rig.base(), "usb", "");
        auto r = c.voice ? upload_custom_voice(rig.ctx(), route, bytes, "en", "done")
                         : upload_signature_sound(rig.ctx(), route, bytes, true);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(rig.mcp_actions(), c.actions);
        const auto got = rig.received(c.voice ? "custom_voice" : "sig_sound");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, as_string(bytes));
        // 512 bytes give the offsets {0}, 513 give {0, 512}. The single shot therefore has to be
        // recorded at offset 0 too.
        EXPECT_EQ(got[0].offsets, offsets_of(c.size, 512));
    }
}

// A single shot refused because the clock does not know the action is retried in chunks, and the
// caller sees only the success. The refusal can come as a JSON reply or as an error line, and both
// must lead to the same fallback.
TEST(Uploads, UnknownSingleShotFallsBackToChunks) {
    struct Case {
        const char* name;
        // Replies by action name that the simulated clock gives instead of its own.
        std::map<std::string, json> overrides;
        // True when the refusal comes through the model's refused_actions and refusal_text and not
        // as a JSON reply.
        bool refused_over_hil_err;
    };
    // The wording varies on purpose: "Unknown ACTION" in mixed case with a space, "unsupported",
    // and "unknown_action" with an underscore on the error line all count as an unknown action.
    const Case cases[] = {
        {"refusal naming an unknown action", {{"sig_sound_upload", {{"ok", false}, {"error", "Unknown ACTION"}}}}, false},
        {"refusal naming an unsupported one", {{"sig_sound_upload", {{"ok", false}, {"error", "unsupported"}}}}, false},
        {"clock error line", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig;
        rig.with_model([&](sim::ClockModel& m) {
            m.uploads.reply_overrides = c.overrides;
            if (c.refused_over_hil_err) {
                m.refused_actions = {"sig_sound_upload"};
                m.refusal_text = "unknown_action";
            }
        });
        const auto bytes = pattern_bytes(300);
        auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), "usb", ""), bytes, true);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->detail, "USB sig_sound_begin/chunk/commit OK (300 B)");
        // The chunked form starts again from the begin with the whole sound. At 300 bytes it needs
        // one chunk, so the content travels twice in all.
        EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"sig_sound_upload", "sig_sound_begin",
                                                               "sig_sound_chunk", "sig_sound_commit"}));
        // Exactly one sound is recorded: the refused single shot left none behind, and the
        // fallback did not deliver it twice.
        ASSERT_EQ(rig.received("sig_sound").size(), 1u);
        EXPECT_EQ(rig.received("sig_sound")[0].bytes, as_string(bytes));
    }
}

// A refusal that does not say the action is unknown must not start the chunked form. This reply
// has "ok": false and no error text, so the error is made from the action name: sig_sound_upload
// gives sig_sound_upload_failed.
TEST(Uploads, OtherSingleShotRefusalIsFinal) {
    ClockRig rig;
    rig.with_model([](sim::ClockModel& m) { m.uploads.reply_overrides = {{"sig_sound_upload", {{"ok", false}}}}; });
    auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), "usb", ""), pattern_bytes(10), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "sig_sound_upload_failed");
}

// 1025 is 512 + 512 + 1, so the last chunk holds a single byte. Above one chunk no single shot is
// tried: the first action is already the begin.
TEST(Uploads, SignatureSoundOf1025BytesGoesInThreeChunks) {
    ClockRig rig;
    const auto bytes = pattern_bytes(1025);
    auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), "auto", ""), bytes, true);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->detail, "USB sig_sound_begin/chunk/commit OK (1025 B)");
    EXPECT_EQ(r->data, (json{{"ok", true}}));
    EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"sig_sound_begin", "sig_sound_chunk", "sig_sound_chunk",
                                                           "sig_sound_chunk", "sig_sound_commit"}));
    const auto got = rig.received("sig_sound");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].offsets, (std::vector<std::uint64_t>{0, 512, 1024}));
    EXPECT_EQ(got[0].bytes, as_string(bytes));
    // The begin announces the total size before any data goes out.
    EXPECT_EQ(got[0].begin, (json{{"action", "sig_sound_begin"}, {"total_bytes", 1025}, {"sample_rate", 16000},
                                  {"activate", true}}));
    // The activate flag is sent in the begin and again in the commit.
    EXPECT_EQ(got[0].finish, (json{{"action", "sig_sound_commit"}, {"activate", true}}));
    // Request 0 is the begin, so index 3 is the third chunk. Its data is the Base64 of byte 1024
    // alone; the last chunk is not padded to 512.
    EXPECT_EQ(rig.mcp_requests()[3]["data"], util::base64_encode(std::span(bytes).subspan(1024)));
}

// The route's mode decides what follows a refused chunk. With "usb" the refusal is the result,
// while "auto" goes on to the LAN and can still succeed.
TEST(Uploads, RefusalsAndTheLanLeg) {
    struct Case {
        const char* name;
        const char* mode;
        // The reply to each sig_sound_chunk. Without an error text the result is the action name
        // plus "_failed"; with one, the clock's own text is passed on unchanged.
        json chunk_reply;
        const char* error;  // nullptr: LAN success
    };
    const Case cases[] = {
        {"chunk refused without text", "usb", {{"ok", false}}, "sig_sound_chunk_failed"},
        {"chunk refused with text", "usb", {{"ok", false}, {"error", "flash_full"}}, "flash_full"},
        {"auto posts after a refusal", "auto", {{"ok", false}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig;
        rig.with_model([&](sim::ClockModel& m) { m.uploads.reply_overrides = {{"sig_sound_chunk", c.chunk_reply}}; });
        // 2000 bytes are too many for a single shot, so the upload reaches the chunk step that the
        // model refuses.
        const auto bytes = pattern_bytes(2000);
        auto r = upload_signature_sound(rig.ctx(), make_clock_route(rig.base(), c.mode, ""), bytes, false);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
            // The first refused chunk ends the USB form: of the four chunks that 2000 bytes need,
            // one is sent, and no commit follows.
            EXPECT_EQ(rig.mcp_actions(), (std::vector<std::string>{"sig_sound_begin", "sig_sound_chunk"}));
            // In "usb" mode a refusal must not spill over to the LAN.
            EXPECT_EQ(rig.lan.http.requests().size(), 0u);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "http");
        EXPECT_EQ(r->detail, "HTTP signature-sound uploaded (2000 B)");
        const auto reqs = rig.lan.http.requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].path, "/api/v1/device/signature-sound");
        // The LAN post carries the whole sound as raw bytes in one body, not Base64 and not just
        // the part that USB had left to send.
        EXPECT_EQ(reqs[0].body, as_string(bytes));
        std::vector<std::string> names;
        // Only the X- headers are collected, so other headers of the HTTP request do not affect
        // the comparison. Their order does count.
        for (const auto& [name, value] : reqs[0].headers)
            if (name.starts_with("X-")) names.push_back(name + "=" + value);
        EXPECT_EQ(names, (std::vector<std::string>{"X-Activate=false", "X-Audio-Codec=ima-adpcm"}));
    }
}

// The language tag is cut to its base and the text is trimmed before sending: "ja-JP" becomes "ja"
// and "  Good night  " becomes "Good night". At 600 bytes the voice takes two chunks, at offsets 0
// and 512.
TEST(Uploads, CustomVoiceCarriesLanguageAndText) {
    ClockRig rig;
    const auto bytes = pattern_bytes(600);
    auto r = upload_custom_voice(rig.ctx(), make_clock_route(rig.base(), "usb", ""), bytes, "ja-JP", "  Good night  ");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->detail, "USB custom_voice_begin/chunk/commit (ja) OK (600 B)");
    const auto got = rig.received("custom_voice");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, as_string(bytes));
    EXPECT_EQ(got[0].offsets, (std::vector<std::uint64_t>{0, 512}));
    // Language and text go in the begin and are repeated in the commit. Unlike the signature
    // sound's messages, these have no activate member.
    EXPECT_EQ(got[0].begin, (json{{"action", "custom_voice_begin"}, {"voice_lang", "ja"}, {"poetic_text", "Good night"},
                                  {"total_bytes", 600}, {"sample_rate", 16000}}));
    EXPECT_EQ(got[0].finish,
              (json{{"action", "custom_voice_commit"}, {"voice_lang", "ja"}, {"poetic_text", "Good night"}}));

    // The single shot carries no text.
    ClockRig small;
    // 8 bytes go as a single shot. The upload still succeeds with "Bonsoir" given, but only the
    // language reaches the clock.
    ASSERT_TRUE(upload_custom_voice(small.ctx(), make_clock_route(small.base(), "usb", ""), pattern_bytes(8), "fr", "Bonsoir"));
    EXPECT_FALSE(small.mcp_requests()[0].contains("poetic_text"));
    EXPECT_EQ(small.mcp_requests()[0]["voice_lang"], "fr");
}

// Over the LAN the text travels in a Base64 header, and in a plain header as well when it is
// non-empty ASCII. The language is normalised on the way: "zh_tw" is sent as "zh-TW", so unlike
// "ja-JP" over USB it keeps its region.
TEST(Uploads, CustomVoiceLanHeaders) {
    struct Case {
        const char* text;
        bool plain_header;
    };
    // The last text is "café" spelled out as UTF-8 bytes. Like the Chinese text it is outside
    // ASCII, so it gets no plain header; the empty text gets none either.
    const Case cases[] = {{"Bonne nuit", true}, {"晚安", false}, {"", false}, {"caf\xc3\xa9", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The false argument builds the rig without a USB clock.
        ClockRig rig(false);
        auto r = upload_custom_voice(rig.ctx(), make_clock_route(rig.base(), "http", ""), pattern_bytes(64), "zh_tw", c.text);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->detail, "HTTP custom-voice (zh-TW) uploaded (64 B)");
        const auto req = rig.lan.http.requests().at(0);
        std::vector<std::string> names;
        for (const auto& [name, value] : req.headers)
            if (name.starts_with("X-")) names.push_back(name);
        // The Base64 header is expected in each case, even for the empty text, where its value is
        // the encoding of nothing. The plain header comes last when it is present.
        std::vector<std::string> expected{"X-Voice-Lang", "X-Audio-Codec", "X-Poetic-Text-B64"};
        if (c.plain_header) expected.push_back("X-Poetic-Text");
        EXPECT_EQ(names, expected);
        EXPECT_EQ(req.header("X-Voice-Lang"), "zh-TW");
        EXPECT_EQ(req.header("X-Poetic-Text-B64"), util::base64_encode(std::string_view(c.text)));
    }
}

// A sound the clock takes over the LAN but turns down in its reply is
// refused, as a refusal of a USB step is.
TEST(Uploads, ASoundTheLanReplyTurnsDownIsRefused) {
    // Both upload paths are run because each sound kind has its own function and endpoint.
    for (const char* path : {"/api/v1/device/signature-sound", "/api/v1/device/custom-voice"}) {
        SCOPED_TRACE(path);
        ClockRig rig(false);
        // The status is 200 on purpose: the HTTP exchange succeeds and only the JSON body says no,
        // so success must not be judged by the status alone.
        rig.lan.http.set_fault("POST", path, {.status = 200, .body = R"({"ok":false,"error":"flash_full"})"});
        const auto route = make_clock_route(rig.base(), "http", "");
        auto r = std::string_view(path).ends_with("signature-sound")
                     ? upload_signature_sound(rig.ctx(), route, pattern_bytes(64), false)
                     : upload_custom_voice(rig.ctx(), route, pattern_bytes(64), "en", "");
        ASSERT_FALSE(r);
        // The clock's error text comes through unchanged, as it does for a refused USB chunk.
        EXPECT_EQ(r.error().text(), "flash_full");
    }
}

// An avatar goes in smaller chunks than a sound: 1000 bytes split into 384 + 384 + 232, at offsets
// 0, 384 and 768.
TEST(Uploads, AvatarInChunksOf384) {
    ClockRig rig;
    const auto rle = pattern_bytes(1000);
    auto r = usb_avatar_upload(rig.ctx(), "", rle, "Pip");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB 自定义卡通形象已同步 (88×88, 1000 B RLE)");
    const auto got = rig.received("avatar");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, as_string(rle));
    EXPECT_EQ(got[0].offsets, offsets_of(1000, 384));
    // The caller passes no size; the begin states a fixed 88 x 88. The count in rle_bytes is the
    // length of the encoded data, not the number of pixels.
    EXPECT_EQ(got[0].begin, (json{{"action", "avatar_begin"}, {"width", 88}, {"height", 88}, {"rle_bytes", 1000}}));
    // The name is sent only with the commit.
    EXPECT_EQ(got[0].finish, (json{{"action", "avatar_commit"}, {"avatar_name", "Pip"}}));
}

// The begin's reply is not examined: a clock that says no to the begin and
// takes the avatar all the same gets the chunks and the commit.
TEST(Uploads, AvatarGoesOnAfterABeginAnsweredNo) {
    ClockRig rig;
    // The model carries out the begin and only then answers no. The avatar recorded at the end
    // depends on that, since its chunks need an upload that was really begun.
    rig.with_model([](sim::ClockModel& m) { m.uploads.replies_after_acting = {{"avatar_begin", {{"ok", false}}}}; });
    const auto rle = pattern_bytes(900);
    auto r = usb_avatar_upload(rig.ctx(), "", rle, "Pip");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->detail, "USB 自定义卡通形象已同步 (88×88, 900 B RLE)");
    // 900 bytes make three chunks: 384 + 384 + 132.
    EXPECT_EQ(rig.mcp_actions(),
              (std::vector<std::string>{"avatar_begin", "avatar_chunk", "avatar_chunk", "avatar_chunk", "avatar_commit"}));
    const auto got = rig.received("avatar");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, as_string(rle));
}

// After the begin, a picture's replies are not examined: a chunk or commit
// answered "ok": false goes on to the end; only a step that gets no reply
// ends the upload there.
TEST(Uploads, PictureRepliesAreNotExaminedAndOnlyASilentStepEndsTheUpload) {
    struct Case {
        const char* action;
        bool silent;  // else answered {"ok": false}
        // Chooses the note card upload; otherwise the avatar upload runs.
        bool card;
    };
    // Two picture kinds, two steps each, and each step once refused and once silent.
    const Case cases[] = {
        {"avatar_chunk", false, false}, {"avatar_commit", false, false}, {"card_chunk", false, true},
        {"card_commit", false, true},   {"avatar_chunk", true, false},   {"avatar_commit", true, false},
        {"card_chunk", true, true},     {"card_commit", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + (c.silent ? " silent" : " refused"));
        ClockRig rig;
        rig.with_model([&](sim::ClockModel& m) {
            // Exactly one step misbehaves in each case; the other steps are answered normally.
            if (c.silent) m.uploads.silent_actions = {c.action};
            else m.uploads.reply_overrides = {{c.action, json{{"ok", false}, {"error", "no_space"}}}};
        });
        const auto rle = pattern_bytes(900);
        auto r = c.card ? usb_rich_card_push(rig.ctx(), "", rle, 120, 60, 7, "")
                        : usb_avatar_upload(rig.ctx(), "", rle, "Pip");
        const std::string prefix = c.card ? "card" : "avatar";
        if (c.silent) {
            ASSERT_FALSE(r);
            // Nothing follows the step that got no reply.
            EXPECT_EQ(rig.mcp_actions().back(), c.action);
            continue;
        }
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->via, "usb");
        // The chunk sizes of the two uploads: 900 bytes make two card chunks (600 + 300) but three
        // avatar chunks.
        const std::size_t chunk = c.card ? 600 : 384;
        std::vector<std::string> expected{prefix + "_begin"};
        // Builds the full expected sequence, so a refused chunk that was resent or that cut the
        // upload short would show as a different list.
        for (std::size_t off = 0; off < rle.size(); off += chunk) expected.push_back(prefix + "_chunk");
        expected.push_back(prefix + "_commit");
        EXPECT_EQ(rig.mcp_actions(), expected);
    }
}

// 1300 bytes split into 600 + 600 + 100. The title "Standup" appears in neither the begin nor the
// commit; it matters only when the begin fails and a notify is sent instead.
TEST(Uploads, NoteCardInChunksOf600) {
    ClockRig rig;
    const auto rle = pattern_bytes(1300);
    auto r = usb_rich_card_push(rig.ctx(), "", rle, 240, 120, 42, "Standup");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->detail, "USB 富卡片已分片上屏 (1300 B RLE)");
    const auto got = rig.received("card");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].bytes, as_string(rle));
    EXPECT_EQ(got[0].offsets, (std::vector<std::uint64_t>{0, 600, 1200}));
    // The session is always "default" here, since the caller passes none. The sequence number 42
    // is the caller's and comes back in the commit.
    EXPECT_EQ(got[0].begin, (json{{"action", "card_begin"}, {"session_id", "default"}, {"content_seq", 42},
                                  {"width", 240}, {"height", 120}, {"rle_bytes", 1300}}));
    EXPECT_EQ(got[0].finish, (json{{"action", "card_commit"}, {"content_seq", 42}}));
}

// Unlike the avatar, a note card does depend on its begin. If that fails, by silence or refusal,
// the title is sent as a plain notification, and with no title there is nothing to send.
TEST(Uploads, NoteCardBeginFailureFallsBackToNotify) {
    struct Case {
        const char* name;
        const char* title;
        bool begin_silent;      // else refused
        bool notify_refused;
        const char* error;      // nullptr: fallback success
    };
    // When the notify is refused as well, the error still names card_begin, the step that failed
    // first.
    const Case cases[] = {
        {"time-out with a title", "Standup at 10", true, false, nullptr},
        {"refusal with a title", "Standup at 10", false, false, nullptr},
        {"time-out without a title", "", true, false, "USB card_begin failed"},
        {"notify refused too", "Standup at 10", false, true, "USB card_begin failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig;
        rig.with_model([&](sim::ClockModel& m) {
            if (c.begin_silent) m.uploads.silent_actions = {"card_begin"};
            else m.uploads.reply_overrides["card_begin"] = json{{"ok", false}, {"error", "unknown_action"}};
            if (c.notify_refused) m.uploads.reply_overrides["notify"] = json{{"ok", false}};
        });
        auto r = usb_rich_card_push(rig.ctx(), "", pattern_bytes(700), 100, 50, 3, c.title);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), c.error);
        } else {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->via, "usb-v1-fallback");
            EXPECT_EQ(r->detail, "USB 已回退 B64_MCP notify 推送摘要");
            // The fallback is the last request and carries the title alone, with nothing of the
            // picture.
            EXPECT_EQ(rig.mcp_requests().back(), (json{{"action", "notify"}, {"message", c.title}}));
        }
        // Holds for each case, whether the fallback worked or not: no card was recorded and no
        // chunk was sent after the failed begin.
        EXPECT_TRUE(rig.received("card").empty());
        const auto actions = rig.mcp_actions();
        EXPECT_EQ(std::count(actions.begin(), actions.end(), "card_chunk"), 0);
    }
}

// A title is given, yet the result is the error from opening the port and not "USB card_begin
// failed": without a clock a notify could not be delivered either.
TEST(Uploads, NoteCardWithoutAClockFailsWithTheOpenError) {
    ClockRig rig(/*with_usb=*/false);
    auto r = usb_rich_card_push(rig.ctx(), "", pattern_bytes(700), 100, 50, 3, "Standup at 10");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "no_active_usb_hil_device");
}

// The test looks for certain words inside the "error" string, in either letter case: "route
// not_found" counts although other text precedes the word. "ok" need not be present.
TEST(Uploads, UnsupportedActionReplies) {
    // The last three replies show what does not match: an error that is a number, even 404, an
    // array, and a bare string, although the last two contain "unknown".
    const std::pair<json, bool> cases[] = {
        {{{"ok", false}, {"error", "Unknown action"}}, true},
        {{{"error", "UNSUPPORTED"}}, true},
        {{{"error", "route not_found"}}, true},
        {{{"error", "NOT_FOUND"}}, true},
        {{{"error", "busy"}}, false},
        {{{"error", 404}}, false},
        {json::array({"unknown"}), false},
        {"unknown", false},
    };
    for (const auto& [reply, expected] : cases) EXPECT_EQ(reply_is_unsupported_action(reply), expected) << reply.dump();
}

}  // namespace
}  // namespace vantrel::transport
