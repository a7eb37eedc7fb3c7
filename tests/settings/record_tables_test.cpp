// Each record's member table, reader and writer agree.
#include <gtest/gtest.h>

#include "records_test_home.hpp"
#include "settings/character_store.hpp"
#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "settings/settings_store.hpp"
#include "support/record_table_checks.hpp"

namespace vantrel::settings {
namespace {

using ::vantrel::testing::expect_record_table_agrees;

// The strict text reader in front of a value reader.
template <class Read>
auto text_reader(Read read, util::StrictJsonOptions options = {}) {
    // The return type is the one `read` has for a JSON value, so a parse error and a reader error
    // reach the check in the same result type. The lambda holds its own copies of `read` and
    // `options` and can outlive this call.
    return [read, options](std::string_view text) -> decltype(read(util::Json())) {
        auto parsed = util::parse_json_strict(text, options);
        if (!parsed) return std::move(parsed).error();
        return read(*parsed);
    };
}

// Gives the table check a plain function for the record's own conversion to JSON. The ordered type
// keeps members in the order they were written, which a sorting JSON object would lose.
template <class Rec>
util::OrderedJson ordered(const Rec& r) {
    return util::OrderedJson(r);
}

TEST(RecordTables, DesktopSettings) {
    testing::ScopedHome home;
    // Passes the table together with the reader for a parsed value, the reader for text and the
    // writer, so a member that one of them treats differently shows up.
    expect_record_table_agrees(kDesktopSettingsMembers, desktop_settings_from_json, read_desktop_settings_json,
                               desktop_settings_to_json);
}

TEST(RecordTables, DeviceConfigAndItsSections) {
    testing::ScopedHome home;
    // The persona section needs the same map option as the whole configuration; the other sections
    // are parsed with the default options.
    const util::StrictJsonOptions maps{.map_members = kDeviceConfigMapMembers};
    expect_record_table_agrees(kDeviceConfigMembers, device_config_from_value, read_device_config_json,
                               ordered<DeviceConfigV1>);
    // Makes a writer for a section straight from its member table. The table is captured by
    // reference, so it must outlive the writer, as the constants passed below do.
    auto section = [](const auto& table) {
        return [&table](const auto& rec) { return util::write_members<util::OrderedJson>(rec, table); };
    };
    expect_record_table_agrees(kDeviceIdentityMembers, device_identity_from_value,
                               text_reader(device_identity_from_value), section(kDeviceIdentityMembers));
    expect_record_table_agrees(kDeviceSystemMembers, device_system_config_from_value,
                               text_reader(device_system_config_from_value), section(kDeviceSystemMembers));
    expect_record_table_agrees(kDeviceControlsMembers, device_controls_config_from_value,
                               text_reader(device_controls_config_from_value), section(kDeviceControlsMembers));
    expect_record_table_agrees(kDevicePersonaMembers, device_persona_config_from_value,
                               text_reader(device_persona_config_from_value, maps), section(kDevicePersonaMembers));
    expect_record_table_agrees(kDeviceAudioMembers, device_audio_config_from_value,
                               text_reader(device_audio_config_from_value), section(kDeviceAudioMembers));
}

TEST(RecordTables, CharacterStoreAndItsRecords) {
    testing::ScopedHome home;
    expect_record_table_agrees(kCharacterStoreMembers, character_store_from_value, read_character_store_json,
                               ordered<CharacterStore>);
    // The profile and the role are also checked on their own, with the strict text reader put in
    // front of their value readers.
    expect_record_table_agrees(kCharacterProfileMembers, character_profile_from_value,
                               text_reader(character_profile_from_value), ordered<CharacterProfile>);
    expect_record_table_agrees(kLocalCharacterRoleMembers, local_character_role_from_value,
                               text_reader(local_character_role_from_value), ordered<LocalCharacterRole>);
}

// Modes whose file may hold a text outside the set keep that text beside the
// enum: the code sees `other`, the file gets the text back.
TEST(RecordTables, OpenModesKeepTheirTextThroughARoundTrip) {
    testing::ScopedHome home;
    // "OpenAI" and "auto" are outside their sets and are read as `other`; "vantrel_cloud" is a
    // known mode and serves as the control.
    auto r = read_desktop_settings_json(R"({"ai_service":"OpenAI","asr_mode":"auto","tts_mode":"vantrel_cloud"})");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->ai_service, AiService::other);
    EXPECT_EQ(r->asr_mode, AsrMode::other);
    EXPECT_EQ(r->tts_mode, TtsMode::vantrel_cloud);
    // The text has to survive the sanitizing step as well as the writer, so both run here.
    const std::string written = write_settings_json(sanitize_desktop_settings(*r));
    EXPECT_NE(written.find(R"("ai_service":"OpenAI")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("asr_mode":"auto")"), std::string::npos) << written;
    EXPECT_NE(written.find(R"("tts_mode":"vantrel_cloud")"), std::string::npos) << written;
    DesktopSettings set = *r;
    // Assigning an enum value replaces the kept text. Otherwise a changed setting would still be
    // written as "OpenAI".
    set.ai_service = AiService::local;
    EXPECT_EQ(set.ai_service.text(), "local");
}

// The wire value of the clock configuration is the record's required
// members, sorted by name.
TEST(RecordTables, DeviceConfigWireValueLeavesTheDesktopsOwnMembersOut) {
    testing::ScopedHome home;
    DeviceConfigV1 c = default_device_config();
    // These six members get values so that one of them leaking into the wire value would appear as
    // an extra key.
    c.imported_chime = "AAAA";
    c.sync_via = "usb";
    c.synced_from_device = true;
    c.updated_at = "2024-01-01T00:00:00Z";
    c.signature_adpcm_bytes = 4;
    c.custom_voice_bytes = 5;
    std::vector<std::string> keys;
    const util::Json wire = device_config_to_wire_value(c);
    for (auto it = wire.begin(); it != wire.end(); ++it) keys.push_back(it.key());
    // Comparing the complete list catches a missing member, an extra one and a wrong order at
    // once.
    EXPECT_EQ(keys, (std::vector<std::string>{"audio", "controls", "device", "persona", "schema", "system"}));
}

}  // namespace
}  // namespace vantrel::settings
