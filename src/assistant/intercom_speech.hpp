#pragma once
// The intercom's two speech companions: on-device recognition of a local
// talk recording, and the spoken line of an audio scene in the intercom's
// voice. Both block; run them on the pool.
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/desktop_settings.hpp"
#include "settings/device_config.hpp"
#include "speech/synthesis.hpp"
#include "util/result.hpp"

namespace vantrel::assistant {

// The in-process module's on-device-only recogniser: the JSON text it
// answers for a WAV file and a locale, or its binding's failure.
using LocalIntercomRecognizer = std::function<Result<std::string>(std::string_view path, std::string_view locale)>;
LocalIntercomRecognizer in_process_local_recognizer();

// The trimmed text recognised on the device. The WAV goes into a private
// temporary file, removed on every path. Errors: the file system's text,
// "Invalid audio file path", "Invalid recognition locale", the module's
// binding text, "Invalid on-device recognition response", "On-device
// recognition could not recognize this recording".
Result<std::string> recognize_local_intercom_recording(std::span<const std::uint8_t> wav, std::string_view locale,
                                                       const LocalIntercomRecognizer& recognize =
                                                           in_process_local_recognizer());

// With `intercom` and `ai_service` "openai": OpenAI speech with the intercom
// key (the settings resolve_ai_service gives); otherwise the completion
// voice of the clock's configuration.
Result<speech::SynthesizedSpeech> synthesize_with_intercom_provider(std::string_view text,
                                                                    const settings::DesktopSettings& settings,
                                                                    const settings::DeviceConfigV1& voice,
                                                                    bool intercom);

}  // namespace vantrel::assistant
