#pragma once
// Shared set-up of the USB tests and benchmarks: a private folder holding the
// serial candidate links and the lock file, and the platform pointed at it.
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "platform/serial_paths.hpp"
#include "util/fs.hpp"

namespace vantrel::testing {

class UsbFolder {
public:
    UsbFolder() {
        auto base = util::private_temp_dir();
        if (!base) throw std::runtime_error(base.error().text());
        std::string s = (*base / "usbtest-XXXXXX").string();
        if (!::mkdtemp(s.data())) throw std::runtime_error("mkdtemp failed for " + s);
        root_ = s;
        std::filesystem::create_directories(root_ / "dev");
        previous_ = platform::serial_paths();
        platform::SerialPaths paths;
        paths.device_dir = root_ / "dev";
        paths.name_prefix = "ttyACM";
        paths.lock_file = root_ / "usb-serial.lock";
        platform::set_serial_paths(paths);
    }
    ~UsbFolder() {
        platform::set_serial_paths(previous_);
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    // Makes <dev>/<name> a link to `target` (a pty end) and gives its path.
    std::string link(const std::string& name, const std::string& target) {
        auto p = root_ / "dev" / name;
        std::filesystem::create_symlink(target, p);
        return p.string();
    }
    std::filesystem::path lock_file() const { return root_ / "usb-serial.lock"; }
    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
    platform::SerialPaths previous_;
};

}  // namespace vantrel::testing
