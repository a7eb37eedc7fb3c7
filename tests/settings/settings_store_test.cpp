/*
 * Checks how the desktop settings record is read, cleaned, saved and shared, using real files in a
 * temporary home. Text passes through a strict reader and then the sanitiser, and a SettingsCell
 * holds the live record; a change goes to the file and to the cell. Loading is forgiving, since a
 * damaged file gives defaults, while saving refuses what could not be loaded back. The expected
 * file text and error texts are spelled out here, so a changed member name, member order or
 * message has to be changed here too.
 */
#include "settings/settings_store.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "settings/companion_script.hpp"
#include "settings/defaults.hpp"
#include "settings/language.hpp"
#include "settings/temp_home.hpp"
#include "util/fs.hpp"
#include "support/event_log.hpp"
#include "support/fifo.hpp"
#include "support/files.hpp"

namespace vantrel::settings {
namespace {

namespace fs = std::filesystem;

using ::vantrel::testing::read_file;

using ::vantrel::testing::write_file;

// Finds the copies a save keeps of a damaged file. The match is on the start of the name, so tests
// need not know how it ends. The iterator throws if the folder is missing, so call this once the
// data folder exists.
std::vector<fs::path> corrupt_copies(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind("desktop_config.json.corrupt-", 0) == 0) out.push_back(e.path());
    return out;
}

// Dumping through Json adds the quotes and escapes, so a path holding a quote or a backslash still
// gives the right expected line.
std::string quoted(const std::string& s) { return util::Json(s).dump(); }

// The file form of the defaults, written out member by member.
std::string golden_default_file() {
    // The language, the speech locale, the script path and use_npx depend on the machine, so they
    // come from lookups at run time. The other members are fixed text or constants.
    const DesktopSettings d = default_desktop_settings();
    const std::string lang(detect_system_language());
    // The layout counts as well as the values: two spaces of indent, one member per line, a fixed
    // member order and no newline after the last brace.
    return "{\n"
           "  \"ai_service\": \"vantrel\",\n"
           "  \"clock_url\": \"" + std::string(kDefaultClockUrl) + "\",\n"
           "  \"transport_mode\": \"auto\",\n"
           "  \"preferred_usb_port\": \"\",\n"
           "  \"language\": \"" + lang + "\",\n"
           "  \"auto_chime_on_stop\": true,\n"
           "  \"auto_tts_on_stop\": false,\n"
           "  \"auto_rich_card_on_reply\": true,\n"
           "  \"auto_inject_terminal\": true,\n"
           "  \"paste_to_frontmost_cursor\": false,\n"
           "  \"terminal_target\": \"auto\",\n"
           "  \"asr_mode\": \"macos\",\n"
           "  \"asr_locale\": \"" + speech_locale_for_language(lang) + "\",\n"
           "  \"whisper_fallback_on_unauth\": true,\n"
           "  \"whisper_base_url\": \"https://api.openai.com/v1\",\n"
           "  \"whisper_api_key\": \"\",\n"
           "  \"whisper_model\": \"whisper-1\",\n"
           "  \"tts_mode\": \"macos\",\n"
           "  \"tts_voice\": \"auto\",\n"
           "  \"tts_rate\": 185,\n"
           "  \"openai_tts_base_url\": \"https://api.openai.com/v1\",\n"
           "  \"openai_tts_api_key\": \"\",\n"
           "  \"openai_tts_model\": \"tts-1\",\n"
           "  \"openai_tts_voice\": \"alloy\",\n"
           "  \"cli_bin_path\": " + quoted(d.cli_bin_path) + ",\n"
           "  \"use_npx\": " + (d.cli_bin_path.empty() ? "true" : "false") + ",\n"
           "  \"cloud_base_url\": \"" + std::string(kDefaultCloudBaseUrl) + "\",\n"
           "  \"cloud_api_token\": \"\",\n"
           "  \"cloud_user_email\": \"\",\n"
           "  \"cloud_user_name\": \"\",\n"
           "  \"cloud_credits_balance\": 0,\n"
           "  \"cloud_tts_voice\": \"auto\",\n"
           "  \"cloud_fallback_to_local\": true,\n"
           "  \"dismissed_cloud_voice_nudge\": false,\n"
           "  \"cloud_onboarding_prompted\": false,\n"
           "  \"realtime_voice_enabled\": true,\n"
           "  \"cloud_tts_provider\": \"auto\",\n"
           "  \"cloud_asr_provider\": \"auto\",\n"
           "  \"ollama_base_url\": \"http://127.0.0.1:11434\",\n"
           "  \"ollama_model\": \"qwen2.5:7b\",\n"
           "  \"realtime_transport_mode\": \"auto\",\n"
           "  \"lan_realtime_port\": 18790,\n"
           "  \"local_brain_target\": \"openclaw\",\n"
           "  \"openclaw_base_url\": \"http://127.0.0.1:18789\",\n"
           "  \"openclaw_api_token\": \"\",\n"
           "  \"openclaw_agent_id\": \"main\",\n"
           "  \"active_device_sku\": \"orb-4\",\n"
           "  \"active_cloud_device_id\": \"\",\n"
           "  \"voice_duplex_mode\": \"half_duplex\",\n"
           "  \"auto_summarize_preliminary\": true,\n"
           "  \"auto_speak_confirm_summary\": true\n"
           "}";
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty home
// and leaves nothing for the next.
class SettingsStore : public ::testing::Test {
protected:
    testing::TempHome home_;
    // This only names the folder and does not create it. WriteCreatesMissingDataDirectory relies
    // on its being absent at the start.
    fs::path data_dir() const { return home_.path() / ".vantrel"; }
    fs::path file() const { return data_dir() / "desktop_config.json"; }
};

// The order matters: the load runs while no file exists, the check that it wrote nothing follows,
// and only then is the file saved and compared.
TEST_F(SettingsStore, FirstStartCreatesTheDefaultFileByteForByte) {
    EXPECT_EQ(settings_file_path(), file());
    ASSERT_FALSE(fs::exists(file()));
    DesktopSettings loaded = load_desktop_settings();
    EXPECT_EQ(loaded, sanitize_desktop_settings(default_desktop_settings()));
    EXPECT_EQ(loaded.ai_service.text(), "vantrel");  // no file: no migration
    EXPECT_FALSE(fs::exists(file()));         // the loader alone writes nothing

    ASSERT_TRUE(write_settings_file(loaded));
    EXPECT_EQ(read_file(file()), golden_default_file());

    struct stat st{};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. The file stores API keys and
    // tokens, so it must be readable by its owner alone, and so must the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // This load finds a file. Since ai_service is now written in it, the migration does not run
    // and the record comes back equal.
    EXPECT_EQ(load_desktop_settings(), loaded);
    EXPECT_TRUE(corrupt_copies(data_dir()).empty());
}

TEST_F(SettingsStore, DefaultsFollowOnlyTheLanguageAndTheCompanionScript) {
    // The machine's own answers give the machine's defaults.
    EXPECT_EQ(default_desktop_settings(),
              default_desktop_settings_for(detect_system_language(), find_companion_cli_script()));

    struct Case {
        std::string_view language;
        std::optional<std::string> cli;
        std::string_view asr_locale;
        std::string_view cli_bin_path;
        bool use_npx;
    };
    // No script and an empty script path mean the same: cli_bin_path is empty and use_npx is true.
    // With "/opt/companion/cli.js" the path is kept and use_npx turns false.
    const Case cases[] = {
        {"en", std::nullopt, "en-US", "", true},
        {"zh-CN", std::nullopt, "zh-CN", "", true},
        {"zh-TW", "/opt/companion/cli.js", "zh-TW", "/opt/companion/cli.js", false},
        {"en", "", "en-US", "", true},
    };
    const DesktopSettings base = default_desktop_settings_for("en", std::nullopt);
    for (const auto& c : cases) {
        DesktopSettings s = default_desktop_settings_for(c.language, c.cli);
        EXPECT_EQ(s.language, c.language);
        EXPECT_EQ(s.asr_locale, c.asr_locale) << c.language;
        EXPECT_EQ(s.cli_bin_path, c.cli_bin_path);
        EXPECT_EQ(s.use_npx, c.use_npx) << c.cli_bin_path;
        // Nothing else moves.
        s.language = base.language;
        s.asr_locale = base.asr_locale;
        s.cli_bin_path = base.cli_bin_path;
        s.use_npx = base.use_npx;
        // Once the four dependent members are put back, comparing whole records catches a change
        // in one of the others, including a member added later.
        EXPECT_EQ(s, base) << c.language;
    }
}

TEST_F(SettingsStore, CompactFormHasNoWhitespaceAndKeepsOrder) {
    DesktopSettings s = default_desktop_settings();
    s.cloud_credits_balance = -12;
    // The name mixes a non-ASCII letter with quotes: the letter must be written as it is, the
    // quotes escaped.
    s.cloud_user_name = "Zoë \"Z\"";
    const std::string json = write_settings_json(s);
    EXPECT_EQ(json.rfind("{\"ai_service\":\"vantrel\",\"clock_url\":", 0), 0u) << json;
    EXPECT_NE(json.find("\"cloud_user_name\":\"Zoë \\\"Z\\\"\",\"cloud_credits_balance\":-12,"), std::string::npos);
    // Comparing the very end of the text would also catch a newline or another member after the
    // last one.
    const std::string tail = "\"auto_speak_confirm_summary\":true}";
    EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
    EXPECT_EQ(json.find('\n'), std::string::npos);
}

TEST_F(SettingsStore, RoundTripThroughTheFileKeepsEveryMember) {
    // The loader sanitises what it reads, so the record has to be sanitised first; otherwise a
    // cleaned member would come back different.
    DesktopSettings s = sanitize_desktop_settings(default_desktop_settings());
    s.ai_service = settings::AiService::openai;
    s.preferred_usb_port = "/dev/ttyACM1";
    // This is the largest 32-bit unsigned value. The balance and the port below are also set to a
    // limit of their types, so a narrower type on the way would show.
    s.tts_rate = 4294967295u;
    s.cloud_credits_balance = INT64_MIN;
    s.lan_realtime_port = 65535;
    s.auto_tts_on_stop = true;
    // The sanitiser leaves this member alone, so its spaces have to survive. The newline and tab
    // in the user name below must be escaped on writing and restored on reading.
    s.whisper_api_key = " k ";
    s.cloud_user_name = "名字\n\t";
    ASSERT_TRUE(write_settings_file(s));
    EXPECT_EQ(load_desktop_settings(), s);
}

// In both file members nullopt means that the file does not exist, which is not the same as a file
// with empty text.
struct MigrationCase {
    const char* name;
    std::optional<std::string> settings_file;
    std::optional<std::string> characters_file;
    std::string expected_ai_service;
};

// When the settings are valid JSON without an ai_service member, the loader consults
// characters.json. It either sets local or leaves the value as read: with "duck" the default
// "vantrel" stays, with a blank companion or a trimmed "ollama" partner it becomes local. An array
// has no member names, so it migrates too, and its "openai" turns to local unless another
// companion is active.
TEST_F(SettingsStore, AiServiceMigration) {
    // Failed reads differ by what could still be parsed. {"tts_rate":"fast"} gives defaults but is
    // valid JSON without ai_service, so it migrates to local. {"ai_service":5} has the member, so
    // the default stays, and text that is not JSON does not migrate.
    const MigrationCase cases[] = {
        {"empty object, default store", "{}", std::nullopt, "local"},
        {"empty object, other companion", "{}", R"({"active_avatar_id":"duck"})", "vantrel"},
        {"empty object, ollama partner", "{}", R"({"active_avatar_id":"duck","partner_backend":" ollama "})", "local"},
        {"partner spelled otherwise", "{}", R"({"active_avatar_id":"duck","partner_backend":"Ollama"})", "vantrel"},
        {"blank companion means nova", "{}", R"({"active_avatar_id":"  "})", "local"},
        {"unreadable store gives its defaults", "{}", R"({"active_avatar_id":5})", "local"},
        {"member present: no migration", R"({"ai_service":"openai"})", std::nullopt, "openai"},
        {"member present with wrong type", R"({"ai_service":5})", std::nullopt, "vantrel"},
        {"array form migrates", R"(["openai","http://10.0.0.2","usb"])", std::nullopt, "local"},
        {"array form, other companion", R"(["openai"])", R"({"active_avatar_id":"fox"})", "openai"},
        {"wrong member type, valid JSON", R"({"tts_rate":"fast"})", std::nullopt, "local"},
        {"not JSON at all", "not json", std::nullopt, "vantrel"},
        {"no file", std::nullopt, std::nullopt, "vantrel"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // The folder is cleared for each row, because a characters.json left by the row before
        // would steer the next result.
        fs::remove_all(data_dir(), ec);
        fs::create_directories(data_dir());
        if (c.settings_file) write_file(file(), *c.settings_file);
        if (c.characters_file) write_file(data_dir() / "characters.json", *c.characters_file);
        EXPECT_EQ(load_desktop_settings().ai_service.text(), c.expected_ai_service) << c.name;
    }
}

// Array items fill the members in file order: ai_service, clock_url, transport_mode. Members past
// the end of the array keep their defaults, such as 185 for tts_rate. The "fox" companion is there
// so that the migration does not turn "openai" into local.
TEST_F(SettingsStore, ArrayFormFillsLeadingMembers) {
    write_file(file(), R"(["openai","http://10.0.0.2","usb"])");
    write_file(data_dir() / "characters.json", R"({"active_avatar_id":"fox"})");
    DesktopSettings s = load_desktop_settings();
    EXPECT_EQ(s.ai_service.text(), "openai");
    EXPECT_EQ(s.clock_url, "http://10.0.0.2");
    EXPECT_EQ(s.transport_mode, "usb");
    EXPECT_EQ(s.tts_rate, 185u);
}

// Loading changes the record in memory but not the file. The file still lacks ai_service, so the
// value is worked out again on each load until a save writes it.
TEST_F(SettingsStore, MigratedRecordIsNotWrittenBack) {
    write_file(file(), "{}");
    EXPECT_EQ(load_desktop_settings().ai_service.text(), "local");
    EXPECT_EQ(read_file(file()), "{}");
}

TEST_F(SettingsStore, ReaderRefusals) {
    // Builds an array of 52 strings, one more than the record has members. The sixth member is a
    // boolean and would refuse a string, so the expected length error shows that the length is
    // checked first.
    std::string too_long = "[";
    for (int i = 0; i < 52; ++i) too_long += std::string(i ? "," : "") + "\"x\"";
    too_long += "]";
    struct Case {
        std::string text;
        std::string error;
    };
    // The wrong kind of value is an "invalid type", the right kind out of range an "invalid
    // value". 1e2 is refused although it equals 100, because its spelling makes it a floating
    // point number. 9223372036854775808 is one more than a signed 64-bit integer can hold, yet the
    // message must quote it exactly.
    const Case cases[] = {
        {R"({"tts_rate":1,"tts_rate":2})", "duplicate field `tts_rate`"},
        {R"({"tts_rate":185.5})", "invalid type: floating point `185.5`, expected u32"},
        {R"({"tts_rate":1e2})", "invalid type: floating point `100.0`, expected u32"},
        {R"({"tts_rate":"185"})", "invalid type: string \"185\", expected u32"},
        {R"({"tts_rate":70000000000})", "invalid value: integer `70000000000`, expected u32"},
        {R"({"tts_rate":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"lan_realtime_port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"cloud_credits_balance":9223372036854775808})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"language":null})", "invalid type: null, expected a string"},
        {R"({"use_npx":1})", "invalid type: integer `1`, expected a boolean"},
        {"{} x", "trailing characters"},
        {R"("x")", "invalid type: string \"x\", expected struct DesktopSettings"},
        {"5", "invalid type: integer `5`, expected struct DesktopSettings"},
        {"null", "invalid type: null, expected struct DesktopSettings"},
        {too_long, "invalid length 52, expected struct DesktopSettings with 51 elements"},
        {R"([true])", "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = read_desktop_settings_json(c.text);
        // An ASSERT is needed here, as the next line asks for an error that exists only when the
        // read was refused.
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().text(), c.error) << c.text;
    }
}

TEST_F(SettingsStore, ReaderAcceptsExtraKeysAndRangeEdges) {
    // Unknown keys are skipped along with whatever is nested in them, and whitespace around the
    // object is allowed. The numbers sit exactly on the edges of their types, just inside the
    // values refused above.
    auto r = read_desktop_settings_json(
        " {\"theme\":{\"x\":[1,2]},\"cloud_credits_balance\":-9223372036854775808,"
        "\"lan_realtime_port\":65535,\"tts_rate\":4294967295} \n");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->cloud_credits_balance, INT64_MIN);
    EXPECT_EQ(r->lan_realtime_port, 65535);
    EXPECT_EQ(r->tts_rate, 4294967295u);
    // The reader alone fills in the plain default; the migration to local belongs to the loader.
    EXPECT_EQ(r->ai_service.text(), "vantrel");
}

TEST_F(SettingsStore, DamagedFileGivesDefaultsStaysAndIsKeptByTheNextSave) {
    // The samples are a wrong type, a duplicate key, trailing text, a byte that cannot occur in
    // UTF-8 and a file one byte over the size bound. The first also holds a good "openai", which
    // is lost as well: one bad member discards the whole record.
    const std::string damaged[] = {
        R"({"tts_rate":"fast","ai_service":"openai"})",
        R"({"ai_service":"openai","ai_service":"openai"})",
        "{\"ai_service\":\"openai\"} trailing",
        "{\"ai_service\":\"\xff\"}",
        std::string(kMaxSettingsFileBytes + 1, ' '),
    };
    for (const auto& text : damaged) {
        std::error_code ec;
        fs::remove_all(data_dir(), ec);
        write_file(file(), text);
        DesktopSettings s = load_desktop_settings_at_startup();
        EXPECT_EQ(s, sanitize_desktop_settings(default_desktop_settings())) << text.substr(0, 60);
        // The start leaves the file as it is.
        EXPECT_EQ(read_file(file()), text) << text.substr(0, 60);
        EXPECT_TRUE(corrupt_copies(data_dir()).empty()) << text.substr(0, 60);

        // The first save keeps a copy, then replaces the file.
        ASSERT_TRUE(write_settings_file(s));
        // The copy must hold the damaged bytes unchanged, so that whatever the user had in the
        // file can still be recovered by hand.
        auto kept = corrupt_copies(data_dir());
        ASSERT_EQ(kept.size(), 1u) << text.substr(0, 60);
        EXPECT_EQ(read_file(kept[0]), text);
        EXPECT_EQ(read_file(file()), *render_settings_file_text(s));
        // The second save finds a good file in place, so it makes no further copy and the count
        // stays at one.
        ASSERT_TRUE(write_settings_file(s));
        EXPECT_EQ(corrupt_copies(data_dir()).size(), 1u);
    }
}

TEST_F(SettingsStore, FifoInPlaceOfTheFileNeitherBlocksNorIsTouched) {
    ::vantrel::testing::make_fifo(file());
    DesktopSettings s;
    // Opening a FIFO for reading normally waits until a writer appears, so a careless loader would
    // hang. The load therefore runs inside a helper that reports whether it finished, and the
    // ASSERT ends the test before s is used if it did not.
    ASSERT_TRUE(::vantrel::testing::finishes_beside_fifo(file(), [&] { s = load_desktop_settings_at_startup(); }));
    EXPECT_EQ(s, sanitize_desktop_settings(default_desktop_settings()));
    // symlink_status looks at the path itself without following a link, so this shows that the
    // FIFO is still there and was not replaced by a file.
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(file())));
}

