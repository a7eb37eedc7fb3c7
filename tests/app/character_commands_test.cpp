// The character store commands on a real application state in a temporary
// home, and through the command table.
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "app/commands/character_commands.hpp"
#include "platform/events.hpp"
#include "settings/device_config.hpp"
#include "settings/role_activation.hpp"
#include "support/files.hpp"

namespace vantrel::app::commands {
namespace {

using settings::CharacterStore;
using settings::LocalCharacterRole;

// "local-" and 36 more characters, 42 in all. Cases that must fail on the id alone are made from
// this one by changing its length or a single part.
const std::string kId = "local-3f2a9c1e-7b4d-4e8a-9f00-1c2d3e4f5a6b";
// The same id with its hex letters in upper case; the "local-" prefix stays lower case because the
// id check compares it exactly.
const std::string kUpperId = "local-3F2A9C1E-7B4D-4E8A-9F00-1C2D3E4F5A6B";

using ::vantrel::testing::read_file;

// A role with fixed filler in its other two members, so a test varies only the id and the name.
// Both strings are taken by value and moved into the record.
LocalCharacterRole role(std::string id, std::string name) {
    return LocalCharacterRole{std::move(id), std::move(name), "kind", "brief"};
}

struct Rig : ::vantrel::testing::AppFixture {
    // Counts the events the view received under one name. The comparison yields a bool, so each
    // match adds 1 and anything else adds 0.
    std::size_t events(std::string_view name) {
        std::size_t n = 0;
        for (const auto& e : view.events()) n += e.name == name;
        return n;
    }
    // Both paths lie in the fixture's temporary home. The tests read these files directly, to tell
    // what reached the disk from what is only held in memory.
    std::filesystem::path characters_file() const { return home.data_dir() / "characters.json"; }
    std::filesystem::path config_file() const { return home.data_dir() / "device_config.json"; }
};

TEST(LocalRoleId, Form) {
    // The form fixes the length, the lower-case prefix and the alphabet, but not where the hyphens
    // stand. The refused ids are 41 and 43 characters long, hold a "g", or have the prefix in
    // capitals; an empty id is refused too.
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
    // Sixty one-byte characters, past the 47-byte limit for names, so the stored name is the first
    // 47 of them. An overlong name is shortened rather than refused.
    const std::string sixty(60, 'a');
    // 46 ASCII bytes then a 3-byte character: the 47-byte cut ends before it.
    const std::string split = std::string(46, 'b') + "星x";
    struct Case {
        std::string id;
        std::string name;
        std::string error;        // empty: saved
        std::string stored_name;
    };
    // The first case has both a bad id and an empty name and expects the id's error, which pins
    // the order of the two checks. A name made only of blanks and line breaks counts as empty,
    // while a line break inside a name becomes a space.
    const Case cases[] = {
        {"bad", "", "Invalid local role ID", ""},
        {kId, " \r\n \n", "A local role needs a name", ""},
        {kId, "Ada\nLovelace", "", "Ada Lovelace"},
        {kUpperId, sixty, "", sixty.substr(0, 47)},
        {kId, split, "", std::string(46, 'b')},
    };
    for (const auto& k : cases) {
        // A new home for each case. Otherwise a file or an event left by an earlier case would
        // upset the checks that a refusal writes and sends nothing.
        Rig rig;
        auto r = save_local_role(*rig.state, rig.view.event_sink(), role(k.id, k.name));
        if (!k.error.empty()) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().text(), k.error);
            // A refused role must stop before the disk and the view are touched: no file appears
            // and no event goes out.
            EXPECT_FALSE(std::filesystem::exists(rig.characters_file()));
            EXPECT_EQ(rig.events(platform::kEventCharacters), 0u);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().text();
        ASSERT_EQ(r->local_roles.size(), 1u);
        EXPECT_EQ(r->local_roles[0].name, k.stored_name);
        // The id is stored exactly as given. For the upper-case id this shows that it isn't folded
        // to lower case on the way in.
        EXPECT_EQ(r->local_roles[0].id, k.id);
        // The returned store, the one in memory and the text on disk must be the same record. A
        // change that updates just one or two of them fails here or on the next line.
        EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), *r);
        EXPECT_EQ(read_file(rig.characters_file()), settings::character_store_file_text(*r));
        EXPECT_EQ(rig.events(platform::kEventCharacters), 1u);
    }
}

