// Every registered command, given arguments of the wrong kind, out of range,
// null or missing, is rejected with the framework's texts or answers; none
// crashes or hangs.
#include <gtest/gtest.h>

#include "support/app_fixture.hpp"
#include "platform/audio_player.hpp"
#include "platform/url_opener.hpp"
#include "settings/settings_store.hpp"
#include "sim/cloud_sim.hpp"
#include "support/scoped_tools.hpp"

namespace vantrel::app {
namespace {

using util::Json;

Json valid_value(ArgKind kind) {
    switch (kind) {
        case ArgKind::text: return "";
        case ArgKind::boolean: return false;
        case ArgKind::u8:
        case ArgKind::u32:
        case ArgKind::u64: return 0;
        case ArgKind::bytes:
        case ArgKind::text_list:
        case ArgKind::u32_list: return Json::array();
        case ArgKind::json_value: return nullptr;
        case ArgKind::record: return Json::object();
    }
    return nullptr;
}

// Values that never fit the kind.
std::vector<Json> invalid_values(ArgKind kind) {
    switch (kind) {
        case ArgKind::text: return {5, true, Json::array(), Json::object(), 1.5};
        case ArgKind::boolean: return {"true", 1, Json::array()};
        case ArgKind::u8: return {256, -1, 1.5, "1", 1e300};
        case ArgKind::u32: return {4294967296ull, -1, 2.5, "7"};
        case ArgKind::u64: return {-1, 1.5, "1", 1e30, Json::object()};
        case ArgKind::bytes: return {Json::array({1, 256}), Json::array({-1}), "AQ==", Json::array({0.5}), Json::object()};
        case ArgKind::text_list: return {Json::array({1}), "a", Json::array({nullptr})};
        case ArgKind::u32_list: return {Json::array({-1}), Json::array({4294967296ull}), Json::array({"1"})};
        case ArgKind::json_value: return {};
        case ArgKind::record: return {"x", 5, true};
    }
    return {};
}

Json valid_args(const CommandSpec& spec) {
    Json args = Json::object();
    for (const auto& a : spec.args) args[std::string(a.key)] = valid_value(a.kind);
    return args;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(BadArguments, EveryCommandRejectsOrAnswers) {
    testing::AppFixture f;
    // No real player may start from here.
    testing::ScopedTools<platform::AudioPlayerTools> player({"/nonexistent/play", "/nonexistent/paplay"});
    // Cloud commands stay on this machine: a refused loopback port, no browser.
    testing::ScopedTools<platform::UrlOpenerTools> opener({"/nonexistent/xdg-open"});
    const std::string unreachable = sim::CloudSim::unreachable_base_url();
    auto keep_cloud_local = [&] {
        // Again before every command: a settings save may have put the default address back.
        auto s = settings::settings_snapshot(f.state->settings);
        s.cloud_base_url = unreachable;
        ASSERT_TRUE(settings::save_desktop_settings_record(f.state->settings, s));
    };
    ASSERT_FALSE(f.table->all().empty());
    for (const auto& spec : f.table->all()) {
        SCOPED_TRACE(spec.name);
        keep_cloud_local();
        for (std::size_t i = 0; i < spec.args.size(); ++i) {
            const auto& arg = spec.args[i];
            const std::string key(arg.key);
            const std::string invalid_prefix = "invalid args `" + key + "` for command `" + spec.name + "`: ";

            for (const auto& bad : invalid_values(arg.kind)) {
                auto args = valid_args(spec);
                args[key] = bad;
                auto r = f.call(spec.name, args);
                ASSERT_FALSE(r) << key << " = " << bad.dump();
                EXPECT_TRUE(starts_with(r.error().text(), invalid_prefix)) << r.error().text();
            }

            auto without = valid_args(spec);
            without.erase(key);
            auto with_null = valid_args(spec);
            with_null[key] = nullptr;
            for (const auto& args : {without, with_null}) {
                auto r = f.call(spec.name, args);
                if (arg.optional) continue;  // absent: the command runs
                ASSERT_FALSE(r) << args.dump();
                if (args.contains(key)) {
                    if (arg.kind != ArgKind::json_value) {
                        EXPECT_TRUE(starts_with(r.error().text(), invalid_prefix));
                    }
                } else {
                    EXPECT_EQ(r.error().text(), "command " + spec.name + " missing required key " + key);
                }
            }
        }
        // Arguments that are not an object, and a pile of odd values: an
        // answer or a rejection, nothing else.
        for (const Json& args : {Json(nullptr), Json::array({1, 2}), Json("text"), Json(3),
                                 Json{{"settings", {{"language", std::string("\xff\xfe")}}}},
                                 Json{{"wavPath", std::string(4096, '/')}}}) {
            auto r = f.call(spec.name, args);
            if (!r) {
                EXPECT_FALSE(r.error().text().empty());
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::app
