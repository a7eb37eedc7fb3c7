// The language the clock speaks.
#include "settings/device_language.hpp"

#include <gtest/gtest.h>

namespace vantrel::settings {
namespace {

// A blank voice language or the exact text "follow_ui" hands the choice to the UI language. Other
// texts are judged on their own: "Follow_UI" and "it" give "en", even though the UI language
// beside them is a supported one.
TEST(EffectiveDeviceLanguage, Table) {
    struct Case {
        const char* voice_lang;
        const char* ui_lang;
        const char* want;
    } cases[] = {
        {"follow_ui", "zh_TW", "zh-TW"}, {"", "ja-JP", "ja"},         {"  \t", "ko", "ko"},
        {"de", "zh-CN", "de"},           {"zh-Hant", "en", "zh-TW"}, {"Follow_UI", "ja", "en"},
        {"it", "zh-CN", "en"},           {"follow_ui", "", "en"},
    };
    for (const auto& c : cases) {
        DeviceConfigV1 config;
        config.audio.voice_lang = c.voice_lang;
        config.system.ui_lang = c.ui_lang;
        EXPECT_EQ(effective_device_language(config), c.want) << c.voice_lang << " / " << c.ui_lang;
    }
}

}  // namespace
}  // namespace vantrel::settings
