// The clock's latest voice clip and local-talk recordings, pulled piece by
// piece against the clock simulator.
#include <numeric>

#include <gtest/gtest.h>

#include "sim/serial_sim.hpp"
#include "support/lan_rig.hpp"
#include "transport/ops/audio/local_talk_pull.hpp"
#include "support/usb_folder.hpp"
#include "transport/ops/audio/voice_pull.hpp"
#include "util/base64.hpp"

namespace vantrel::transport {
namespace {

using util::Json;

// Makes bytes that depend on their position, wrapping at 256: with seed 1 they run 1, 8, 15, and
// index 37 gives 260, stored as 4. A 480-byte piece starting at offset 480 begins with 33, so a
// repeated or misplaced piece breaks the comparison.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 7);
    return v;
}

// Puts one clock model behind both a serial and a LAN simulator, so a pull can be tried over
// either route and the requests it sent read back from the model's log.
struct PullRig {
    ::vantrel::testing::UsbFolder folder;
    testing::LanRig lan;
    // Built from lan.model, so it must stay declared after lan: members are initialised in
    // declaration order.
    sim::SerialClockSim serial{lan.model};
    // Without the link the serial simulator still exists, so a test can check that it received
    // nothing, but the folder offers no port.
    explicit PullRig(bool attach_usb = true) {
        if (attach_usb) folder.link("ttyACM0", serial.port_path());
    }
    template <class F>
    void model(F&& f) {
        // The lock is held while f runs, so f must not call model or requests, which take it too.
        std::lock_guard lock(lan.model->mutex);
        f(*lan.model);
    }
    // Returns copies made under the lock, so tests can inspect them without holding it. Matching
    // on the action leaves out other requests in the log.
    std::vector<Json> requests(const std::string& action) {
        std::vector<Json> out;
        model([&](sim::ClockModel& m) {
            for (const auto& r : m.mcp_log)
                if (r.value("action", "") == action) out.push_back(r);
        });
        return out;
    }
};

TEST(VoicePull, UsbClipInTwoPieces) {
    PullRig rig;
    // Two full pieces of 480 bytes, so the clip must be complete after offsets 0 and 480, with no
    // third request.
    const auto clip = pattern(960);
    rig.model([&](sim::ClockModel& m) { m.voice_clip = clip; });
    auto r = pull_latest_voice_clip(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->via, "usb");
    EXPECT_EQ(r->clip, clip);
    const auto sent = rig.requests("voice_pull");
    ASSERT_EQ(sent.size(), 2u);
    // Comparing the whole object also catches an extra or missing member, which checking single
    // fields would miss.
    EXPECT_EQ(sent[0], Json::parse(R"({"action":"voice_pull","max_bytes":480,"offset":0})"));
    EXPECT_EQ(sent[1]["offset"], 480);
}

TEST(VoicePull, AClockThatNeverEndsIsAskedExactly300Times) {
    PullRig rig;
    rig.model([&](sim::ClockModel& m) {
        m.voice_clip = pattern(960);
        m.pulls.voice_fault = sim::VoicePullFault::never_eof;
    });
    // Calling the USB pull directly keeps the LAN fallback out of the result.
    auto r = usb_voice_pull(rig.lan.ctx, "");
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Reaching the limit is a success, not an error: 300 pieces of 480 bytes give 144000 bytes,
    // although the model's clip has only 960.
    EXPECT_EQ(r->size(), 300u * 480u);
    EXPECT_EQ(rig.requests("voice_pull").size(), 300u);
}

TEST(VoicePull, RepliesThatEndThePull) {
    struct Case {
        sim::VoicePullFault fault;
        std::size_t requests;
        std::size_t bytes;
    };
    // A reply without the end flag or the total counts as the last one, so its 480 bytes are
    // returned as a success even though half the clip is left.
    const Case cases[] = {
        {sim::VoicePullFault::no_eof_member, 1, 480},
        {sim::VoicePullFault::no_total, 1, 480},
        // A piece that does not decode adds nothing and is asked for again.
        {sim::VoicePullFault::bad_base64_first, 3, 960},
    };
    for (const auto& k : cases) {
        PullRig rig;
        rig.model([&](sim::ClockModel& m) {
            m.voice_clip = pattern(960);
            m.pulls.voice_fault = k.fault;
        });
        auto r = usb_voice_pull(rig.lan.ctx, "");
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->size(), k.bytes);
        const auto sent = rig.requests("voice_pull");
        ASSERT_EQ(sent.size(), k.requests);
        // The offsets run 0, 0, 480: the undecodable piece does not advance the offset, so the
        // full 960 bytes still arrive after one extra request.
        if (k.requests == 3) {
            EXPECT_EQ(sent[1]["offset"], 0);
        }
    }
}

