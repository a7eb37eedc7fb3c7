#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::platform {

// A process environment variable; nothing when unset. An empty value is set.
std::optional<std::string> env_var(const char* name);

// Path of the running executable (/proc/self/exe); nothing when unknown.
std::optional<std::filesystem::path> current_executable();

}  // namespace vantrel::platform
