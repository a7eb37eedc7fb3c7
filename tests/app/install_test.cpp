// `cmake --install` of this build into a temporary prefix: every file lands
// where the desktop expects it, the menu entry and the software-centre file
// pass their validators, each icon is the design at its folder's size, and
// the installed program finds its speech helper in <prefix>/lib/vantrel/.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "app/tray.hpp"
#include "media/picture.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "support/bridge_test_client.hpp"
#include "support/desktop_process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::app {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

struct Icon {
    std::string folder;
    std::uint32_t pixels;
};

const std::vector<Icon> kIcons = {
    {"16x16", 16},   {"24x24", 24},    {"32x32", 32},   {"48x48", 48},        {"64x64", 64},
    {"128x128", 128}, {"256x256", 256}, {"32x32@2", 64}, {"128x128@2", 256},
};

std::string icon_path(const Icon& icon) { return "share/icons/hicolor/" + icon.folder + "/apps/com.vantrel.desktop.png"; }

platform::ProcessOutput run(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.timeout = std::chrono::minutes(5);
    auto out = platform::run_process(spec);
    if (!out) {
        platform::ProcessOutput failed;
        failed.err = out.error().text();
        return failed;
    }
    return *out;
}

// Width and height from the PNG's IHDR chunk, read apart from any decoder.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& png) {
    static constexpr unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(kSignature), std::end(kSignature), png.begin(),
                                       [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); }) ||
        png.compare(12, 4, "IHDR") != 0)
        return {0, 0};
    auto be32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

TEST(InstallCheck, EveryFileInPlaceAndTheProgramFindsItsHelper) {
    const auto build_dir = platform::env_var("VANTREL_TEST_BINARY_DIR");
    ASSERT_TRUE(build_dir) << "VANTREL_TEST_BINARY_DIR is not set";
    testing::TempDir dir("vantrel-install");
    const fs::path prefix = fs::canonical(dir.path()) / "prefix";

    auto installed = run({VANTREL_CMAKE_COMMAND, "--install", *build_dir, "--prefix", prefix.string()});
    ASSERT_TRUE(installed.success()) << installed.out << installed.err;

    // Exactly these files, nothing missing and nothing else.
    std::set<std::string> expected = {
        "bin/vantrel-desktop",
        "lib/vantrel/pelk-speech",
        "lib/vantrel/libvantrel-window.so",
        "share/applications/com.vantrel.desktop.desktop",
        "share/metainfo/com.vantrel.desktop.metainfo.xml",
    };
    for (const auto& icon : kIcons) expected.insert(icon_path(icon));
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(prefix))
        if (!entry.is_directory()) found.insert(fs::relative(entry.path(), prefix).generic_string());
    EXPECT_EQ(found, expected);

    for (const char* program : {"bin/vantrel-desktop", "lib/vantrel/pelk-speech"}) {
        struct stat st {};
        ASSERT_EQ(::stat((prefix / program).c_str(), &st), 0) << program;
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & S_IXOTH)) << program << " is not executable by everyone";
    }

    // Each icon is a PNG of its folder's size, and the design drawn at that size.
    for (const auto& icon : kIcons) {
        SCOPED_TRACE(icon.folder);
        const std::string png = read_file(prefix / icon_path(icon));
        EXPECT_EQ(png_size(png), std::make_pair(icon.pixels, icon.pixels));
        auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
        auto picture = media::decode_picture(bytes, media::PictureFormat::png);
        ASSERT_TRUE(picture) << picture.error().text();
        const auto design = app_icon_image(icon.pixels);
        std::vector<std::uint8_t> rgb;
        for (std::size_t i = 0; i < design.rgba.size(); i += 4)
            rgb.insert(rgb.end(), design.rgba.begin() + static_cast<std::ptrdiff_t>(i),
                       design.rgba.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        EXPECT_TRUE(picture->rgb == rgb) << "the picture is not the icon's design";
    }

    auto entry = run({"/usr/bin/desktop-file-validate", (prefix / "share/applications/com.vantrel.desktop.desktop").string()});
    EXPECT_TRUE(entry.success()) << entry.out << entry.err;
    auto metainfo = run({"/usr/bin/appstreamcli", "validate", "--no-net",
                         (prefix / "share/metainfo/com.vantrel.desktop.metainfo.xml").string()});
    EXPECT_TRUE(metainfo.success()) << metainfo.out << metainfo.err;

    // The installed program, with nothing in HOME and no helper named by the
    // environment, finds pelk-speech where it was installed.
    testing::TempHome home;
    testing::DesktopProcess app(home, {}, {prefix / "bin/vantrel-desktop", {"VANTREL_PELK_SPEECH"}});
    ASSERT_TRUE(app.wait_ready()) << read_file(home.path() / "stdout.txt") << app.stderr_text();
    auto status = testing::bridge_invoke(app.port, app.token, "get_speech_status_cmd");
    ASSERT_EQ(status["ok"], true) << status.dump();
    EXPECT_EQ(status["value"]["helper_path"], (prefix / "lib/vantrel/pelk-speech").string());
}

}  // namespace
}  // namespace vantrel::app
