#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace vantrel::platform {

// A process environment variable; nothing when unset. An empty value is set.
std::optional<std::string> env_var(const char* name);

// The program to run for a tool setting: a name with "/" is taken as a path
// and must be executable; a bare name is looked up in PATH. Nothing when not
// found.
std::optional<std::string> find_program(const std::string& name);

// Path of the running executable (/proc/self/exe); nothing when unknown.
std::optional<std::filesystem::path> current_executable();

}  // namespace vantrel::platform
