#pragma once
// The search for the companion package's entry script, which the coding
// agents' hooks run: only a script no one else can have planted or changed.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantrel::settings {

namespace fs = std::filesystem;

// Canonical path of the companion package's entry script, or nothing.
std::optional<std::string> find_companion_cli_script();

// The same search with its inputs given: the build-time source directory and
// the running executable's path (either may be absent).
std::optional<std::string> find_companion_cli_script_from(const std::optional<fs::path>& build_base_dir,
                                                          const std::optional<fs::path>& executable);

// Every candidate of the search, in the order tested.
std::vector<fs::path> companion_cli_candidates(const std::optional<fs::path>& build_base_dir,
                                               const std::optional<fs::path>& executable);

}  // namespace vantrel::settings