TEST_F(SettingsStore, SaveRefusesWhatTheLoaderWouldRefuseAndWhatItTakesLoadsBackEqual) {
    DesktopSettings before = sanitize_desktop_settings(default_desktop_settings());
    before.ai_service = settings::AiService::openai;
    // The size is measured while whisper_api_key is still empty. A plain 'k' needs no escape, so
    // each one adds exactly one byte, and kMaxSettingsFileBytes - base of them fill the file to
    // the bound.
    const std::size_t base = render_settings_file_text(before)->size();
    // The sizes are unsigned, so without this check a base above the bound would make the
    // subtraction below wrap to a huge number.
    ASSERT_LT(base, kMaxSettingsFileBytes);
    struct Case {
        std::size_t member_bytes;
        bool saved;
    };
    const Case cases[] = {
        {kMaxSettingsFileBytes - base, true},       // the file exactly at the bound
        {kMaxSettingsFileBytes - base + 1, false},  // one byte past it
        {1100 * 1000, false},                       // a 1.1 MB member
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove_all(data_dir(), ec);
        ASSERT_TRUE(write_settings_file(before));
        const std::string file_before = read_file(file());
        // The cell starts with the same record as the file, so both can be compared with that
        // state after a refused save.
        SettingsCell cell(before);

        DesktopSettings next = before;
        next.whisper_api_key = std::string(c.member_bytes, 'k');
        auto saved = save_desktop_settings_record(cell, next);
        ASSERT_EQ(saved.ok(), c.saved) << c.member_bytes;
        if (c.saved) {
            EXPECT_EQ(read_file(file()).size(), kMaxSettingsFileBytes);
            // What was accepted at the bound has to load again, and equal to the live record; a
            // bound stricter for loading than for saving would fail here.
            EXPECT_EQ(load_desktop_settings(), settings_snapshot(cell));
            EXPECT_EQ(load_desktop_settings().whisper_api_key.size(), c.member_bytes);
            continue;
        }
        // The code lets callers tell a record that is too large from other write failures without
        // reading the message.
        EXPECT_EQ(saved.error().code(), util::kFileTooLarge);
        EXPECT_EQ(saved.error().text().rfind("Failed to write desktop_config.json: file too large (", 0), 0u)
            << saved.error().text();
        // Nothing changed: the live record, the file, and what the next start loads.
        EXPECT_EQ(settings_snapshot(cell), before);
        // The refusal has to come before the old file is touched, so its bytes are the same and no
        // copy of it is set aside.
        EXPECT_EQ(read_file(file()), file_before);
        EXPECT_EQ(load_desktop_settings(), before);
        EXPECT_TRUE(corrupt_copies(data_dir()).empty());
    }
}

