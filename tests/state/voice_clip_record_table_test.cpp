// The voice history record's member table, reader and writer agree.
#include <gtest/gtest.h>

#include "state/voice_history.hpp"
#include "support/record_table_checks.hpp"

namespace vantrel::state {
namespace {

Result<VoiceClipRecord> read_value(const util::Json& v) {
    return util::read_record_value(VoiceClipRecord{}, v, kVoiceClipRecordMembers);
}

TEST(RecordTables, VoiceClipRecord) {
    ::vantrel::testing::expect_record_table_agrees(
        kVoiceClipRecordMembers, read_value,
        [](std::string_view text) -> Result<VoiceClipRecord> {
            VANTREL_TRY(util::Json v, util::parse_json_strict(text));
            return read_value(v);
        },
        voice_clip_record_to_json);
    // A history file whose record lacks a member is refused whole.
    auto r = read_voice_history_json(R"([{"seq":1}])");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find("missing field `timestamp_iso`"), std::string::npos) << r.error().text();
}

}  // namespace
}  // namespace vantrel::state
