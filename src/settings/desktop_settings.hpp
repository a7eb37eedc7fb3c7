#pragma once
// The user's settings record. Member order is the declaration order that every
// JSON form writes and the positional form reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/record_table.hpp"
#include "util/text_enum.hpp"

namespace vantrel::settings {

// The settings' modes. The file keeps whatever text it holds for the first
// three (a text outside the set reads as `other` and is written back as it
// was); the duplex mode is closed when it is read.
enum class AiService { vantrel, openai, local, other };  // compared exactly: "OpenAI" is other
enum class AsrMode { macos, vantrel_cloud, whisper, other };
enum class TtsMode { macos, vantrel_cloud, openai, other };
enum class VoiceDuplexMode { half_duplex, full_duplex };

// The edge converters: "full_duplex", "fullduplex" and "agora" (trimmed,
// ASCII case ignored, "-" as "_") are full duplex, anything else half.
VoiceDuplexMode voice_duplex_mode_of(std::string_view text);
std::string_view voice_duplex_mode_text(VoiceDuplexMode mode);

}  // namespace vantrel::settings

template <>
struct vantrel::util::EnumTexts<vantrel::settings::AiService> {
    static settings::AiService from_text(std::string_view text);
    static std::string_view to_text(settings::AiService value);
};
template <>
struct vantrel::util::EnumTexts<vantrel::settings::AsrMode> {
    static settings::AsrMode from_text(std::string_view text);
    static std::string_view to_text(settings::AsrMode value);
};
template <>
struct vantrel::util::EnumTexts<vantrel::settings::TtsMode> {
    static settings::TtsMode from_text(std::string_view text);
    static std::string_view to_text(settings::TtsMode value);
};

namespace vantrel::settings {

struct DesktopSettings {
    util::TextEnum<AiService> ai_service;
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
    util::TextEnum<AsrMode> asr_mode;
    std::string asr_locale;
    bool whisper_fallback_on_unauth = true;
    std::string whisper_base_url;
    std::string whisper_api_key;
    std::string whisper_model;
    util::TextEnum<TtsMode> tts_mode;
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
    VoiceDuplexMode voice_duplex_mode = VoiceDuplexMode::half_duplex;
    bool auto_summarize_preliminary = true;
    bool auto_speak_confirm_summary = true;

    bool operator==(const DesktopSettings&) const = default;
};

// Every JSON form of the record: the file, the event payload, the
// `get_settings` answer, the positional form.
inline constexpr auto kDesktopSettingsMembers = util::record_table<DesktopSettings>(
    "DesktopSettings",
    util::member("ai_service", &DesktopSettings::ai_service),
    util::member("clock_url", &DesktopSettings::clock_url),
    util::member("transport_mode", &DesktopSettings::transport_mode),
    util::member("preferred_usb_port", &DesktopSettings::preferred_usb_port),
    util::member("language", &DesktopSettings::language),
    util::member("auto_chime_on_stop", &DesktopSettings::auto_chime_on_stop),
    util::member("auto_tts_on_stop", &DesktopSettings::auto_tts_on_stop),
    util::member("auto_rich_card_on_reply", &DesktopSettings::auto_rich_card_on_reply),
    util::member("auto_inject_terminal", &DesktopSettings::auto_inject_terminal),
    util::member("paste_to_frontmost_cursor", &DesktopSettings::paste_to_frontmost_cursor),
    util::member("terminal_target", &DesktopSettings::terminal_target),
    util::member("asr_mode", &DesktopSettings::asr_mode),
    util::member("asr_locale", &DesktopSettings::asr_locale),
    util::member("whisper_fallback_on_unauth", &DesktopSettings::whisper_fallback_on_unauth),
    util::member("whisper_base_url", &DesktopSettings::whisper_base_url),
    util::member("whisper_api_key", &DesktopSettings::whisper_api_key),
    util::member("whisper_model", &DesktopSettings::whisper_model),
    util::member("tts_mode", &DesktopSettings::tts_mode),
    util::member("tts_voice", &DesktopSettings::tts_voice),
    util::member("tts_rate", &DesktopSettings::tts_rate),
    util::member("openai_tts_base_url", &DesktopSettings::openai_tts_base_url),
    util::member("openai_tts_api_key", &DesktopSettings::openai_tts_api_key),
    util::member("openai_tts_model", &DesktopSettings::openai_tts_model),
    util::member("openai_tts_voice", &DesktopSettings::openai_tts_voice),
    util::member("cli_bin_path", &DesktopSettings::cli_bin_path),
    util::member("use_npx", &DesktopSettings::use_npx),
    util::member("cloud_base_url", &DesktopSettings::cloud_base_url),
    util::member("cloud_api_token", &DesktopSettings::cloud_api_token),
    util::member("cloud_user_email", &DesktopSettings::cloud_user_email),
    util::member("cloud_user_name", &DesktopSettings::cloud_user_name),
    util::member("cloud_credits_balance", &DesktopSettings::cloud_credits_balance),
    util::member("cloud_tts_voice", &DesktopSettings::cloud_tts_voice),
    util::member("cloud_fallback_to_local", &DesktopSettings::cloud_fallback_to_local),
    util::member("dismissed_cloud_voice_nudge", &DesktopSettings::dismissed_cloud_voice_nudge),
    util::member("cloud_onboarding_prompted", &DesktopSettings::cloud_onboarding_prompted),
    util::member("realtime_voice_enabled", &DesktopSettings::realtime_voice_enabled),
    util::member("cloud_tts_provider", &DesktopSettings::cloud_tts_provider),
    util::member("cloud_asr_provider", &DesktopSettings::cloud_asr_provider),
    util::member("ollama_base_url", &DesktopSettings::ollama_base_url),
    util::member("ollama_model", &DesktopSettings::ollama_model),
    util::member("realtime_transport_mode", &DesktopSettings::realtime_transport_mode),
    util::member("lan_realtime_port", &DesktopSettings::lan_realtime_port),
    util::member("local_brain_target", &DesktopSettings::local_brain_target),
    util::member("openclaw_base_url", &DesktopSettings::openclaw_base_url),
    util::member("openclaw_api_token", &DesktopSettings::openclaw_api_token),
    util::member("openclaw_agent_id", &DesktopSettings::openclaw_agent_id),
    util::member("active_device_sku", &DesktopSettings::active_device_sku),
    util::member("active_cloud_device_id", &DesktopSettings::active_cloud_device_id),
    util::member("voice_duplex_mode", &DesktopSettings::voice_duplex_mode,
                 util::EnumText<VoiceDuplexMode>{voice_duplex_mode_text, voice_duplex_mode_of}),
    util::member("auto_summarize_preliminary", &DesktopSettings::auto_summarize_preliminary),
    util::member("auto_speak_confirm_summary", &DesktopSettings::auto_speak_confirm_summary));

inline constexpr int kDesktopSettingsMemberCount = static_cast<int>(decltype(kDesktopSettingsMembers)::size);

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
VoiceDuplexMode default_voice_duplex_mode();

}  // namespace vantrel::settings