TEST(SaveLocalRole, ReplacesInPlaceOrAppends) {
    Rig rig;
    const std::string other = "local-00000000-0000-0000-0000-000000000000";
    // The empty event sink is enough here, since this test looks only at the stores that the calls
    // return.
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "First")).ok());
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(other, "Second")).ok());
    // The same id again, with a new name. The role is matched by its id and overwritten where it
    // stands, so "Renamed" stays at index 0 and the list still holds two roles.
    auto r = save_local_role(*rig.state, {}, role(kId, "Renamed"));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r->local_roles.size(), 2u);
    EXPECT_EQ(r->local_roles[0].name, "Renamed");
    EXPECT_EQ(r->local_roles[1].id, other);
    // Saving a role, even twice, doesn't make it the active one; that takes activate_local_role.
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
}

TEST(ActivateLocalRole, ActivatesAndNamesThePersona) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    rig.view.clear_events();
    // Gives the persona values that differ from what the activation must write. Were it "nova"
    // already, the checks below would pass even if the configuration were never touched.
    rig.state->device_config.change([](settings::DeviceConfigV1& c) {
        c.persona.avatar_id = "duck";
        c.persona.custom_name = "Quackers";
    }, state::DeviceConfigStore::Stamp::keep);

    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Activating a role also sets the avatar to "nova" in the store. The crash test further down
    // begins with "duck" in both records and expects "nova" in both as well.
    EXPECT_EQ(r->active_avatar_id, "nova");
    EXPECT_EQ(r->active_local_role_id, kId);
    const auto config = rig.state->device_config.snapshot();
    EXPECT_EQ(config.persona.avatar_id, "nova");
    EXPECT_EQ(config.persona.custom_name, "Ada");
    // The activation writes the configuration file too, and its text must match the record in
    // memory exactly.
    EXPECT_EQ(read_file(rig.config_file()), settings::device_config_file_text(config));
    // One event for each of the two records that changed. The events were cleared after the setup,
    // so both counts belong to the activation.
    EXPECT_EQ(rig.events(platform::kEventCharacters), 1u);
    EXPECT_EQ(rig.events(platform::kEventDeviceConfig), 1u);

    // No role: the "nova" profile's nickname names the persona.
    r = activate_local_role(*rig.state, {}, std::nullopt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->active_local_role_id, std::nullopt);
    const auto* nova = settings::find_character_profile(r->profiles, "nova");
    // The lookup answers with a pointer that is null when no profile has the id, so this must be
    // fatal: the next line dereferences it.
    ASSERT_NE(nova, nullptr);
    EXPECT_EQ(rig.state->device_config.snapshot().persona.custom_name, nova->nickname);
}

TEST(ActivateLocalRole, UnknownRoleChangesNothing) {
    Rig rig;
    // No role has been saved in this rig, so kId has the right form but names nothing. Both
    // records are copied first, to show that the refusal leaves each of them equal to its copy.
    const auto store = settings::character_store_snapshot(rig.state->characters);
    const auto config = rig.state->device_config.snapshot();
    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "Local role was not found");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(rig.state->device_config.snapshot(), config);
    EXPECT_EQ(rig.view.events().size(), 0u);
}