TEST_F(SettingsStore, UnreadableFileIsLeftAlone) {
    fs::create_directories(file());  // a folder where the file should be
    DesktopSettings s = load_desktop_settings();
    EXPECT_EQ(s, sanitize_desktop_settings(default_desktop_settings()));
    // The path could not be read as a file at all, which is not the same as damaged text: defaults
    // are used and the folder is neither moved nor removed.
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(corrupt_copies(data_dir()).empty());
}

// Sets one text member by its JSON name.
void set_text_member(DesktopSettings& s, std::string_view name, const std::string& value) {
    // Without this flag a misspelt name in a case table would leave the record at its defaults,
    // and the case might still pass.
    bool found = false;
    util::for_each_member(s, kDesktopSettingsMembers, [&](std::string_view n, auto& member) {
        // The visitor is compiled for each member type, and a string cannot be assigned to a
        // number or a bool. The compile-time test drops the assignment there, so this helper
        // reaches string members only.
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
            if (n == name) {
                member = value;
                found = true;
            }
        }
    });
    // A failed ASSERT returns from this helper alone; the caller carries on with the failure
    // recorded.
    ASSERT_TRUE(found) << name;
}

// An unknown name gives an empty text and no failure, so use it with a name that set_text_member
// has accepted.
std::string get_text_member(const DesktopSettings& s, std::string_view name) {
    std::string out;
    util::for_each_member(s, kDesktopSettingsMembers, [&](std::string_view n, const auto& member) {
        if constexpr (std::is_same_v<std::decay_t<decltype(member)>, std::string>) {
            if (n == name) out = member;
        }
    });
    return out;
}

