// The character store's changes on a shared state in a temporary home: what
// each stores, writes and announces, and what a refused or failed change
// leaves alone.
#include "state/characters.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "state/app_state.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "support/event_log.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"
#include "transport/link/clock_link_context.hpp"

namespace vantrel::state {
namespace {

using settings::CharacterStore;
using settings::LocalCharacterRole;

// Runs each change to the character store against a freshly built AppState and compares up to four
// results: the store handed back, the snapshot read from the shared state, the text on disk and
// the events in the log. Saving a role touches the character store alone, while activating one
// also rewrites the persona in the device configuration. The activation tests therefore watch both
// halves and expect them to move together or stay as they were. Tests that don't look at events
// pass an empty sink.
const std::string kId = "local-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b";
const std::string kUpperId = "local-3F2A9C1E-7B4D-4E8A-9F00-1C2D3E4F5A6B";

using testing::read_file;

LocalCharacterRole role(std::string id, std::string name) {
    return LocalCharacterRole{std::move(id), std::move(name), "kind", "brief"};
}

// home is declared first, so the temporary home is in place before the state is built and outlives
// it on teardown. The default store it starts from holds no local roles, which lets a single save
// be checked as a list of one.
struct Rig {
    testing::TempHome home;
    testing::EventLog log;
    std::shared_ptr<AppState> state = std::make_shared<AppState>(
        settings::default_desktop_settings(), settings::default_character_store(), settings::default_device_config(),
        transport::make_clock_link_context(), transport::device_state_default(), VoiceHistory{});

    std::size_t events(std::string_view name) { return log.count(name); }
    std::filesystem::path characters_file() const { return home.data_dir() / "characters.json"; }
    std::filesystem::path config_file() const { return home.data_dir() / "device_config.json"; }
};

TEST(LocalRoleId, Form) {
    // An accepted ID is 42 characters long: the six of "local-" and 36 more that are hex digits or
    // hyphens. One character fewer or one more is refused, and so is the final "g". Hex digits may
    // be in either case, but the prefix must be lower case.
    const std::pair<std::string, bool> cases[] = {
        {kId, true},
        {kUpperId, true},
        {"local-------------------------------------", true},  // hyphens anywhere
        {kId.substr(0, 41), false},
        {kId + "a", false},
        {"local-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6g", false},
        {"LOCAL-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b", false},
        {"", false},
    };
    for (const auto& [id, ok] : cases) EXPECT_EQ(is_local_role_id(id), ok) << id;
}

TEST(SaveLocalRole, NameAndIdRules) {
    const std::string sixty(60, 'a');
    // 46 ASCII bytes then a 3-byte character: the 47-byte cut ends before it.
    const std::string split = std::string(46, 'b') + "星x";
    // error picks the branch taken in the loop: with a text the save must be refused with exactly
    // that message, otherwise stored_name is what the role must end up with.
    struct Case {
        std::string id;
        std::string name;
        std::string error;        // empty: saved
        std::string stored_name;
    };
    // The first row breaks both rules at once, so its message shows that the ID is checked before
    // the name. A name of nothing but spaces and line breaks counts as empty, while a line break
    // inside a name becomes a space. In the split row a plain cut at 47 bytes would leave one byte
    // of the 3-byte character, so the name falls back to 46.
    const Case cases[] = {
        {"bad", "", "Invalid local role ID", ""},
        {kId, " \r\n \n", "A local role needs a name", ""},
        {kId, "Ada\nLovelace", "", "Ada Lovelace"},
        {kUpperId, sixty, "", sixty.substr(0, 47)},
        {kId, split, "", std::string(46, 'b')},
    };
    for (const auto& k : cases) {
        // A new rig for each row, so the missing file and the event counts of 0 or 1 belong to
        // that row alone.
        Rig rig;
        auto r = save_local_role(*rig.state, rig.log.sink(), role(k.id, k.name));
        if (!k.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), k.error);
            EXPECT_FALSE(std::filesystem::exists(rig.characters_file()));
            EXPECT_EQ(rig.events(platform::kEventCharacters), 0u);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r->local_roles.size(), 1u);
        EXPECT_EQ(r->local_roles[0].name, k.stored_name);
        // The upper-case ID must come back as given, not folded to lower case.
        EXPECT_EQ(r->local_roles[0].id, k.id);
        EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), *r);
        EXPECT_EQ(read_file(rig.characters_file()), settings::character_store_file_text(*r));
        EXPECT_EQ(rig.events(platform::kEventCharacters), 1u);
    }
}

