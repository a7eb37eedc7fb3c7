// The character store commands on a real application state in a temporary
// home, and through the command table.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "app/commands/character_commands.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "support/files.hpp"

namespace vantrel::app::commands {
namespace {

using settings::CharacterStore;
using settings::LocalCharacterRole;

const std::string kId = "local-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b";
const std::string kUpperId = "local-3F2A9C1E-7B4D-4E8A-9F00-1C2D3E4F5A6B";

using ::vantrel::testing::read_file;

LocalCharacterRole role(std::string id, std::string name) {
    return LocalCharacterRole{std::move(id), std::move(name), "kind", "brief"};
}

struct Rig : ::vantrel::testing::AppFixture {
    std::size_t events(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : view.events()) n += e.name == name;
        return n;
    }
    std::filesystem::path characters_file() const { return home.data_dir() / "characters.json"; }
    std::filesystem::path config_file() const { return home.data_dir() / "device_config.json"; }
};

TEST(LocalRoleId, Form) {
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
    struct Case {
        std::string id;
        std::string name;
        std::string error;        // empty: saved
        std::string stored_name;
    };
    const Case cases[] = {
        {"bad", "", "Invalid local role ID", ""},
        {kId, " \r\n \n", "A local role needs a name", ""},
        {kId, "Ada\nLovelace", "", "Ada Lovelace"},
        {kUpperId, sixty, "", sixty.substr(0, 47)},
        {kId, split, "", std::string(46, 'b')},
    };
    for (const auto& k : cases) {
        Rig rig;
        auto r = save_local_role(*rig.state, rig.view.event_sink(), role(k.id, k.name));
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
    auto r = save_local_role(*rig.state, {}, role(kId, "Renamed"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->local_roles.size(), 2u);
    EXPECT_EQ(r->local_roles[0].name, "Renamed");
    EXPECT_EQ(r->local_roles[1].id, other);
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
}

TEST(ActivateLocalRole, ActivatesAndNamesThePersona) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    rig.view.clear_events();
    rig.state->device_config.write([](settings::DeviceConfigV1& c) {
        c.persona.avatar_id = "duck";
        c.persona.custom_name = "Quackers";
    });

    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->active_avatar_id, "nova");
    EXPECT_EQ(r->active_local_role_id, kId);
    const auto config = settings::device_config_snapshot(rig.state->device_config);
    EXPECT_EQ(config.persona.avatar_id, "nova");
    EXPECT_EQ(config.persona.custom_name, "Ada");
    EXPECT_EQ(read_file(rig.config_file()), settings::device_config_file_text(config));
    EXPECT_EQ(rig.events(platform::kEventCharacters), 1u);
    EXPECT_EQ(rig.events(platform::kEventDeviceConfig), 1u);

    // No role: the "nova" profile's nickname names the persona.
    r = activate_local_role(*rig.state, {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
    const auto* nova = settings::find_character_profile(r->profiles, "nova");
    ASSERT_NE(nova, nullptr);
    EXPECT_EQ(settings::device_config_snapshot(rig.state->device_config).persona.custom_name, nova->nickname);
}

TEST(ActivateLocalRole, UnknownRoleChangesNothing) {
    Rig rig;
    const auto store = settings::character_store_snapshot(rig.state->characters);
    const auto config = settings::device_config_snapshot(rig.state->device_config);
    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Local role was not found");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(settings::device_config_snapshot(rig.state->device_config), config);
    EXPECT_EQ(rig.view.events().size(), 0u);
}

TEST(ActivateLocalRole, UnwritableCharactersFileLeavesTheConfigurationFile) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    const auto config = settings::device_config_snapshot(rig.state->device_config);
    ASSERT_TRUE(settings::save_device_config_file(config).ok());
    const std::string config_text = read_file(rig.config_file());
    const auto store = settings::character_store_snapshot(rig.state->characters);
    // A folder in the file's place: the atomic rename onto it fails, even as root.
    std::filesystem::remove(rig.characters_file());
    std::filesystem::create_directory(rig.characters_file());
    std::filesystem::create_directory(rig.characters_file() / "keep");
    rig.view.clear_events();

    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text().rfind("Failed to write characters.json: ", 0), 0u) << r.error().text();
    EXPECT_EQ(read_file(rig.config_file()), config_text);
    EXPECT_EQ(settings::device_config_snapshot(rig.state->device_config), config);
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(rig.view.events().size(), 0u);
}

TEST(SaveCharacterStore, ReplacesTheWholeStore) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    auto store = settings::character_store_from_value(nlohmann::json::parse(R"({"partner_backend":"ollama "})"));
    ASSERT_TRUE(store.ok());
    auto r = save_character_store(*rig.state, rig.view.event_sink(), *store);
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_TRUE(r->local_roles.empty());
    EXPECT_EQ(r->partner_backend, "ollama");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), *r);
    EXPECT_EQ(read_file(rig.characters_file()), settings::character_store_file_text(*r));
}

TEST(CharacterCommands, ThroughTheCommandTable) {
    Rig rig;
    auto bad = rig.call("save_local_role", {{"role", {{"id", "nope"}, {"name", "X"}}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "Invalid local role ID");

    auto saved = rig.call("save_local_role", {{"role", {{"id", kId}, {"name", "Ada"}}}});
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    auto got = rig.call("get_character_store");
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, *saved);
    EXPECT_EQ(*got, settings::character_store_to_json(settings::character_store_snapshot(rig.state->characters)));

    auto activated = rig.call("activate_local_role", {{"roleId", nullptr}});
    ASSERT_TRUE(activated.ok()) << activated.error().text();

    auto missing = rig.call("save_character_store");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "command save_character_store missing required key store");
}

TEST(DeviceConfigGetCommand, AnswersTheCacheWithoutAClock) {
    Rig rig;
    rig.state->settings.write([](settings::DesktopSettings& s) {
        s.transport_mode = "http";
        s.clock_url = "http://127.0.0.1:1";
    });
    auto r = rig.call("device_config_get");
    ASSERT_TRUE(r.ok()) << r.error().text();
    auto j = nlohmann::json::parse(*r);
    EXPECT_EQ(j["sync_via"], "cache");
    EXPECT_EQ(j["synced_from_device"], false);
    EXPECT_EQ(rig.events(platform::kEventDeviceConfig), 1u);
}

}  // namespace
}  // namespace vantrel::app::commands