TEST_F(SettingsStore, SanitiserRules) {
    // Blank and "auto" both take the machine's language, so the expected value is looked up at run
    // time. An unsupported language such as "fr" gives "en" instead.
    const std::string detected(detect_system_language());
    struct Case {
        const char* member;
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"language", " AUTO ", detected},
        {"language", "   ", detected},
        {"language", "zh_TW.UTF-8", "zh-TW"},
        {"language", "fr", "en"},
        {"asr_locale", "ja_JP.UTF-8", "ja-JP"},
        {"asr_locale", "", speech_locale_for_language(detected)},
        {"cloud_base_url", " https://cloud.example.test/// ", "https://cloud.example.test"},
        {"cloud_base_url", "", std::string(kDefaultCloudBaseUrl)},
        {"cloud_base_url", " / ", std::string(kDefaultCloudBaseUrl)},
        {"cloud_base_url", " https://x / / ", "https://x"},
        {"cloud_tts_voice", " ", "auto"},
        {"cloud_tts_provider", "", "auto"},
        {"cloud_asr_provider", " p1 ", "p1"},
        {"ollama_base_url", "http://127.0.0.1:11500/", "http://127.0.0.1:11500"},
        {"ollama_base_url", "", "http://127.0.0.1:11434"},
        {"ollama_model", " ", "qwen2.5:7b"},
        {"realtime_transport_mode", "LAN", "lan"},
        {"realtime_transport_mode", " Cloud ", "cloud"},
        {"realtime_transport_mode", "usb", "auto"},
        {"local_brain_target", "Terminal", "terminal"},
        {"local_brain_target", "OLLAMA", "ollama"},
        {"local_brain_target", "", "openclaw"},
        {"openclaw_base_url", "  ", "http://127.0.0.1:18789"},
        {"openclaw_api_token", "  tok  ", "tok"},
        {"openclaw_agent_id", " ", "main"},
        {"active_device_sku", " ORB_5 ", "orb-5"},
        {"active_device_sku", "model-x", "orb-4"},
        {"active_cloud_device_id", " dev-1 ", "dev-1"},
        {"whisper_api_key", " k ", " k "},  // not a sanitised member
        {"clock_url", " http://x/ ", " http://x/ "},
    };
    for (const auto& c : cases) {
        DesktopSettings s = default_desktop_settings();
        set_text_member(s, c.member, c.input);
        DesktopSettings once = sanitize_desktop_settings(s);
        EXPECT_EQ(get_text_member(once, c.member), c.expected) << c.member << " <- '" << c.input << "'";
        // Cleaning a clean record must change nothing, because records are sanitised on load as
        // well as on save.
        EXPECT_EQ(sanitize_desktop_settings(once), once) << c.member;
    }
    // The duplex mode is an enum: its aliases close when the record is read.
    const std::pair<const char*, const char*> duplex[] = {
        {"Full-Duplex", "full_duplex"}, {"Agora", "full_duplex"}, {"fullduplex", "full_duplex"},
        {"duplex", "half_duplex"},      {"", "half_duplex"},
    };
    for (const auto& [text, expected] : duplex) {
        auto r = desktop_settings_from_json(util::Json{{"voice_duplex_mode", text}});
        ASSERT_TRUE(r) << text;
        EXPECT_EQ(voice_duplex_mode_text(sanitize_desktop_settings(*r).voice_duplex_mode), expected) << text;
        // Both searches give the position of the same member. With another value in it the first
        // gives npos while the second still finds the name, so the two differ.
        EXPECT_EQ(util::dump_json(desktop_settings_to_json(*r)).find("\"voice_duplex_mode\":\"" + std::string(expected) + "\""),
                  util::dump_json(desktop_settings_to_json(*r)).find("\"voice_duplex_mode\""))
            << text;
    }

    DesktopSettings port = default_desktop_settings();
    port.lan_realtime_port = 0;
    // Port 0 is replaced by the default, while the highest port number is kept.
    EXPECT_EQ(sanitize_desktop_settings(port).lan_realtime_port, 18790);
    port.lan_realtime_port = 65535;
    EXPECT_EQ(sanitize_desktop_settings(port).lan_realtime_port, 65535);
}

