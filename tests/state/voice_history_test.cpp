/*
 * Pins the voice history's JSON text, its reading rules, its forty-record limit and its file on
 * disk. The clip helper builds records that differ in seq, the path made from it and error, so
 * expected text can be written out in full. The text and reading tests touch no files, while the
 * tests that save or load make a TempHome before anything else. Adding goes through a cell and a
 * fake web view's event sink, and the resulting list is then compared in memory, on disk and in
 * the last event.
 */
#include "state/voice_history.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.hpp"
#include "platform/fake_web_view.hpp"
#include "support/files.hpp"

namespace vantrel::state {
namespace {

VoiceClipRecord clip(std::uint64_t seq, std::optional<std::string> error = std::nullopt) {
    VoiceClipRecord r;
    r.seq = seq;
    r.timestamp_iso = "2025-03-01T08:09:10";
    r.wav_path = "/h/.vantrel/recordings/clip_" + std::to_string(seq) + ".wav";
    r.sample_count = 16000;
    // Derived from the same count as sample_count: 16000 / 16 gives the 1000 ms written out in the
    // expected texts.
    r.duration_ms = voice_clip_duration_ms(16000);
    r.transcript = "你好 clock";
    r.asr_engine = "pocketsphinx";
    r.decision = "pending";
    r.delivered = false;
    r.error = std::move(error);
    return r;
}

using ::vantrel::testing::read_file;

TEST(VoiceHistory, FileFormIsPrettyWithNullErrorAndOneLineBreak) {
    // The raw string's last line break, before the closing delimiter, is part of the expected
    // text: the file ends in exactly one.
    const std::string expected = R"([
  {
    "seq": 7,
    "timestamp_iso": "2025-03-01T08:09:10",
    "wav_path": "/h/.vantrel/recordings/clip_7.wav",
    "sample_count": 16000,
    "duration_ms": 1000,
    "transcript": "你好 clock",
    "asr_engine": "pocketsphinx",
    "decision": "pending",
    "delivered": false,
    "error": null
  }
]
)";
    EXPECT_EQ(voice_history_file_text({clip(7)}), expected);
    EXPECT_EQ(voice_history_file_text({}), "[]\n");
    // The compact form keeps the same member order without white space, and a set error becomes a
    // string instead of null.
    EXPECT_EQ(voice_history_to_json({clip(3, "boom")}),
              R"([{"seq":3,"timestamp_iso":"2025-03-01T08:09:10","wav_path":"/h/.vantrel/recordings/clip_3.wav",)"
              R"("sample_count":16000,"duration_ms":1000,"transcript":"你好 clock","asr_engine":"pocketsphinx",)"
              R"("decision":"pending","delivered":false,"error":"boom"}])");
}

TEST(VoiceHistory, DurationIsSampleCountOverSixteen) {
    EXPECT_EQ(voice_clip_duration_ms(0), 0u);
    EXPECT_EQ(voice_clip_duration_ms(15), 0u);
    EXPECT_EQ(voice_clip_duration_ms(33), 2u);
    // Dividing directly keeps the largest count in range; multiplying by 1000 before dividing by
    // 16000 would overflow here.
    EXPECT_EQ(voice_clip_duration_ms(UINT64_MAX), UINT64_MAX / 16);
}

TEST(VoiceHistory, ReadingRules) {
    // Left without its closing brace so that each case can append a member or close the object
    // itself.
    const std::string record =
        R"({"seq":1,"timestamp_iso":"t","wav_path":"w","sample_count":2,"duration_ms":0,"transcript":"x",)"
        R"("asr_engine":"e","decision":"send","delivered":true)";
    struct Case {
        std::string name;
        std::string text;
        bool loads;
    };
    // Only error may be absent or null, and unknown members are ignored; a wrong type, a repeated
    // member or text after the array refuses the whole input.
    const Case cases[] = {
        {"error missing", "[" + record + "}]", true},
        {"error null", "[" + record + ",\"error\":null}]", true},
        {"other members", "[" + record + ",\"extra\":[1]}]", true},
        {"trailing white space", "[" + record + "}]\n \t", true},
        {"empty array", "[]", true},
        {"object instead of array", record + "}", false},
        {"array then text", "[" + record + "}] x", false},
        {"missing sample_count", R"([{"seq":1,"timestamp_iso":"t","wav_path":"w","duration_ms":0,"transcript":"x","asr_engine":"e","decision":"send","delivered":true}])", false},
        {"seq as string", R"([{"seq":"1","timestamp_iso":"t","wav_path":"w","sample_count":2,"duration_ms":0,"transcript":"x","asr_engine":"e","decision":"send","delivered":true}])", false},
        {"error as number", "[" + record + ",\"error\":5}]", false},
        {"duplicate member", "[" + record + ",\"seq\":2}]", false},
        {"not json", "[{", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_voice_history_json(c.text).ok(), c.loads) << c.name;
    auto loaded = read_voice_history_json("[" + record + ",\"error\":\"e1\"}]");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->at(0).error, std::optional<std::string>("e1"));
    EXPECT_TRUE(loaded->at(0).delivered);
}

TEST(VoiceHistory, AddingReplacesTheSameSeqKeepsFortyAndSaves) {
    testing::TempHome home;
    platform::FakeWebView app;
    VoiceHistoryCell cell;
    // One more than the limit: the newest clip goes to the front, so seq 41 leads and seq 1 drops
    // off the end.
    for (std::uint64_t seq = 1; seq <= 41; ++seq) add_voice_clip(app.event_sink(), cell, clip(seq));
    auto list = cell.snapshot();
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().seq, 41u);
    EXPECT_EQ(list.back().seq, 2u);

    // Seq 30 is still in the list, so adding it again moves it to the front and leaves the length
    // at 40.
    auto replaced = clip(30);
    replaced.transcript = "edited";
    add_voice_clip(app.event_sink(), cell, replaced);
    list = cell.snapshot();
    ASSERT_EQ(list.size(), 40u);
    EXPECT_EQ(list.front().transcript, "edited");
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const auto& r) { return r.seq == 30; }), 1);

    auto on_disk = load_voice_history();
    EXPECT_EQ(on_disk, list);
    struct stat st {};
    ASSERT_EQ(::stat(voice_history_path().c_str(), &st), 0);
    // The mask drops the file type bits; only the owner may read or write the saved history.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto events = app.events();
    // One event for each add: 41 from the loop and one for the replacement.
    ASSERT_EQ(events.size(), 42u);
    EXPECT_EQ(events.back().name, "tabberly://voice-history");
    // The payload is the whole list in compact form, not just the clip that was added.
    EXPECT_EQ(events.back().payload_json, voice_history_to_json(list));
}

TEST(VoiceHistory, LoadingLeavesABadFileAlone) {
    testing::TempHome home;
    // Nothing has been saved in this home yet, and ofstream does not create missing folders.
    std::filesystem::create_directories(home.data_dir());
    const std::string bad = R"({"seq":1})";
    std::ofstream(voice_history_path()) << bad;
    EXPECT_TRUE(load_voice_history().empty());
    // A refused file loads as an empty history but keeps its bytes, so loading never destroys what
    // it could not read.
    EXPECT_EQ(read_file(voice_history_path()), bad);
    std::filesystem::remove(voice_history_path());
    EXPECT_TRUE(load_voice_history().empty());
}

}  // namespace
}  // namespace vantrel::state