TEST(VoicePull, ShortUsbClipFallsBackToTheLanInAuto) {
    PullRig rig;
    // Three bytes arrive without trouble over USB but are too few to count as a clip, so the pull
    // reports it as empty.
    const auto clip = pattern(3);
    rig.model([&](sim::ClockModel& m) { m.voice_clip = clip; });
    auto usb = pull_latest_voice_clip(rig.lan.ctx, make_clock_route(rig.lan.base(), "usb", ""));
    ASSERT_FALSE(usb.ok());
    EXPECT_EQ(usb.error().text(), "empty_usb_voice_clip");
    // An explicit usb route stops at its error; the auto route further down is the one that goes
    // on to the LAN.
    EXPECT_EQ(rig.lan.http.requests().size(), 0u);

    // Over the LAN the first path's 43 bytes are too short; the second path on
    // the same address serves the WAV.
    rig.lan.http.set_handler("GET", "/api/v1/agent/voice/clip.wav", [](const sim::LanRequestRecord&, sim::ClockModel&) {
        return sim::LanReply{200, "audio/wav", std::string(43, 'R'), {}};
    });
    rig.lan.http.set_handler("GET", "/api/v1/voice/clip.wav", [](const sim::LanRequestRecord&, sim::ClockModel&) {
        // The body is not a real WAV file, so it is the length that lets it through: 43 bytes are
        // refused and 44 accepted. 44 is also the size of a plain PCM WAV header.
        return sim::LanReply{200, "audio/wav", std::string(44, 'W'), {}};
    });
    auto lan = pull_latest_voice_clip(rig.lan.ctx, make_clock_route(rig.lan.base(), "auto", ""));
    ASSERT_TRUE(lan.ok()) << lan.error().text();
    EXPECT_EQ(lan->via, "http");
    EXPECT_EQ(lan->clip, std::vector<std::uint8_t>(44, 'W'));
    // The short answer is not retried; the pull moves straight on to the second path.
    EXPECT_EQ(rig.lan.http.count("GET", "/api/v1/agent/voice/clip.wav"), 1u);
}

TEST(VoicePull, EveryLanPathFails) {
    PullRig rig(/*attach_usb=*/false);
    auto r = pull_latest_voice_clip(rig.lan.ctx, make_clock_route(rig.lan.base(), "http", ""));  // the model has no clip: 404s
    ASSERT_FALSE(r.ok());
    // One error names both paths, so it appears only after the second has failed too.
    EXPECT_EQ(r.error().text(), "HTTP /api/v1/agent/voice/clip.wav and /api/v1/voice/clip.wav failed");
    EXPECT_EQ(rig.serial.received_lines().size(), 0u);
}

TEST(LocalTalkPull, RecordingArrivesIn960960And80) {
    PullRig rig;
    // 2000 bytes split into 960, 960 and 80, so the last piece is shorter than the 960 asked for
    // and must still be accepted.
    const auto pcm = pattern(2000);
    rig.model([&](sim::ClockModel& m) { m.pulls.recordings[41] = pcm; });
    auto r = usb_local_talk_pull_worker(rig.lan.ctx, "", 41);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, pcm);
    const auto sent = rig.requests("local_talk_pull");
    ASSERT_EQ(sent.size(), 3u);
    // The request carries the recording's number as well as the offset, and the reply has to
    // repeat that number, as the wrong_seq case below shows.
    EXPECT_EQ(sent[0], Json::parse(R"({"action":"local_talk_pull","max_bytes":960,"offset":0,"seq":41})"));
    EXPECT_EQ(sent[1]["offset"], 960);
    EXPECT_EQ(sent[2]["offset"], 1920);
}