TEST_F(SettingsStore, WriteCreatesMissingDataDirectory) {
    ASSERT_FALSE(fs::exists(data_dir()));
    ASSERT_TRUE(write_settings_file(default_desktop_settings()));
    EXPECT_TRUE(fs::exists(file()));
}

TEST_F(SettingsStore, WriteErrorsNameTheFailure) {
    // A plain file at the folder's path makes creating the folder fail for whoever runs the test.
    // Permission bits would not do, since root ignores them.
    write_file(home_.path() / ".vantrel", "a file where the folder should be");
    auto st = write_settings_file(default_desktop_settings());
    ASSERT_FALSE(st);
    // Just the start of the message is compared: it must name the step and the path, and the rest
    // is left open.
    EXPECT_EQ(st.error().text().rfind("Failed to create " + data_dir().string() + ": ", 0), 0u)
        << st.error().text();
}

TEST_F(SettingsStore, StaleTemporaryFileDoesNotDisturbTheWrite) {
    ASSERT_TRUE(write_settings_file(default_desktop_settings()));
    const fs::path stale = data_dir() / ".desktop_config.json.tmp-0123456789abcdef";
    write_file(stale, "{\"half\":");  // left over by an earlier crash before its rename
    DesktopSettings s = default_desktop_settings();
    s.ai_service = settings::AiService::openai;
    ASSERT_TRUE(write_settings_file(s));
    EXPECT_EQ(load_desktop_settings().ai_service.text(), "openai");
    // The leftover is neither used as the new temporary file nor removed, and the loader does not
    // read it.
    EXPECT_EQ(read_file(stale), "{\"half\":");
}

