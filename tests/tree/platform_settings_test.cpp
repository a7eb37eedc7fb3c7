// Tests change a setting of the platform layer only through
// testing::ScopedTools, which puts the old value back even when a test ends
// early on a failed ASSERT: no line of tests/ or bench/ calls one of the
// platform's setters itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::tree {
namespace {

namespace fs = std::filesystem;

// The setters of the platform layer's settings (and of its last terminal app).
constexpr std::array<std::string_view, 15> kSetters = {
    "set_audio_player_tools", "set_desktop_tools",      "set_serial_paths",
    "set_speech_synth_tools", "set_speech_model_paths", "set_tls_trust_settings",
    "set_url_opener_tools",   "set_usb_registry_settings", "set_last_terminal_app",
    "set_speech_recognizer_backend", "set_credential_store", "set_openai_api_settings",
    "set_socket_owner_settings", "set_sealed_link_settings", "set_neighbour_table_settings",
};
// The one file that may call them, and this check, whose cases name them.
constexpr std::string_view kGuard = "tests/support/scoped_tools.hpp";
constexpr std::string_view kThisCheck = "tests/tree/platform_settings_test.cpp";

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The setter a line of `file` calls by hand, if any.
std::optional<std::string> setter_called(std::string_view file, std::string_view line) {
    if (file == kGuard || file == kThisCheck) return std::nullopt;
    for (std::string_view setter : kSetters) {
        for (auto at = line.find(setter); at != std::string_view::npos; at = line.find(setter, at + 1)) {
            if (at > 0 && name_char(line[at - 1])) continue;
            auto after = line.find_first_not_of(" \t", at + setter.size());
            if (after != std::string_view::npos && line[after] == '(') return std::string(setter);
        }
    }
    return std::nullopt;
}

TEST(PlatformSettings, OnlyScopedToolsChangesThem) {
    const fs::path root = VANTREL_SOURCE_DIR;
    std::size_t files = 0;
    for (std::string_view folder : {"tests", "bench"}) {
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const auto ext = entry.path().extension();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
            ++files;
            const std::string file = fs::relative(entry.path(), root).generic_string();
            std::ifstream in(entry.path());
            std::string text;
            for (int n = 1; std::getline(in, text); ++n)
                if (auto setter = setter_called(file, text))
                    ADD_FAILURE() << file << ":" << n << ": " << *setter
                                  << " set by hand (use testing::ScopedTools from support/scoped_tools.hpp)";
        }
    }
    EXPECT_GT(files, 0u);  // the walk found the tree
}

TEST(PlatformSettings, TheCheckBreaksOnlyOnCalls) {
    struct Case {
        std::string_view file;
        std::string_view line;
        bool broken;
    };
    const Case cases[] = {
        {"tests/app/x_test.cpp", "    platform::set_audio_player_tools({});", true},
        {"tests/app/x_test.cpp", "set_desktop_tools (t);", true},
        {"bench/x.cpp", "  set_serial_paths(paths);", true},
        {"tests/app/x_test.cpp", "    platform::set_sealed_link_settings({port});", true},
        {"tests/app/x_test.cpp", "    testing::ScopedTools<platform::AudioPlayerTools> tools({});", false},
        {"tests/app/x_test.cpp", "// set_desktop_tools is what the guard calls", false},
        {"tests/app/x_test.cpp", "    reset_desktop_tools(t);", false},
        {"tests/app/x_test.cpp", "    auto t = platform::desktop_tools();", false},
        {kGuard, "    static void set(T v) { platform::set_desktop_tools(v); }", false},
    };
    for (const auto& c : cases) EXPECT_EQ(setter_called(c.file, c.line).has_value(), c.broken) << c.line;
}

}  // namespace
}  // namespace vantrel::tree