TEST(LocalTalkPull, EveryRefusalFromTheClock) {
    using F = sim::LocalTalkFault;
    struct Case {
        F fault;
        std::string error;
    };
    // Several faults share one text because the checks are grouped: number, total and offset
    // first, then piece length and end flag, then decoding. A new check needs to fit one of these
    // groups or bring its own message.
    const Case cases[] = {
        {F::refuse_with_error, "Local talk recording read failed: no_recording"},
        {F::refuse_silently, "Local talk recording read failed: no acknowledgement"},
        {F::missing_eof, "Invalid local talk recording reply: missing field `eof`"},
        {F::wrong_seq, "Local talk recording sequence, size or offset did not match"},
        {F::odd_total, "Local talk recording sequence, size or offset did not match"},
        {F::total_changes, "Local talk recording sequence, size or offset did not match"},
        {F::wrong_offset, "Local talk recording sequence, size or offset did not match"},
        {F::short_piece, "Local talk recording chunk length or end flag did not match"},
        {F::early_eof, "Local talk recording chunk length or end flag did not match"},
        {F::bad_base64, "Invalid local talk PCM Base64"},
        {F::size_mismatch, "Local talk PCM size did not match"},
    };
    // One rig serves every case, so the fault and the request counter are set again before each
    // pull.
    PullRig rig;
    rig.model([&](sim::ClockModel& m) { m.pulls.recordings[7] = pattern(2000); });
    for (const auto& k : cases) {
        rig.model([&](sim::ClockModel& m) {
            m.pulls.local_talk_fault = k.fault;
            m.pulls.local_talk_requests = 0;
        });
        auto r = usb_local_talk_pull_worker(rig.lan.ctx, "", 7);
        // The enum is printed as a number to show which row failed, since several rows expect the
        // same text.
        ASSERT_FALSE(r.ok()) << static_cast<int>(k.fault);
        EXPECT_EQ(r.error().text(), k.error) << static_cast<int>(k.fault);
    }
    // The offset in a reply is optional: absent or null is accepted and the full 2000 bytes
    // arrive, whereas a wrong number is refused above.
    for (F accepted : {F::no_offset, F::null_offset}) {
        rig.model([&](sim::ClockModel& m) { m.pulls.local_talk_fault = accepted; });
        auto r = usb_local_talk_pull_worker(rig.lan.ctx, "", 7);
        ASSERT_TRUE(r.ok()) << r.error().text();
        EXPECT_EQ(r->size(), 2000u);
    }
}

TEST(LocalTalkPull, ARepeatedMemberIsAnInvalidReplyNamingIt) {
    PullRig rig;
    rig.model([&](sim::ClockModel& m) { m.pulls.recordings[7] = pattern(2000); });
    // The payloads are raw text because a Json object cannot hold the same member twice. The first
    // one also says ok is false, yet the repeated member is reported, so it is detected before the
    // refusal is considered.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"ok":false,"error":"busy","error":"busy"})", "Invalid local talk recording reply: duplicate field `error`"},
        {R"({"ok":true,"seq":7,"seq":7,"total_bytes":2000,"data":"","eof":false})",
         "Invalid local talk recording reply: duplicate field `seq`"},
    };
    for (const auto& [payload, error] : cases) {
        sim::SerialSwitches sw;
        // The fixed payload takes the place of the simulator's own answer, so the recording stored
        // above is not what decides the result.
        sw.mcp_ack_payload = payload;
        rig.serial.set_switches(sw);
        auto r = usb_local_talk_pull_worker(rig.lan.ctx, "", 7);
        ASSERT_FALSE(r.ok()) << payload;
        EXPECT_EQ(r.error().text(), error);
    }
}

