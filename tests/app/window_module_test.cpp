// The window lives in a module the program opens only to show a window: the
// program and --headless hold no GTK or WebKit, and a missing or broken
// module, or a missing display, is a clear error.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/desktop_process.hpp"
#include "app/run.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_home.hpp"

namespace vantrel::app {
namespace {

using testing::DesktopProcess;
using testing::TempHome;

// Libraries of the window that nothing but the window module may bring in.
constexpr std::string_view kWindowLibraries[] = {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk",
                                                 "libayatana-appindicator", "libgdk_pixbuf"};

// Searches the whole text for plain substrings, so the same helper serves ldd output and a /proc
// maps listing. Each library is reported at most once however often it occurs, in the order of
// kWindowLibraries. An empty result therefore means none was found, and a result as long as the
// array means all were.
std::vector<std::string> window_libraries_in(const std::string& text) {
    std::vector<std::string> found;
    for (auto name : kWindowLibraries)
        if (text.find(name) != std::string::npos) found.emplace_back(name);
    return found;
}

// A failed run records a test failure but still returns an empty string, which looks the same as a
// file without window libraries. Callers have to check that the listing is real before they rely
// on something being absent from it.
std::string ldd(const std::filesystem::path& file) {
    auto run = platform::run_process({.argv = {"/usr/bin/ldd", file.string()}, .timeout = std::chrono::seconds(60)});
    EXPECT_TRUE(run && run->success()) << file << (run ? run->err : run.error().text());
    return run ? run->out : "";
}

TEST(WindowModule, OnlyTheModuleLinksTheWindowLibraries) {
    const auto program = testing::desktop_binary();
    const auto module = program.parent_path() / VANTREL_WINDOW_MODULE_FILE;
    ASSERT_TRUE(std::filesystem::exists(module)) << module;
    const std::string program_libs = ldd(program);
    // An empty listing would satisfy the next check too, so libc.so has to appear first as proof
    // that ldd listed something.
    ASSERT_NE(program_libs.find("libc.so"), std::string::npos) << program_libs;
    EXPECT_EQ(window_libraries_in(program_libs), std::vector<std::string>{}) << program_libs;
    // The module is where they went.
    EXPECT_EQ(window_libraries_in(ldd(module)).size(), std::size(kWindowLibraries));
}

TEST(WindowModule, HeadlessLoadsNoWindowLibrary) {
    TempHome home;
    DesktopProcess app(home);
    ASSERT_TRUE(app.wait_ready());
    // The maps file shows what is really mapped into the running process, including libraries
    // opened at run time that ldd cannot see. It is read only after wait_ready, when startup is
    // over.
    const std::string maps = testing::read_file("/proc/" + std::to_string(app.pid()) + "/maps");
    ASSERT_NE(maps.find("libc.so"), std::string::npos);
    EXPECT_EQ(window_libraries_in(maps), std::vector<std::string>{});
    EXPECT_EQ(maps.find(VANTREL_WINDOW_MODULE_FILE), std::string::npos);
}

TEST(WindowModule, WithoutADisplayTheProgramSaysSo) {
    TempHome home;
    platform::ProcessSpec spec;
    spec.argv = {testing::desktop_binary().string()};
    spec.timeout = std::chrono::seconds(120);
    spec.env_set = testing::clock_search_env(home);
    spec.env_set.emplace_back("HOME", home.path().string());
    // Both variables go, because GTK can open its display through X11 or Wayland and one left over
    // from the developer's session would let the window open.
    spec.env_unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    auto run = platform::run_process(spec);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exit_code, 1);
    EXPECT_NE(run->err.find("error while running Vantrel Desktop app: cannot open the display\n"), std::string::npos)
        << run->err;
}

TEST(WindowModule, AMissingOrBrokenModuleIsAnErrorNamingIt) {
    TempHome home;
    const auto text_file = home.path() / "not-a-library.so";
    testing::write_file(text_file, "not a library\n");
    struct Case {
        std::filesystem::path module;
        std::vector<std::string> in_error;
    } cases[] = {
        {home.path() / "missing.so", {home.path().string() + "/missing.so could not be loaded: "}},
        {text_file, {text_file.string() + " could not be loaded: "}},
        // A library that loads but is no window module.
        {"libz.so.1", {"the window module libz.so.1 has no entry point vantrel_window_run"}},
    };
    // Only the start of each loader message is compared, up to the colon, because the reason after
    // it comes from the system's dynamic loader.
    for (const auto& c : cases) {
        auto loaded = load_window_module(c.module);
        ASSERT_FALSE(loaded) << c.module;
        for (const auto& part : c.in_error)
            EXPECT_NE(loaded.error().text().find(part), std::string::npos) << loaded.error().text();
    }
    // Looked for beside this test program and in <prefix>/lib/vantrel/, where
    // no module is.
    auto searched = load_window_module();
    ASSERT_FALSE(searched);
    auto candidates = window_module_candidates();
    ASSERT_EQ(candidates.size(), 2u);
    // Two parent_path calls strip the file name and its folder, so /p/bin/module gives the prefix
    // /p and the second candidate /p/lib/vantrel/module.
    EXPECT_EQ(candidates[1], candidates[0].parent_path().parent_path() / "lib" / "vantrel" / VANTREL_WINDOW_MODULE_FILE);
    // The error has to name every place searched, so a user can see where the module was expected.
    for (const auto& candidate : candidates)
        EXPECT_NE(searched.error().text().find(candidate.string()), std::string::npos) << searched.error().text();
    EXPECT_NE(searched.error().text().find("the window module libvantrel-window.so was not found"), std::string::npos);
}

// The counterpart of the failing loads above: the built module yields a non-null entry point. It
// is not called here, so the test needs no display.
TEST(WindowModule, TheBuildsModuleLoads) {
    auto loaded = load_window_module(testing::desktop_binary().parent_path() / VANTREL_WINDOW_MODULE_FILE);
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_NE(*loaded, nullptr);
}

}  // namespace
}  // namespace vantrel::app
