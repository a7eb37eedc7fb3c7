#pragma once
// The user's settings record. Member order is the declaration order that every
// JSON form writes and the positional form reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::settings {

struct DesktopSettings {
    std::string ai_service;
    std::string clock_url;
    std::string transport_mode;
    std::string preferred_usb_port;
    std::string language;
    bool auto_chime_on_stop = true;
    bool auto_tts_on_stop = false;
    bool auto_rich_card_on_reply = true;
    bool auto_inject_terminal = true;
    bool paste_to_frontmost_cursor = false;
    std::string terminal_target;
    std::string asr_mode;
    std::string asr_locale;
    bool whisper_fallback_on_unauth = true;
    std::string whisper_base_url;
    std::string whisper_api_key;
    std::string whisper_model;
    std::string tts_mode;
    std::string tts_voice;
    std::uint32_t tts_rate = 185;
    std::string openai_tts_base_url;
    std::string openai_tts_api_key;
    std::string openai_tts_model;
    std::string openai_tts_voice;
    std::string cli_bin_path;
    bool use_npx = true;
    std::string cloud_base_url;
    std::string cloud_api_token;
    std::string cloud_user_email;
    std::string cloud_user_name;
    std::int64_t cloud_credits_balance = 0;
    std::string cloud_tts_voice;
    bool cloud_fallback_to_local = true;
    bool dismissed_cloud_voice_nudge = false;
    bool cloud_onboarding_prompted = false;
    bool realtime_voice_enabled = true;
    std::string cloud_tts_provider;
    std::string cloud_asr_provider;
    std::string ollama_base_url;
    std::string ollama_model;
    std::string realtime_transport_mode;
    std::uint16_t lan_realtime_port = 18790;
    std::string local_brain_target;
    std::string openclaw_base_url;
    std::string openclaw_api_token;
    std::string openclaw_agent_id;
    std::string active_device_sku;
    std::string active_cloud_device_id;
    std::string voice_duplex_mode;
    bool auto_summarize_preliminary = true;
    bool auto_speak_confirm_summary = true;

    bool operator==(const DesktopSettings&) const = default;
};

inline constexpr int kDesktopSettingsMemberCount = 51;

// Calls fn(name, member) for every member in declaration order. `S` is
// DesktopSettings or const DesktopSettings.
template <class S, class F>
void visit_desktop_settings_members(S& s, F&& fn) {
    fn("ai_service", s.ai_service);
    fn("clock_url", s.clock_url);
    fn("transport_mode", s.transport_mode);
    fn("preferred_usb_port", s.preferred_usb_port);
    fn("language", s.language);
    fn("auto_chime_on_stop", s.auto_chime_on_stop);
    fn("auto_tts_on_stop", s.auto_tts_on_stop);
    fn("auto_rich_card_on_reply", s.auto_rich_card_on_reply);
    fn("auto_inject_terminal", s.auto_inject_terminal);
    fn("paste_to_frontmost_cursor", s.paste_to_frontmost_cursor);
    fn("terminal_target", s.terminal_target);
    fn("asr_mode", s.asr_mode);
    fn("asr_locale", s.asr_locale);
    fn("whisper_fallback_on_unauth", s.whisper_fallback_on_unauth);
    fn("whisper_base_url", s.whisper_base_url);
    fn("whisper_api_key", s.whisper_api_key);
    fn("whisper_model", s.whisper_model);
    fn("tts_mode", s.tts_mode);
    fn("tts_voice", s.tts_voice);
    fn("tts_rate", s.tts_rate);
    fn("openai_tts_base_url", s.openai_tts_base_url);
    fn("openai_tts_api_key", s.openai_tts_api_key);
    fn("openai_tts_model", s.openai_tts_model);
    fn("openai_tts_voice", s.openai_tts_voice);
    fn("cli_bin_path", s.cli_bin_path);
    fn("use_npx", s.use_npx);
    fn("cloud_base_url", s.cloud_base_url);
    fn("cloud_api_token", s.cloud_api_token);
    fn("cloud_user_email", s.cloud_user_email);
    fn("cloud_user_name", s.cloud_user_name);
    fn("cloud_credits_balance", s.cloud_credits_balance);
    fn("cloud_tts_voice", s.cloud_tts_voice);
    fn("cloud_fallback_to_local", s.cloud_fallback_to_local);
    fn("dismissed_cloud_voice_nudge", s.dismissed_cloud_voice_nudge);
    fn("cloud_onboarding_prompted", s.cloud_onboarding_prompted);
    fn("realtime_voice_enabled", s.realtime_voice_enabled);
    fn("cloud_tts_provider", s.cloud_tts_provider);
    fn("cloud_asr_provider", s.cloud_asr_provider);
    fn("ollama_base_url", s.ollama_base_url);
    fn("ollama_model", s.ollama_model);
    fn("realtime_transport_mode", s.realtime_transport_mode);
    fn("lan_realtime_port", s.lan_realtime_port);
    fn("local_brain_target", s.local_brain_target);
    fn("openclaw_base_url", s.openclaw_base_url);
    fn("openclaw_api_token", s.openclaw_api_token);
    fn("openclaw_agent_id", s.openclaw_agent_id);
    fn("active_device_sku", s.active_device_sku);
    fn("active_cloud_device_id", s.active_cloud_device_id);
    fn("voice_duplex_mode", s.voice_duplex_mode);
    fn("auto_summarize_preliminary", s.auto_summarize_preliminary);
    fn("auto_speak_confirm_summary", s.auto_speak_confirm_summary);
}

// Every member at its default. Consults the detected system language and
// searches the companion script on every call.
DesktopSettings default_desktop_settings();

// The defaults for a given system language and companion script: the four
// members that depend on the machine (language, asr_locale, cli_bin_path,
// use_npx) follow them, every other member is fixed.
DesktopSettings default_desktop_settings_for(std::string_view language, std::optional<std::string> cli_bin_path);

// A deep copy (records share no storage).
DesktopSettings clone_desktop_settings(const DesktopSettings& settings);

// Defaults of single members, used by the readers for absent members.
std::string default_realtime_transport_mode();
std::string default_local_brain_target();
std::string default_openclaw_base_url();
std::string default_openclaw_agent_id();
std::string default_active_device_sku();
std::string default_voice_duplex_mode();

}  // namespace vantrel::settings
