/*
 * Converts the settings' modes between enum and text and builds the default record.
 * default_desktop_settings gathers the two inputs that depend on the machine, the system language
 * and the companion script, and passes them to default_desktop_settings_for, which combines them
 * with literals and the constants of defaults.hpp. The duplex mode is read loosely and always
 * comes back as one of its two values, while the three service modes are matched exactly and fall
 * back to `other`.
 */
#include "settings/desktop_settings.hpp"

#include <utility>

#include "settings/defaults.hpp"
#include "settings/language.hpp"
#include "settings/companion_script.hpp"
#include "util/text.hpp"

namespace vantrel::settings {

// --- Edge converters of the modes (the only place their texts are compared)

VoiceDuplexMode voice_duplex_mode_of(std::string_view text) {
    // Case, outer blanks and "-" are folded before comparing, so " Full-Duplex " becomes
    // "full_duplex" and matches.
    std::string mode = util::ascii_lower(util::trim_unicode(text));
    for (char& c : mode)
        if (c == '-') c = '_';
    // "fullduplex" needs its own entry because the folding never inserts a "_". "agora" is
    // accepted on input only: voice_duplex_mode_text writes the mode back as "full_duplex".
    if (mode == "agora" || mode == "fullduplex" || mode == "full_duplex") return VoiceDuplexMode::full_duplex;
    return VoiceDuplexMode::half_duplex;
}

std::string_view voice_duplex_mode_text(VoiceDuplexMode mode) {
    return mode == VoiceDuplexMode::full_duplex ? "full_duplex" : "half_duplex";
}

}  // namespace vantrel::settings

namespace vantrel::util {

using settings::AiService;
using settings::AsrMode;
using settings::TtsMode;

// No trimming or case folding here, so " local" and "Local" both give `other`.
AiService EnumTexts<AiService>::from_text(std::string_view text) {
    if (text == "vantrel") return AiService::vantrel;
    if (text == "openai") return AiService::openai;
    if (text == "local") return AiService::local;
    return AiService::other;
}
// `other` has no text of its own and yields "", which from_text maps to `other` again. With no
// default label, a compiler that warns about switches can point out a newly added enumerator.
std::string_view EnumTexts<AiService>::to_text(AiService value) {
    switch (value) {
        case AiService::vantrel: return "vantrel";
        case AiService::openai: return "openai";
        case AiService::local: return "local";
        case AiService::other: break;
    }
    return "";
}

AsrMode EnumTexts<AsrMode>::from_text(std::string_view text) {
    if (text == "macos") return AsrMode::macos;
    if (text == "vantrel_cloud") return AsrMode::vantrel_cloud;
    if (text == "whisper") return AsrMode::whisper;
    return AsrMode::other;
}
std::string_view EnumTexts<AsrMode>::to_text(AsrMode value) {
    switch (value) {
        case AsrMode::macos: return "macos";
        case AsrMode::vantrel_cloud: return "vantrel_cloud";
        case AsrMode::whisper: return "whisper";
        case AsrMode::other: break;
    }
    return "";
}

TtsMode EnumTexts<TtsMode>::from_text(std::string_view text) {
    if (text == "macos") return TtsMode::macos;
    if (text == "vantrel_cloud") return TtsMode::vantrel_cloud;
    if (text == "openai") return TtsMode::openai;
    return TtsMode::other;
}
std::string_view EnumTexts<TtsMode>::to_text(TtsMode value) {
    switch (value) {
        case TtsMode::macos: return "macos";
        case TtsMode::vantrel_cloud: return "vantrel_cloud";
        case TtsMode::openai: return "openai";
        case TtsMode::other: break;
    }
    return "";
}

}  // namespace vantrel::util

namespace vantrel::settings {

// default_desktop_settings_for takes its values from these functions too, so a change here reaches
// both the full record and single-member users. The similar `transport_mode` is a separate "auto"
// literal there.
std::string default_realtime_transport_mode() { return "auto"; }
std::string default_local_brain_target() { return "openclaw"; }
std::string default_openclaw_base_url() { return std::string(kDefaultOpenclawBaseUrl); }
std::string default_openclaw_agent_id() { return "main"; }
std::string default_active_device_sku() { return "orb-4"; }
VoiceDuplexMode default_voice_duplex_mode() { return VoiceDuplexMode::half_duplex; }

DesktopSettings default_desktop_settings() {
    return default_desktop_settings_for(detect_system_language(), find_companion_cli_script());
}

DesktopSettings default_desktop_settings_for(std::string_view language, std::optional<std::string> cli) {
    // Some members also have initialisers in the struct, such as tts_rate with 185; the
    // assignments below win, so change both places together.
    DesktopSettings s;
    s.ai_service = AiService::vantrel;
    s.clock_url = std::string(kDefaultClockUrl);
    s.transport_mode = "auto";
    s.preferred_usb_port = "";
    s.language = std::string(language);
    s.auto_chime_on_stop = true;
    s.auto_tts_on_stop = false;
    s.auto_rich_card_on_reply = true;
    s.auto_inject_terminal = true;
    s.paste_to_frontmost_cursor = false;
    s.terminal_target = "auto";
    s.asr_mode = AsrMode::macos;
    s.asr_locale = speech_locale_for_language(language);
    s.whisper_fallback_on_unauth = true;
    s.whisper_base_url = std::string(kOpenAiV1BaseUrl);
    s.whisper_api_key = "";
    s.whisper_model = "whisper-1";
    s.tts_mode = TtsMode::macos;
    s.tts_voice = "auto";
    s.tts_rate = 185;
    s.openai_tts_base_url = std::string(kOpenAiV1BaseUrl);
    s.openai_tts_api_key = "";
    s.openai_tts_model = "tts-1";
    s.openai_tts_voice = "alloy";
    // No script is stored as an empty path, and the next line depends on that: a found path gives
    // use_npx = false, an absent or empty one gives true. Keep these two lines in this order.
    s.cli_bin_path = std::move(cli).value_or("");
    s.use_npx = s.cli_bin_path.empty();
    s.cloud_base_url = std::string(kDefaultCloudBaseUrl);
    s.cloud_api_token = "";
    s.cloud_user_email = "";
    s.cloud_user_name = "";
    s.cloud_credits_balance = 0;
    s.cloud_tts_voice = "auto";
    s.cloud_fallback_to_local = true;
    s.dismissed_cloud_voice_nudge = false;
    s.cloud_onboarding_prompted = false;
    s.realtime_voice_enabled = true;
    s.cloud_tts_provider = "auto";
    s.cloud_asr_provider = "auto";
    s.ollama_base_url = std::string(kDefaultOllamaBaseUrl);
    s.ollama_model = std::string(kDefaultOllamaModel);
    s.realtime_transport_mode = default_realtime_transport_mode();
    // The constant is a plain unsigned and the cast doesn't check it: 18790 fits, but 65536 would
    // silently become 0.
    s.lan_realtime_port = static_cast<std::uint16_t>(kDefaultLanRealtimePort);
    s.local_brain_target = default_local_brain_target();
    s.openclaw_base_url = default_openclaw_base_url();
    s.openclaw_api_token = "";
    s.openclaw_agent_id = default_openclaw_agent_id();
    s.active_device_sku = default_active_device_sku();
    s.active_cloud_device_id = "";
    s.voice_duplex_mode = default_voice_duplex_mode();
    s.auto_summarize_preliminary = true;
    s.auto_speak_confirm_summary = true;
    return s;
}

DesktopSettings clone_desktop_settings(const DesktopSettings& settings) { return settings; }

}  // namespace vantrel::settings