TEST_F(SettingsStore, FailedWriteLeavesTheOldFileWhole) {
    DesktopSettings old = sanitize_desktop_settings(default_desktop_settings());
    old.ai_service = settings::AiService::openai;
    ASSERT_TRUE(write_settings_file(old));
    const std::string before = read_file(file());

    // A file-size limit makes the write stop part-way, as a full disk would.
    struct sigaction ignore{}, saved{};
    // Writing past the size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write returns an error that the code can report.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit lim{}, saved_lim{};
    ::getrlimit(RLIMIT_FSIZE, &saved_lim);
    // The record takes far more than 64 bytes, so the write fails after it has begun.
    lim.rlim_cur = 64;
    // The hard limit keeps its value. A process without privileges cannot raise it again, so
    // lowering it would make the restore below fail and limit the tests that follow.
    lim.rlim_max = saved_lim.rlim_max;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    DesktopSettings next = old;
    next.ai_service = settings::AiService::local;
    // The result is kept and checked after the limit and the signal are restored. A failed ASSERT
    // returns at once, and would otherwise leave the process with a 64 byte limit.
    auto st = write_settings_file(next);
    ::setrlimit(RLIMIT_FSIZE, &saved_lim);
    ::sigaction(SIGXFSZ, &saved, nullptr);

    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("Failed to write desktop_config.json: ", 0), 0u) << st.error().text();
    EXPECT_EQ(read_file(file()), before);
    // Nothing but the settings file may be in the folder, so a half-written temporary file has to
    // be removed when the write fails.
    for (const auto& e : fs::directory_iterator(data_dir()))
        EXPECT_EQ(e.path().filename(), "desktop_config.json") << "left behind: " << e.path();
}