TEST(ActivateLocalRole, UnwritableCharactersFileLeavesTheConfigurationFile) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    const auto config = rig.state->device_config.snapshot();
    // Puts the configuration on disk before the failing activation, so that there is a text to
    // compare byte for byte afterwards.
    ASSERT_TRUE(settings::save_device_config_file(config).ok());
    const std::string config_text = read_file(rig.config_file());
    const auto store = settings::character_store_snapshot(rig.state->characters);
    // A folder in the file's place: the atomic rename onto it fails, even as root.
    std::filesystem::remove(rig.characters_file());
    std::filesystem::create_directory(rig.characters_file());
    // The folder gets a child so that it isn't empty. An empty one could be removed by an ordinary
    // file removal, after which a write to that path would succeed.
    std::filesystem::create_directory(rig.characters_file() / "keep");
    rig.view.clear_events();

    auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 tests for a prefix. The rest of the message is the system's reason,
    // which this test leaves open.
    EXPECT_EQ(r.error().text().rfind("Failed to write characters.json: ", 0), 0u) << r.error().text();
    // characters.json is written before device_config.json, so a failure of the first must leave
    // the second file, both records in memory and the view as they were.
    EXPECT_EQ(read_file(rig.config_file()), config_text);
    EXPECT_EQ(rig.state->device_config.snapshot(), config);
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), store);
    EXPECT_EQ(rig.view.events().size(), 0u);
}

TEST(SaveCharacterStore, ReplacesTheWholeStore) {
    Rig rig;
    ASSERT_TRUE(save_local_role(*rig.state, {}, role(kId, "Ada")).ok());
    // Names a single member, with a trailing blank. Members that are absent take their defaults,
    // so this record has no local roles, and the blank is gone from the saved result.
    auto store = settings::character_store_from_value(nlohmann::json::parse(R"({"partner_backend":"ollama "})"));
    ASSERT_TRUE(store.ok());
    auto r = save_character_store(*rig.state, rig.view.event_sink(), *store);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // Ada was saved earlier and isn't in the new record. An empty list shows that the store is
    // replaced and not merged.
    EXPECT_TRUE(r->local_roles.empty());
    EXPECT_EQ(r->partner_backend, "ollama");
    EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), *r);
    EXPECT_EQ(read_file(rig.characters_file()), settings::character_store_file_text(*r));
}

TEST(CharacterCommands, ThroughTheCommandTable) {
    Rig rig;
    // Nested brace pairs become a JSON object here. The id is refused by the command's own rule,
    // so its error comes back as it is, without the "invalid args" wrapping that a malformed
    // argument gets.
    auto bad = rig.call("save_local_role", {{"role", {{"id", "nope"}, {"name", "X"}}}});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "Invalid local role ID");

    auto saved = rig.call("save_local_role", {{"role", {{"id", kId}, {"name", "Ada"}}}});
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    auto got = rig.call("get_character_store");
    ASSERT_TRUE(got.ok());
    // Saving and reading answer with the same JSON. The next check ties that JSON to the store in
    // memory, so the two commands can't agree on something stale.
    EXPECT_EQ(*got, *saved);
    EXPECT_EQ(*got, settings::character_store_to_json(settings::character_store_snapshot(rig.state->characters)));

    // The key is camel case, unlike the C++ parameter style, and an explicit null means that no
    // role is to be active.
    auto activated = rig.call("activate_local_role", {{"roleId", nullptr}});
    ASSERT_TRUE(activated.ok()) << activated.error().text();

    // Called with no arguments at all. The command table itself reports the missing key, naming
    // the command and the key.
    auto missing = rig.call("save_character_store");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().text(), "command save_character_store missing required key store");
}

