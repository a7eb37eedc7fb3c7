#pragma once
// Shared set-up of the USB tests and benchmarks: a private folder holding the
// serial candidate links and the lock file, and the platform pointed at it.
#include <filesystem>
#include <string>
#include <utility>

#include "platform/serial_paths.hpp"
#include "support/scoped_tools.hpp"
#include "support/temp_dir.hpp"

namespace vantrel::testing {

class UsbFolder {
public:
    UsbFolder() {
        std::filesystem::create_directories(root() / "dev");
        platform::SerialPaths paths;
        paths.device_dir = root() / "dev";
        paths.name_prefix = "ttyACM";
        paths.lock_file = lock_file();
        paths_.set(paths);
    }
    UsbFolder(const UsbFolder&) = delete;
    UsbFolder& operator=(const UsbFolder&) = delete;

    // Other serial settings until this folder goes.
    void use_paths(platform::SerialPaths paths) { paths_.set(std::move(paths)); }
    // Makes <dev>/<name> a link to `target` (a pty end) and gives its path.
    std::string link(const std::string& name, const std::string& target) {
        auto p = root() / "dev" / name;
        std::filesystem::create_symlink(target, p);
        return p.string();
    }
    std::filesystem::path lock_file() const { return root() / "usb-serial.lock"; }
    const std::filesystem::path& root() const { return folder_.path(); }

private:
    TempDir folder_{"usbtest"};
    ScopedTools<platform::SerialPaths> paths_;  // after the folder: restored first
};

}  // namespace vantrel::testing
