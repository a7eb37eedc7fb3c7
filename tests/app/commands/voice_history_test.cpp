// The voice history command through the command table.
#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "state/voice_history.hpp"
#include "util/json.hpp"

namespace vantrel::app {
namespace {

using testing::AppFixture;

state::VoiceClipRecord clip(std::uint64_t seq, std::string transcript) {
    state::VoiceClipRecord r;
    r.seq = seq;
    r.timestamp_iso = "2025-03-01T08:09:1" + std::to_string(seq);
    r.wav_path = "/h/.vantrel/recordings/clip_" + std::to_string(seq) + ".wav";
    r.sample_count = 32000;
    r.duration_ms = state::voice_clip_duration_ms(32000);
    r.transcript = std::move(transcript);
    r.asr_engine = "pocketsphinx";
    r.decision = "pending";
    return r;
}

TEST(GetVoiceHistory, IsAnImmediateCommandWithoutArguments) {
    AppFixture f;
    const CommandSpec* spec = f.table->find("get_voice_history");
    ASSERT_NE(spec, nullptr);
    EXPECT_EQ(spec->kind, CommandKind::immediate);
    EXPECT_TRUE(spec->args.empty());
}

TEST(GetVoiceHistory, AnswersAnEmptyArrayForANewHome) {
    AppFixture f;
    auto r = f.call("get_voice_history");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, "[]");
}

TEST(GetVoiceHistory, AnswersTheLiveListNewestFirst) {
    AppFixture f;
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(1, "first"));
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(2, "第二"));
    auto r = f.call("get_voice_history", {{"ignored", true}});
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r,
              R"([{"seq":2,"timestamp_iso":"2025-03-01T08:09:12","wav_path":"/h/.vantrel/recordings/clip_2.wav",)"
              R"("sample_count":32000,"duration_ms":2000,"transcript":"第二","asr_engine":"pocketsphinx",)"
              R"("decision":"pending","delivered":false,"error":null},)"
              R"({"seq":1,"timestamp_iso":"2025-03-01T08:09:11","wav_path":"/h/.vantrel/recordings/clip_1.wav",)"
              R"("sample_count":32000,"duration_ms":2000,"transcript":"first","asr_engine":"pocketsphinx",)"
              R"("decision":"pending","delivered":false,"error":null}])");
    // The answer is a copy: a later change shows in the next answer only.
    state::add_voice_clip(f.view.event_sink(), f.state->voice_history, clip(3, "third"));
    auto again = f.call("get_voice_history");
    ASSERT_TRUE(again);
    EXPECT_EQ(util::Json::parse(*again).size(), 3u);
    EXPECT_EQ(util::Json::parse(*r).size(), 2u);
}

}  // namespace
}  // namespace vantrel::app
