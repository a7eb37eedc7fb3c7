#include "settings/desktop_settings.hpp"

#include <utility>

#include "settings/defaults.hpp"
#include "settings/language.hpp"
#include "settings/companion_script.hpp"

namespace vantrel::settings {

std::string default_realtime_transport_mode() { return "auto"; }
std::string default_local_brain_target() { return "openclaw"; }
std::string default_openclaw_base_url() { return std::string(kDefaultOpenclawBaseUrl); }
std::string default_openclaw_agent_id() { return "main"; }
std::string default_active_device_sku() { return "orb-4"; }
std::string default_voice_duplex_mode() { return "half_duplex"; }

DesktopSettings default_desktop_settings() {
    return default_desktop_settings_for(detect_system_language(), find_companion_cli_script());
}

DesktopSettings default_desktop_settings_for(std::string_view language, std::optional<std::string> cli) {
    DesktopSettings s;
    s.ai_service = "vantrel";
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
    s.asr_mode = "macos";
    s.asr_locale = speech_locale_for_language(language);
    s.whisper_fallback_on_unauth = true;
    s.whisper_base_url = std::string(kOpenAiV1BaseUrl);
    s.whisper_api_key = "";
    s.whisper_model = "whisper-1";
    s.tts_mode = "macos";
    s.tts_voice = "auto";
    s.tts_rate = 185;
    s.openai_tts_base_url = std::string(kOpenAiV1BaseUrl);
    s.openai_tts_api_key = "";
    s.openai_tts_model = "tts-1";
    s.openai_tts_voice = "alloy";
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
