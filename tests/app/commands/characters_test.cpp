// The character store commands through the command table on a real
// application state in a temporary home: their answers and argument bounds,
// and what the next start makes of an activation a crash or failure split.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/app_fixture.hpp"
#include "state/characters.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "settings/role_activation.hpp"
#include "support/files.hpp"

namespace vantrel::app {
namespace {

using settings::CharacterStore;
using settings::LocalCharacterRole;
using state::activate_local_role;
using state::kMaxCharacterPictureBytes;
using state::kMaxCharacterTextBytes;
using state::RoleActivationFiles;
using state::save_character_store;
using state::save_local_role;

// Well formed enough for save_local_role to accept, unlike the "nope" tried below, so tests using
// it fail only for the reason they set up.
const std::string kId = "local-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b";

using ::vantrel::testing::read_file;

// The two literals fill the third and fourth members by position, so reordering
// LocalCharacterRole's members would silently change what this builds.
LocalCharacterRole role(std::string id, std::string name) {
    return LocalCharacterRole{std::move(id), std::move(name), "kind", "brief"};
}

struct Rig : ::vantrel::testing::AppFixture {
    std::size_t events(std::string_view name) {
        std::size_t n = 0;
        // The comparison binds tighter than +=, so each event adds 1 on a match and 0 otherwise.
        for (const auto& e : view.events()) n += e.name == name;
        return n;
    }
    std::filesystem::path characters_file() const { return home.data_dir() / "characters.json"; }
    std::filesystem::path config_file() const { return home.data_dir() / "device_config.json"; }
};

TEST(CharacterCommands, ThroughTheCommandTable) {
    Rig rig;
    // Both calls send only an id and a name, so the id is what separates this refusal from the
    // success below.
    auto bad = rig.call("save_local_role", {{"role", {{"id", "nope"}, {"name", "X"}}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "Invalid local role ID");

    auto saved = rig.call("save_local_role", {{"role", {{"id", kId}, {"name", "Ada"}}}});
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    auto got = rig.call("get_character_store");
    ASSERT_TRUE(got.ok());
    // Saving one role answers with the whole store, which is why the answer can be compared
    // directly with a later read and with the state in memory.
    EXPECT_EQ(*got, *saved);
    EXPECT_EQ(*got, settings::character_store_to_json(settings::character_store_snapshot(rig.state->characters)));

    // An explicit null is an accepted roleId, whereas a key that is left out altogether, as in the
    // last call of this test, is an error.
    auto activated = rig.call("activate_local_role", {{"roleId", nullptr}});
    ASSERT_TRUE(activated.ok()) << activated.error().text();

    auto missing = rig.call("save_character_store");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "command save_character_store missing required key store");
}

// Bounds of the store argument, both sides of each, through the command table.
TEST(SaveCharacterStore, BoundsOfTheStoreArgument) {
    using nlohmann::json;
    // The ids p0, p1 and so on are distinct, so the count alone decides the outcome and not a
    // clash of ids.
    auto profiles = [](std::size_t n) {
        json list = json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back({{"id", "p" + std::to_string(i)}});
        return list;
    };
    // The profile is taken by value and given an id here, so each case names just the member it is
    // testing.
    auto one_profile = [](json profile) {
        profile["id"] = "mine";
        return json{{"profiles", json::array({profile})}};
    };
    // Exactly at the limit; a case adds one character to go past it, so 65536 becomes the 65537
    // quoted in the expected message, and 1048576 becomes 1048577 for pictures.
    const std::string text_limit(kMaxCharacterTextBytes, 't');
    const std::string picture_limit(kMaxCharacterPictureBytes, 'P');
    // The error holds only the part after the command table's prefix, because the direct call
    // further down must give the same text without that prefix.
    struct Case {
        const char* what;
        json store;
        std::string error;  // empty: saved
    };
    // The store is accepted both as an object and as an array with the profiles in fifth place,
    // and the limit has to hold for both shapes.
    const Case cases[] = {
        {"64 profiles", {{"profiles", profiles(64)}}, ""},
        {"65 profiles", {{"profiles", profiles(65)}}, "A character store holds at most 64 profiles, not 65"},
        {"65 profiles, array form", json::array({"nova", "nova", "duck", "neko", profiles(65)}),
         "A character store holds at most 64 profiles, not 65"},
        {"nickname at the limit", one_profile({{"nickname", text_limit}}), ""},
        {"nickname past it", one_profile({{"nickname", text_limit + "t"}}),
         "A profile's member `nickname` exceeds 65536 bytes (65537)"},
        {"prompt past it", one_profile({{"system_prompt", text_limit + "t"}}),
         "A profile's member `system_prompt` exceeds 65536 bytes (65537)"},
        {"picture at the limit", one_profile({{"custom_png_b64", picture_limit}}), ""},
        {"picture past it", one_profile({{"custom_rle_b64", picture_limit + "P"}}),
         "A profile's member `custom_rle_b64` exceeds 1048576 bytes (1048577)"},
        {"256 skills", one_profile({{"skills", json(std::vector<std::string>(256, "s"))}}), ""},
        {"257 skills", one_profile({{"skills", json(std::vector<std::string>(257, "s"))}}),
         "A profile holds at most 256 skills, not 257"},
        {"a skill past the limit", one_profile({{"skills", json::array({text_limit + "t"})}}),
         "A profile's member `skills` exceeds 65536 bytes (65537)"},
        {"store member past it", {{"partner_address", text_limit + "t"}},
         "The store's member `partner_address` exceeds 65536 bytes (65537)"},
        {"role member past it", {{"local_roles", json::array({{{"id", kId}, {"personality", text_limit + "t"}}})}},
         "A local role's member `personality` exceeds 65536 bytes (65537)"},
    };
    for (const auto& c : cases) {
        Rig rig;
        const auto before = settings::character_store_snapshot(rig.state->characters);
        auto r = rig.call("save_character_store", {{"store", c.store}});
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
            // The expected text comes from the store in memory and not from the argument, so this
            // shows that disk and memory agree after a save.
            EXPECT_EQ(read_file(rig.characters_file()),
                      settings::character_store_file_text(settings::character_store_snapshot(rig.state->characters)))
                << c.what;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.error().text(), "invalid args `store` for command `save_character_store`: " + c.error) << c.what;
        // A refusal must leave no trace: the store in memory is unchanged, no file appears and no
        // event goes out.
        EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(rig.characters_file())) << c.what;
        EXPECT_EQ(rig.events(platform::kEventCharacters), 0u) << c.what;

        // The function itself keeps the same bounds for a record from elsewhere.
        auto record = settings::character_store_from_value(c.store);
        // Conversion may itself yield no record for a bad value; the direct call is then skipped
        // and the case rests on the command's answer alone.
        if (record) {
            auto direct = save_character_store(*rig.state, rig.view.event_sink(), *record);
            ASSERT_FALSE(direct.ok()) << c.what;
            EXPECT_EQ(direct.error().text(), c.error) << c.what;
        }
    }
}

TEST(SaveCharacterStore, EmptyProfilesDoNotGrowASmallRequestIntoAHugeStore) {
    Rig rig;
    // 146 KB of "{}," would otherwise become 73,000 full default profiles.
    std::string store = R"({"profiles":[)";
    // The first element is 2 bytes and the other 48699 are 3 bytes each with their comma, 146099
    // in all; the 15 bytes around them bring the request to 146114.
    for (int i = 0; i < 48700; ++i) store += i ? ",{}" : "{}";
    store += "]}";
    ASSERT_GT(store.size(), 146000u);
    auto r = rig.call("save_character_store", {{"store", nlohmann::json::parse(store)}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "invalid args `store` for command `save_character_store`: "
              "A character store holds at most 64 profiles, not 48700");
    EXPECT_FALSE(std::filesystem::exists(rig.characters_file()));
}

// Thrown from a file step, it has to pass through activate_local_role uncaught so that no later
// step or undo runs. It is not derived from std::exception, so a handler for that type would not
// stop it.
struct SimulatedCrash {};

// The two records agree: the store has Ada active under "nova" and the clock
// persona is "nova" named Ada (the activation happened), or both are as
// before it ("duck" active, the persona "duck" named Quackers).
void expect_consistent(const CharacterStore& store, const settings::DeviceConfigV1& config, bool activated,
                       const char* what) {
    // A mixed pair, such as "nova" in the store with "duck" in the persona, fails whichever branch
    // is expected.
    if (activated) {
        EXPECT_EQ(store.active_avatar_id, "nova") << what;
        EXPECT_EQ(store.active_local_role_id, kId) << what;
        EXPECT_EQ(config.persona.avatar_id, "nova") << what;
        EXPECT_EQ(config.persona.custom_name, "Ada") << what;
    } else {
        EXPECT_EQ(store.active_avatar_id, "duck") << what;
        EXPECT_EQ(store.active_local_role_id, std::nullopt) << what;
        EXPECT_EQ(config.persona.avatar_id, "duck") << what;
        EXPECT_EQ(config.persona.custom_name, "Quackers") << what;
    }
}

TEST(ActivateLocalRole, ACrashOrFailureBetweenTheTwoFilesLeavesTheNextStartConsistent) {
    // The injected lambdas capture this by reference, and its text is also what the command must
    // answer.
    const Status failed = make_error("Failed to write device_config.json: disk full");
    struct Case {
        const char* what;
        // Replaces a step on the default set of file operations; steps it leaves alone keep their
        // real behaviour.
        std::function<void(RoleActivationFiles&)> inject;
        bool crashes;           // false: the command answers with an error
        bool activated_after;   // what the next start shows
    };
    // The outcome follows from how far characters.json got. If it still holds the old store, or
    // was put back, the next start shows the state before; if it holds the new one, the next start
    // completes the activation, even when device_config.json was never written.
    const Case cases[] = {
        {"crash after the marker",
         [](RoleActivationFiles& f) { f.write_characters = [](const CharacterStore&) -> Status { throw SimulatedCrash{}; }; },
         true, false},
        {"crash between characters.json and device_config.json",
         [](RoleActivationFiles& f) {
             f.write_device_config = [](const settings::DeviceConfigV1&) -> Status { throw SimulatedCrash{}; };
         },
         true, true},
        {"crash before the marker is removed",
         [](RoleActivationFiles& f) { f.remove_marker = []() { throw SimulatedCrash{}; }; }, true, true},
        {"the second write fails",
         [&](RoleActivationFiles& f) { f.write_device_config = [&](const settings::DeviceConfigV1&) { return failed; }; },
         false, false},
        {"the second write and its undo fail",
         [&](RoleActivationFiles& f) {
             f.write_device_config = [&](const settings::DeviceConfigV1&) { return failed; };
             // The first call is the activation's own write and goes through; the second is the
             // undo and fails. The initialised capture takes the real function before the
             // assignment replaces it, and mutable lets the counter survive between calls.
             f.write_characters = [real = f.write_characters, calls = 0](const CharacterStore& s) mutable -> Status {
                 if (++calls == 1) return real(s);
                 return make_error("Failed to write characters.json: disk full");
             };
         },
         false, true},
    };
    for (const auto& c : cases) {
        Rig rig;
        ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
        // Taken after the role is saved, so that writing this store back keeps Ada in it.
        auto store = settings::character_store_snapshot(rig.state->characters);
        store.active_avatar_id = "duck";
        ASSERT_TRUE(save_character_store(*rig.state, {}, store).ok());
        // The persona is changed in memory and on disk together, since the next start reads only
        // the files. A failing ASSERT_TRUE in here leaves the lambda and not the test.
        rig.state->device_config.change([](settings::DeviceConfigV1& config) {
            config.persona.avatar_id = "duck";
            config.persona.custom_name = "Quackers";
            ASSERT_TRUE(settings::save_device_config_file(config).ok());
        }, state::DeviceConfigStore::Stamp::keep);
        // Drops anything the setup recorded, so the count of zero below speaks for the activation
        // alone.
        rig.view.clear_events();

        RoleActivationFiles files;
        c.inject(files);
        if (c.crashes) {
            EXPECT_THROW((void)activate_local_role(*rig.state, rig.view.event_sink(), kId, files), SimulatedCrash)
                << c.what;
        } else {
            // When the undo fails as well, the answer still carries the first error. Memory then
            // shows the old state while the files lead the next start to the activated one.
            auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId, files);
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error().text(), failed.error().text()) << c.what;
            // The running app keeps both records as they were, and says nothing.
            expect_consistent(settings::character_store_snapshot(rig.state->characters),
                              rig.state->device_config.snapshot(), false, c.what);
            EXPECT_EQ(rig.view.events().size(), 0u) << c.what;
        }

        // The next start, on the files as the crash or failure left them.
        for (int start = 0; start < 2; ++start) {
            // The first start may have to repair the files; the second shows that the result holds
            // without the marker.
            auto next = load_app_state(rig.mdns.settings());
            const auto config = next->device_config.snapshot();
            expect_consistent(settings::character_store_snapshot(next->characters), config, c.activated_after,
                              c.what);
            // The repaired config must have reached the disk, not just the loaded state.
            EXPECT_EQ(read_file(rig.config_file()), settings::device_config_file_text(config)) << c.what;
            EXPECT_FALSE(std::filesystem::exists(rig.home.data_dir() / settings::kRoleActivationMarkerFileName))
                << c.what;
        }
    }
}

}  // namespace
}  // namespace vantrel::app