// No value means there is nothing to store or to announce: the call gives nullopt back, and the
// missing file shows that nothing was saved.
TEST_F(SettingsStore, CreditsBalanceWithoutValueDoesNothing) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    EXPECT_EQ(set_cloud_credits_balance(cell, std::nullopt), std::nullopt);
    EXPECT_FALSE(fs::exists(file()));
}

// The call returns the whole changed record, so the caller can announce exactly what was stored.
// The second round shows that a negative balance is stored as it is and not raised to 0.
TEST_F(SettingsStore, CreditsBalanceIsStoredWrittenAndGivenBackToAnnounce) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    auto announced = set_cloud_credits_balance(cell, 42);
    EXPECT_EQ(settings_snapshot(cell).cloud_credits_balance, 42);
    EXPECT_EQ(load_desktop_settings().cloud_credits_balance, 42);
    EXPECT_EQ(announced, settings_snapshot(cell));

    announced = set_cloud_credits_balance(cell, -3);
    EXPECT_EQ(settings_snapshot(cell).cloud_credits_balance, -3);
    EXPECT_EQ(load_desktop_settings().cloud_credits_balance, -3);
    EXPECT_EQ(announced, settings_snapshot(cell));
}

// The two kinds of change treat the same disk failure differently. A balance stays in the live
// record although it could not be written, while a user's save must succeed in both places or
// change neither.
TEST_F(SettingsStore, FailedWrite) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    write_file(home_.path() / ".vantrel", "blocks the data folder");
    // The cloud's balance still reaches the record and the page.
    auto announced = set_cloud_credits_balance(cell, 7);
    EXPECT_EQ(settings_snapshot(cell).cloud_credits_balance, 7);
    EXPECT_EQ(announced, settings_snapshot(cell));
    // A user's save is refused and leaves the record as it was.
    auto changed = default_desktop_settings();
    changed.ollama_model = "other";
    auto saved = save_desktop_settings_record(cell, changed);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text().rfind("Failed to create ", 0), 0u);
    EXPECT_NE(settings_snapshot(cell).ollama_model, "other");
}

// A save returns the record from before the change and the one now in force. The second is
// sanitised, so "zh_TW" comes back as "zh-TW", and the cell and the file hold that form rather
// than what was passed in.
TEST_F(SettingsStore, SaveRecordGivesPreviousAndSanitisedCurrent) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    DesktopSettings incoming = default_desktop_settings();
    incoming.language = "zh_TW";
    incoming.voice_duplex_mode = settings::voice_duplex_mode_of("Agora");
    auto r = save_desktop_settings_record(cell, incoming);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->previous, sanitize_desktop_settings(default_desktop_settings()));
    EXPECT_EQ(r->current.language, "zh-TW");
    EXPECT_EQ(r->current.voice_duplex_mode, settings::VoiceDuplexMode::full_duplex);
    EXPECT_EQ(settings_snapshot(cell), r->current);
    EXPECT_EQ(load_desktop_settings(), r->current);
}

// Three threads change different members of one record. Rates and credits change the current
// record in one step. The third takes a snapshot and later saves it whole, so it can put back an
// older rate or balance; that is why only its own member is checked right after the race.
TEST_F(SettingsStore, ConcurrentChangersDoNotLoseUpdates) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    constexpr int kRounds = 40;
    std::thread rates([&] {
        for (int i = 1; i <= kRounds; ++i)
            ASSERT_TRUE(update_desktop_settings(cell, [&](DesktopSettings& s) { s.tts_rate = 100 + i; }));
    });
    std::thread credits([&] {
        for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(set_cloud_credits_balance(cell, i * 10));
    });
    std::thread saves([&] {
        for (int i = 1; i <= kRounds; ++i) {
            DesktopSettings s = settings_snapshot(cell);
            s.ollama_model = "model-" + std::to_string(i);
            ASSERT_TRUE(save_desktop_settings_record(cell, s));
        }
    });
    // The threads use cell by reference, so they have to be joined before the results are read and
    // before cell goes out of scope.
    rates.join();
    credits.join();
    saves.join();

    DesktopSettings live = settings_snapshot(cell);
    EXPECT_EQ(live.ollama_model, "model-40");
    // The file always matches the live record.
    EXPECT_EQ(load_desktop_settings(), live);

    // After the racing ends, each changer's latest value survives the others.
    (void)set_cloud_credits_balance(cell, 999);
    // This snapshot is taken after the balance was set, so saving it whole carries 999 along. The
    // rate is changed last, through the function that edits the current record.
    DesktopSettings s = settings_snapshot(cell);
    s.ollama_model = "final";
    ASSERT_TRUE(save_desktop_settings_record(cell, s));
    ASSERT_TRUE(update_desktop_settings(cell, [](DesktopSettings& x) { x.tts_rate = 200; }));
    live = settings_snapshot(cell);
    EXPECT_EQ(live.cloud_credits_balance, 999);
    EXPECT_EQ(live.ollama_model, "final");
    EXPECT_EQ(live.tts_rate, 200u);
    EXPECT_EQ(load_desktop_settings(), live);
}

