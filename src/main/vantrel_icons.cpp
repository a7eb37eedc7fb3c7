// vantrel-icons <folder>: draws the application's icon at the sizes of the
// hicolor theme into <folder>/<size>x<size>/apps/<id>.png (and the @2 folders
// for the double-density ones). The build runs it, so no image is committed.
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "app/app_config.hpp"
#include "app/tray.hpp"
#include "util/fs.hpp"
#include "window/png_image.hpp"

namespace {

// The folder name under the output root and the side in pixels of the image drawn for it. The two
// are separate because an @2 folder holds twice its nominal size: 32x32@2 gets 64 pixels.
struct IconFolder {
    std::string_view folder;
    std::uint32_t pixels;
};

constexpr IconFolder kIconFolders[] = {
    {"16x16", 16},   {"24x24", 24},   {"32x32", 32},       {"48x48", 48},        {"64x64", 64},
    {"128x128", 128}, {"256x256", 256}, {"32x32@2", 64}, {"128x128@2", 256},
};

}  // namespace

// Draws, encodes and writes one icon at a time and stops at the first failure with 1, leaving the
// icons already written in place; wrong usage gives 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: vantrel-icons <folder>\n";
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    const std::string file_name = std::string(vantrel::app::kBundleIdentifier) + ".png";
    for (const auto& icon : kIconFolders) {
        auto png = vantrel::window::encode_png(vantrel::app::app_icon_image(icon.pixels));
        if (!png) {
            std::cerr << "vantrel-icons: " << icon.folder << ": " << png.error().text() << "\n";
            return 1;
        }
        const auto dir = root / icon.folder / "apps";
        std::error_code ec;
        // With an error_code the call reports failure instead of throwing, and a folder that
        // already exists is no error, so the tool can run again over its own output.
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::cerr << "vantrel-icons: " << dir.string() << ": " << ec.message() << "\n";
            return 1;
        }
        if (auto st = vantrel::util::write_file_atomic(dir / file_name, *png, 0644,
                                                           vantrel::util::Durability::rename_only); !st) {
            std::cerr << "vantrel-icons: " << (dir / file_name).string() << ": " << st.error().text() << "\n";
            return 1;
        }
    }
    return 0;
}
