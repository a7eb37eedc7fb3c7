#pragma once
// The one way tests change a setting of the platform layer: a guard that
// sets it and puts back what was there before, even when the test ends early
// on a failed ASSERT. Tests never call the platform's set_* functions
// themselves (tests/tree checks that).
//
//   testing::ScopedTools<platform::DesktopTools> tools(fake.logging_tools());
//   tools.set(other);  // a later change, still undone at the end
#include <filesystem>
#include <string>
#include <utility>

#include "platform/audio_player.hpp"
#include "platform/credential_store.hpp"
#include "platform/desktop_tools.hpp"
#include "platform/lan_network.hpp"
#include "platform/neighbour_table.hpp"
#include "platform/openai_api.hpp"
#include "platform/sealed_link_port.hpp"
#include "platform/serial_paths.hpp"
#include "platform/socket_owner.hpp"
#include "platform/speech_recognizer.hpp"
#include "platform/speech_synthesizer.hpp"
#include "platform/terminal_apps.hpp"
#include "platform/tls_trust.hpp"
#include "platform/url_opener.hpp"
#include "platform/usb_registry.hpp"

namespace vantrel::testing {

// The terminal or editor last seen in front (process-wide state of the
// platform layer), as a setting type of its own.
struct LastTerminalApp {
    std::string name;
};

// How each setting is read and written.
template <class T>
struct PlatformSetting;

#define VANTREL_PLATFORM_SETTING(Type, getter, setter)          \
    template <>                                                 \
    struct PlatformSetting<Type> {                              \
        static Type get() { return getter(); }                  \
        static void set(Type value) { setter(std::move(value)); } \
    }

VANTREL_PLATFORM_SETTING(platform::AudioPlayerTools, platform::audio_player_tools, platform::set_audio_player_tools);
VANTREL_PLATFORM_SETTING(platform::DesktopTools, platform::desktop_tools, platform::set_desktop_tools);
VANTREL_PLATFORM_SETTING(platform::LanNetworkSettings, platform::lan_network_settings,
                         platform::set_lan_network_settings);
VANTREL_PLATFORM_SETTING(platform::NeighbourTableSettings, platform::neighbour_table_settings,
                         platform::set_neighbour_table_settings);
VANTREL_PLATFORM_SETTING(platform::OpenAiApiSettings, platform::openai_api_settings, platform::set_openai_api_settings);
VANTREL_PLATFORM_SETTING(platform::SerialPaths, platform::serial_paths, platform::set_serial_paths);
VANTREL_PLATFORM_SETTING(platform::SocketOwnerSettings, platform::socket_owner_settings,
                         platform::set_socket_owner_settings);
VANTREL_PLATFORM_SETTING(platform::SpeechSynthTools, platform::speech_synth_tools, platform::set_speech_synth_tools);
VANTREL_PLATFORM_SETTING(platform::SpeechModelPaths, platform::speech_model_paths, platform::set_speech_model_paths);
VANTREL_PLATFORM_SETTING(platform::TlsTrustSettings, platform::tls_trust_settings, platform::set_tls_trust_settings);
VANTREL_PLATFORM_SETTING(platform::UrlOpenerTools, platform::url_opener_tools, platform::set_url_opener_tools);
VANTREL_PLATFORM_SETTING(platform::UsbRegistrySettings, platform::usb_registry_settings,
                         platform::set_usb_registry_settings);
VANTREL_PLATFORM_SETTING(platform::SealedLinkSettings, platform::sealed_link_settings,
                         platform::set_sealed_link_settings);
#undef VANTREL_PLATFORM_SETTING

template <>
struct PlatformSetting<LastTerminalApp> {
    static LastTerminalApp get() { return {platform::last_terminal_app()}; }
    static void set(LastTerminalApp value) { platform::set_last_terminal_app(std::move(value.name)); }
};

// The recogniser table: restored by pointer (nullptr is the Linux one).
template <>
struct PlatformSetting<const platform::SpeechRecognizerBackend*> {
    static const platform::SpeechRecognizerBackend* get() { return &platform::speech_recognizer_backend(); }
    static void set(const platform::SpeechRecognizerBackend* b) { platform::set_speech_recognizer_backend(b); }
};

// The credential store: restored by pointer (nullptr is the Secret Service one).
template <>
struct PlatformSetting<const platform::CredentialStore*> {
    static const platform::CredentialStore* get() { return &platform::credential_store(); }
    static void set(const platform::CredentialStore* s) { platform::set_credential_store(s); }
};

template <class T>
class ScopedTools {
public:
    // Keeps the setting as it is (to be changed with set()).
    ScopedTools() : saved_(PlatformSetting<T>::get()) {}
    explicit ScopedTools(T value) : ScopedTools() { set(std::move(value)); }
    ~ScopedTools() { PlatformSetting<T>::set(saved_); }
    ScopedTools(const ScopedTools&) = delete;
    ScopedTools& operator=(const ScopedTools&) = delete;

    void set(T value) { PlatformSetting<T>::set(std::move(value)); }
    T current() const { return PlatformSetting<T>::get(); }
    const T& saved() const { return saved_; }

private:
    T saved_;
};

}  // namespace vantrel::testing