TEST(SaveLocalRole, ReplacesInPlaceOrAppends) {
    Rig rig;
    const std::string other = "local-00000000-0000-0000-0000-000000000000";
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "First")).ok());
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(other, "Second")).ok());
    // Same ID as the first save, so the role keeps index 0. Removing and appending it would leave
    // "Second" there instead.
    auto r = save_local_role(*rig.state, {}, role(kId, "Renamed"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->local_roles.size(), 2u);
    EXPECT_EQ(r->local_roles[0].name, "Renamed");
    EXPECT_EQ(r->local_roles[1].id, other);
    // Saving a role doesn't make it the active one.
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
}

TEST(ActivateLocalRole, ActivatesAndNamesThePersona) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    rig.log.events.clear();
    // Gives the persona values that differ from the expected ones, so "nova" and "Ada" below can
    // only come from the activation.
    rig.state->device_config.change([](settings::DeviceConfigV1& c) {
        c.persona.avatar_id = "duck";
        c.persona.custom_name = "Quackers";
    }, DeviceConfigStore::Stamp::keep);

    auto r = activate_local_role(*rig.state, rig.log.sink(), kId);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->active_avatar_id, "nova");
    EXPECT_EQ(r->active_local_role_id, kId);
    const auto config = rig.state->device_config.snapshot();
    EXPECT_EQ(config.persona.avatar_id, "nova");
    EXPECT_EQ(config.persona.custom_name, "Ada");
    // The snapshot holds the time stamp too, so the file and the memory must agree on the very
    // same stamped configuration.
    EXPECT_EQ(read_file(rig.config_file()), settings::device_config_file_text(config));
    EXPECT_EQ(rig.events(platform::kEventCharacters), 1u);
    EXPECT_EQ(rig.events(platform::kEventDeviceConfig), 1u);

    // No role: the "nova" profile's nickname names the persona.
    r = activate_local_role(*rig.state, {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
    const auto* nova = settings::find_character_profile(r->profiles, "nova");
    // Stops the test here when the profile is missing, because the next line reads through the
    // pointer.
    ASSERT_NE(nova, nullptr);
    EXPECT_EQ(rig.state->device_config.snapshot().persona.custom_name, nova->nickname);
}

TEST(ActivateLocalRole, UnknownRoleChangesNothing) {
    Rig rig;
    const auto store = settings::character_store_snapshot(rig.state->characters);
    const auto config = rig.state->device_config.snapshot();
    // The ID is well formed but no role was saved under it, so the refusal comes from the lookup.
    auto r = activate_local_role(*rig.state, rig.log.sink(), kId);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Local role was not found");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(rig.state->device_config.snapshot(), config);
    // Checks the whole log and not one event name, so an announcement of either kind would fail
    // the test.
    EXPECT_EQ(rig.log.events.size(), 0u);
}

TEST(ActivateLocalRole, UnwritableCharactersFileLeavesTheConfigurationFile) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    const auto config = rig.state->device_config.snapshot();
    // Puts a known configuration file on disk first. If the activation wrote the new persona
    // before failing on the characters file, the text compared below would differ.
    ASSERT_TRUE(settings::save_device_config_file(config).ok());
    const std::string config_text = read_file(rig.config_file());
    const auto store = settings::character_store_snapshot(rig.state->characters);
    // A folder in the file's place: the atomic rename onto it fails, even as root.
    std::filesystem::remove(rig.characters_file());
    std::filesystem::create_directory(rig.characters_file());
    // The entry inside keeps the folder from being empty, so a plain remove of the path can't
    // clear the way for the rename.
    std::filesystem::create_directory(rig.characters_file() / "keep");
    rig.log.events.clear();

    auto r = activate_local_role(*rig.state, rig.log.sink(), kId);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 can match only at the start, which makes this a prefix check. The rest
    // of the message is the reason for the failure and isn't pinned.
    EXPECT_EQ(r.error().text().rfind("Failed to write characters.json: ", 0), 0u) << r.error().text();
    EXPECT_EQ(read_file(rig.config_file()), config_text);
    EXPECT_EQ(rig.state->device_config.snapshot(), config);
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(rig.log.events.size(), 0u);
}

TEST(SaveCharacterStore, ReplacesTheWholeStore) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    // The value names just one member, so the others take what the reader gives for absent ones.
    // The trailing space is there to be trimmed by the time the store is saved.
    auto store = settings::character_store_from_value(nlohmann::json::parse(R"({"partner_backend":"ollama "})"));
    ASSERT_TRUE(store.ok());
    auto r = save_character_store(*rig.state, rig.log.sink(), *store);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The role saved above must be gone: the new store replaces the old one and isn't merged into
    // it.
    EXPECT_TRUE(r->local_roles.empty());
    EXPECT_EQ(r->partner_backend, "ollama");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), *r);
    EXPECT_EQ(read_file(rig.characters_file()), settings::character_store_file_text(*r));
}

}  // namespace
}  // namespace vantrel::state