TEST_F(SettingsStore, CommandArgumentDecoding) {
    auto args = util::parse_json_strict(R"({"settings":{"ai_service":"local","theme":"dark"}})");
    ASSERT_TRUE(args);
    // The record sits under "settings" in the command's arguments, and the unknown "theme" inside
    // it is ignored as it is in a file.
    auto r = desktop_settings_from_json((*args)["settings"]);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ai_service.text(), "local");

    auto empty = desktop_settings_from_json(util::Json::object());
    ASSERT_TRUE(empty);
    // An empty object gives the plain defaults: the decoder does no migration, where the loader
    // would turn the same text into local.
    EXPECT_EQ(*empty, default_desktop_settings());

    auto bad = desktop_settings_from_json(*util::parse_json_strict(R"({"tts_rate":1.5})"));
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("expected u32"), std::string::npos) << bad.error().text();
}

// The page's settings answer is rendered once per change: it must follow
// every way the record changes, and stay put when a save is refused.
TEST_F(SettingsStore, RenderedJsonFollowsEveryChange) {
    SettingsCell cell(sanitize_desktop_settings(default_desktop_settings()));
    SettingsJsonCache cache;
    // Compares the cached text with one rendered afresh from the live record, so a cache that
    // missed a change fails at the named step.
    auto expect_current = [&](const char* step) {
        EXPECT_EQ(cache.render(cell), write_settings_json(settings_snapshot(cell))) << step;
    };
    expect_current("first render");
    expect_current("unchanged");

    ASSERT_TRUE(update_desktop_settings(cell, [](DesktopSettings& s) { s.ollama_model = "first"; }));
    expect_current("changer");
    update_desktop_settings_best_effort(cell, [](DesktopSettings& s) { s.ollama_model = "second"; });
    expect_current("best-effort changer");
    set_cloud_credits_balance(cell, 11);
    expect_current("credits balance");
    // replace sets the record directly, without a save function, so the cache has to notice
    // changes to the cell itself.
    cell.replace(sanitize_desktop_settings(default_desktop_settings()));
    expect_current("replaced whole");

    const std::string before = cache.render(cell);
    // A folder where the file goes: the save cannot replace it.
    fs::remove(file());
    // The file must go first, since a folder cannot be created over it. The inner folder keeps the
    // new one from being empty, so a rename of a file over it or a plain remove fails.
    fs::create_directories(file() / "inside");
    auto changed = default_desktop_settings();
    changed.ollama_model = "refused";
    ASSERT_FALSE(save_desktop_settings_record(cell, changed));
    // The refused save must leave both the live record and the rendered answer as they were.
    EXPECT_EQ(cache.render(cell), before);
}

TEST_F(SettingsStore, CloneIsIndependent) {
    DesktopSettings a = default_desktop_settings();
    DesktopSettings b = clone_desktop_settings(a);
    b.cloud_user_name = "changed";
    b.tts_rate = 1;
    EXPECT_EQ(a.cloud_user_name, "");
    EXPECT_EQ(a.tts_rate, 185u);
}

// The separate default functions and the whole record have to agree, or a member filled in by
// itself would differ from a fresh record.
TEST(DesktopSettingsDefaults, PerMemberDefaultsMatchTheRecord) {
    DesktopSettings d = default_desktop_settings();
    EXPECT_EQ(default_realtime_transport_mode(), d.realtime_transport_mode);
    EXPECT_EQ(default_local_brain_target(), d.local_brain_target);
    EXPECT_EQ(default_openclaw_base_url(), d.openclaw_base_url);
    EXPECT_EQ(default_openclaw_agent_id(), d.openclaw_agent_id);
    EXPECT_EQ(default_active_device_sku(), d.active_device_sku);
    EXPECT_EQ(default_voice_duplex_mode(), d.voice_duplex_mode);
    // use_npx and asr_locale follow from other members, so a change to how the path or the
    // language gets its default must keep these pairs together.
    EXPECT_EQ(d.use_npx, d.cli_bin_path.empty());
    EXPECT_EQ(d.asr_locale, speech_locale_for_language(d.language));
    // The defaults have to be clean already. FirstStartCreatesTheDefaultFileByteForByte relies on
    // this, as it compares a sanitised record with text built from the plain defaults.
    EXPECT_EQ(sanitize_desktop_settings(d), d);
}

}  // namespace
}  // namespace vantrel::settings