// Bounds of the store argument, both sides of each, through the command table.
TEST(SaveCharacterStore, BoundsOfTheStoreArgument) {
    using nlohmann::json;
    // Builds n small profiles with the distinct ids p0, p1 and so on, so that the number of
    // profiles is the only thing that can be refused.
    auto profiles = [](std::size_t n) {
        json list = json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back({{"id", "p" + std::to_string(i)}});
        return list;
    };
    // Takes the profile by value, so adding the id changes only this copy, then wraps it as the
    // one profile of a store.
    auto one_profile = [](json profile) {
        profile["id"] = "mine";
        return json{{"profiles", json::array({profile})}};
    };
    // Exactly at the limit; a case that adds one more character is the first size refused. The
    // messages below spell the limits out as 65536 and 1048576, so changing a constant means
    // changing those texts too.
    const std::string text_limit(kMaxCharacterTextBytes, 't');
    const std::string picture_limit(kMaxCharacterPictureBytes, 'P');
    struct Case {
        const char* what;
        json store;
        std::string error;  // empty: saved
    };
    // Accepted cases sit exactly on a bound and refused ones are one past it. The array form has
    // its profiles as the fifth element and must meet the same limit as the object form. Pictures
    // have a larger limit of their own, and a skill that is too long is reported under `skills`.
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
        // Each case needs its own home, because the refused cases check that no characters.json
        // exists, and the accepted ones write it.
        Rig rig;
        const auto before = settings::character_store_snapshot(rig.state->characters);
        auto r = rig.call("save_character_store", {{"store", c.store}});
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().text();
            EXPECT_EQ(read_file(rig.characters_file()),
                      settings::character_store_file_text(settings::character_store_snapshot(rig.state->characters)))
                << c.what;
            continue;
        }
        ASSERT_FALSE(r.ok()) << c.what;
        // The prefix belongs to the command table and the rest is the text of the bound itself.
        // Keeping only the latter in the case lets the direct call below use it as well.
        EXPECT_EQ(r.error().text(), "invalid args `store` for command `save_character_store`: " + c.error) << c.what;
        // A store that is refused leaves no trace: memory equals the earlier copy, no file was
        // made and no event was sent.
        EXPECT_EQ(settings::character_store_snapshot(rig.state->characters), before) << c.what;
        EXPECT_FALSE(std::filesystem::exists(rig.characters_file())) << c.what;
        EXPECT_EQ(rig.events(platform::kEventCharacters), 0u) << c.what;

        // The function itself keeps the same bounds for a record from elsewhere.
        auto record = settings::character_store_from_value(c.store);
        // Some of these values may already be refused while being turned into a record. There is
        // then nothing to pass on, and the direct call is skipped.
        if (record) {
            auto direct = save_character_store(*rig.state, rig.view.event_sink(), *record);
            ASSERT_FALSE(direct.ok()) << c.what;
            // Called directly, the function gives the bare text, without the command table's
            // prefix.
            EXPECT_EQ(direct.error().text(), c.error) << c.what;
        }
    }
}

