#pragma once
// The macOS application-bundle tests the speech permission rules ask. On Linux
// a program never sits in a bundle, so they answer false unless a folder is
// laid out like one (which the tests do).
#include <filesystem>

namespace vantrel::platform {

// The key whose presence in a bundle's Info.plist marks a speech-capable app.
inline constexpr const char* kSpeechUsageDescriptionKey = "NSSpeechRecognitionUsageDescription";

// True when `program` (symbolic links resolved) is "<X>.app/Contents/<dir>/<program>"
// and "<X>.app/Contents/Info.plist" (read up to 1 MiB) holds the speech usage
// description key as a plist <key>.
bool program_in_app_bundle(const std::filesystem::path& program);

// This process was launched as an app (by the session's launcher, parent pid
// 1) from a bundle that passes program_in_app_bundle.
bool is_launched_app_bundle();

}  // namespace vantrel::platform
