/*
 * Resolves the language the clock speaks and normalises it on the way out, so a configuration that
 * has not passed through apply_device_config also gives a supported code.
 */
#include "settings/device_language.hpp"

#include "settings/language.hpp"
#include "util/text.hpp"

namespace vantrel::settings {

std::string_view effective_device_language(const DeviceConfigV1& config) {
    const std::string& voice_lang = config.audio.voice_lang;
    if (voice_lang == "follow_ui" || util::trim_unicode(voice_lang).empty())
        return normalize_clock_language(config.system.ui_lang);
    return normalize_clock_language(voice_lang);
}

}  // namespace vantrel::settings