TEST(LocalTalkPull, ASlowClockRunsIntoTheDeadline) {
    PullRig rig;
    rig.model([&](sim::ClockModel& m) {
        // 384000 bytes in pieces of 960 take 400 requests. At 100 ms each that is about 40
        // seconds, far beyond the 800 ms allowed.
        m.pulls.recordings[3] = pattern(384000);
        m.pulls.local_talk_delay_ms = 100;
    });
    auto r = usb_local_talk_pull_worker(rig.lan.ctx, "", 3, std::chrono::milliseconds(800));
    ASSERT_FALSE(r.ok());
    // The last wait is cut short by the deadline, so it ends in the
    // exchange's time-out or in the transfer's own.
    const std::string text = r.error().text();
    // The rfind call with position 0 tests for a prefix, since the rest of that message is not
    // fixed here.
    EXPECT_TRUE(text == "USB local talk recording transfer timed out" || text.rfind("usb_action_timeout:", 0) == 0)
        << text;
    // Fewer than 400 requests shows that the pull stopped before the recording was complete.
    EXPECT_LT(rig.requests("local_talk_pull").size(), 400u);

    // With no time left nothing more is asked.
    rig.model([&](sim::ClockModel& m) { m.mcp_log.clear(); });
    // The deadline has to be tested before the first request is sent, or the log checked below
    // would hold one entry.
    r = usb_local_talk_pull_worker(rig.lan.ctx, "", 3, std::chrono::milliseconds(0));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "USB local talk recording transfer timed out");
    EXPECT_EQ(rig.requests("local_talk_pull").size(), 0u);
}

// The reply checks on their own, as the LAN turn uses them.
TEST(LocalTalkPullReply, Checks) {
    // Numbers as the wire reader gives them: unsigned.
    auto reply = [](std::uint64_t total, std::size_t piece, bool eof, Json offset = Json()) {
        // The explicit unsigned type matters for seq: a plain 5 would be stored as a signed
        // number, unlike what the reader delivers.
        Json r = {{"ok", true}, {"seq", std::uint64_t{5}}, {"total_bytes", total}, {"eof", eof},
                  {"data", util::base64_encode(std::vector<std::uint8_t>(piece, 9))}};
        // A null argument leaves the member out, so the cases without a fourth argument also cover
        // replies that carry no offset.
        if (!offset.is_null()) r["offset"] = offset;
        return r;
    };
    struct Case {
        Json reply;
        // Bytes already held before this reply, which is also the offset the reply must match.
        std::size_t received;
        std::string error;  // empty: accepted
    };
    const std::string mismatch = "Local talk recording sequence, size or offset did not match";
    const std::string cut = "Local talk recording chunk length or end flag did not match";
    // With a total of 2000 and nothing received, the piece must be 960 bytes and eof false, so 957
    // bytes or an early end is refused. With 960 received, offset 960 passes and offset 0 does
    // not. Totals of 0, 1 and 384001 are refused, while 2 and 384000 pass.
    const Case cases[] = {
        {reply(384000, 960, false), 0, ""},
        {reply(2, 2, true), 0, ""},
        {reply(0, 0, true), 0, mismatch},
        {reply(1, 1, true), 0, mismatch},
        {reply(384001, 960, false), 0, mismatch},
        {reply(2000, 960, true), 0, cut},
        {reply(2000, 957, false), 0, cut},
        {reply(2000, 960, false, std::uint64_t{0}), 960, mismatch},
        {reply(2000, 960, false, std::uint64_t{960}), 960, ""},
        {reply(1920, 960, false), 1920, mismatch},  // nothing left to receive
        {Json::parse(R"({"ok":true,"seq":"5","total_bytes":2,"data":"AAA=","eof":true})"), 0,
         "Invalid local talk recording reply: invalid type: string \"5\", expected u64 (field `seq`)"},
        {Json::array(), 0, "Local talk recording read failed: no acknowledgement"},
    };
    for (const auto& k : cases) {
        // The content is only filler; its length tells the check how far the transfer has come.
        std::vector<std::uint8_t> recording(k.received, 1);
        // Left empty so that each case is judged without an earlier total to agree with. A total
        // that changes between replies is covered by the total_changes fault above.
        std::optional<std::uint64_t> total;
        auto r = check_local_talk_pull_reply(recording, total, 5, k.reply);
        if (k.error.empty()) {
            EXPECT_TRUE(r.ok()) << k.reply.dump() << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r.ok()) << k.reply.dump();
            EXPECT_EQ(r.error().text(), k.error) << k.reply.dump();
        }
    }
}

}  // namespace
}  // namespace vantrel::transport