TEST(SaveCharacterStore, EmptyProfilesDoNotGrowASmallRequestIntoAHugeStore) {
    Rig rig;
    // 146 KB of "{}," would otherwise become 73,000 full default profiles.
    std::string store = R"({"profiles":[)";
    // The first profile has no comma before it and the others do. That makes 13 bytes of opening,
    // 2 for the first, 48699 times 3 for the rest and 2 to close: 146114 bytes, just over the size
    // asserted below.
    for (int i = 0; i < 48700; ++i) store += i ? ",{}" : "{}";
    store += "]}";
    ASSERT_GT(store.size(), 146000u);
    auto r = rig.call("save_character_store", {{"store", nlohmann::json::parse(store)}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(),
              "invalid args `store` for command `save_character_store`: "
              "A character store holds at most 64 profiles, not 48700");
    // The refusal must come before anything is written, so the oversized list never reaches the
    // disk.
    EXPECT_FALSE(std::filesystem::exists(rig.characters_file()));
}

// Thrown from a file step to stand for the process ending there. It doesn't derive from
// std::exception, so a handler for that type would not swallow it and carry on with the later
// steps.
struct SimulatedCrash {};

// The two records agree: the store has Ada active under "nova" and the clock
// persona is "nova" named Ada (the activation happened), or both are as
// before it ("duck" active, the persona "duck" named Quackers).
void expect_consistent(const CharacterStore& store, const settings::DeviceConfigV1& config, bool activated,
                       const char* what) {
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
    // The lambdas in the cases hold a reference to this, so it must outlive them. The same object
    // also supplies the expected error text further down.
    const Status failed = make_error("Failed to write device_config.json: disk full");
    struct Case {
        const char* what;
        // Replaces one or two steps of the activation; the steps it leaves alone keep their real
        // behaviour.
        std::function<void(RoleActivationFiles&)> inject;
        bool crashes;           // false: the command answers with an error
        bool activated_after;   // what the next start shows
    };
    // The steps run in this order: marker, characters.json, device_config.json, marker removed.
    // What the next start shows depends on whether characters.json holds the activation: a crash
    // before it is written leaves the old state, and a crash after it means the start completes
    // the activation.
    const Case cases[] = {
        {"crash after the marker",
         [](RoleActivationFiles& f) { f.write_characters = [](const CharacterStore&) -> Status { throw SimulatedCrash{}; }; },
         true, false},
        {"crash between characters.json and device_config.json",
         [](RoleActivationFiles& f) {
             // characters.json already names Ada when this throws, while device_config.json still
             // says Quackers. The next start must carry the configuration forward to match.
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
             // The capture copies the real writer before the assignment replaces it. Call 1 is the
             // activation and succeeds; call 2 is the undo and fails. So characters.json keeps the
             // new role, and the next start finishes an activation that the command had reported
             // as failed.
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
        auto store = settings::character_store_snapshot(rig.state->characters);
        // The state before the activation has to differ from the one after it in every value
        // compared, so both records start with "duck".
        store.active_avatar_id = "duck";
        ASSERT_TRUE(save_character_store(*rig.state, {}, store).ok());
        rig.state->device_config.change([](settings::DeviceConfigV1& config) {
            config.persona.avatar_id = "duck";
            config.persona.custom_name = "Quackers";
            // The configuration is saved to disk here as well. The later starts read only files,
            // so the earlier state must be in both of them, not just in memory.
            ASSERT_TRUE(settings::save_device_config_file(config).ok());
        }, state::DeviceConfigStore::Stamp::keep);
        rig.view.clear_events();

        RoleActivationFiles files;
        c.inject(files);
        if (c.crashes) {
            // The value is cast away because only the throw matters. Nothing is checked in this
            // rig's memory afterwards, as a crashed process would have lost it.
            EXPECT_THROW((void)activate_local_role(*rig.state, rig.view.event_sink(), kId, files), SimulatedCrash)
                << c.what;
        } else {
            auto r = activate_local_role(*rig.state, rig.view.event_sink(), kId, files);
            ASSERT_FALSE(r.ok()) << c.what;
            // The error is the one from device_config.json even when the undo fails too; the
            // undo's own error doesn't replace it.
            EXPECT_EQ(r.error().text(), failed.error().text()) << c.what;
            // The running app keeps both records as they were, and says nothing.
            expect_consistent(settings::character_store_snapshot(rig.state->characters),
                              rig.state->device_config.snapshot(), false, c.what);
            EXPECT_EQ(rig.view.events().size(), 0u) << c.what;
        }

        // The next start, on the files as the crash or failure left them.
        for (int start = 0; start < 2; ++start) {
            auto next = load_app_state(rig.mdns.settings());
            const auto config = next->device_config.snapshot();
            expect_consistent(settings::character_store_snapshot(next->characters), config, c.activated_after,
                              c.what);
            // The start must have brought the file into line as well, not only the record in
            // memory, or the repair would be lost once the marker is gone.
            EXPECT_EQ(read_file(rig.config_file()), settings::device_config_file_text(config)) << c.what;
            EXPECT_FALSE(std::filesystem::exists(rig.home.data_dir() / settings::kRoleActivationMarkerFileName))
                << c.what;
        }
    }
}

TEST(DeviceConfigGetCommand, AnswersTheCacheWithoutAClock) {
    Rig rig;
    // Selects HTTP with an address where no clock is expected to answer, so the reply can only
    // come from the cached configuration.
    rig.state->settings.write([](settings::DesktopSettings& s) {
        s.transport_mode = "http";
        s.clock_url = "http://127.0.0.1:1";
    });
    auto r = rig.call("device_config_get");
    ASSERT_TRUE(r.ok()) << r.error().text();
    // The command answers with JSON as text, so it is parsed before its members can be read.
    auto j = nlohmann::json::parse(*r);
    EXPECT_EQ(j["sync_via"], "cache");
    EXPECT_EQ(j["synced_from_device"], false);
    // The event goes out even though nothing came from a device.
    EXPECT_EQ(rig.events(platform::kEventDeviceConfig), 1u);
}

}  // namespace
}  // namespace vantrel::app::commands
