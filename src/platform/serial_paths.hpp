#pragma once
// Where serial candidates and the USB lock file live. Settings of the
// platform layer so tests can point them at a folder of links to pty ends
// and at a private lock file.
#include <filesystem>
#include <string>

namespace vantrel::platform {

struct SerialPaths {
    // Candidates are the entries of `device_dir` whose names begin with
    // `name_prefix` (CDC ACM devices on Linux).
    std::filesystem::path device_dir = "/dev";
    std::string name_prefix = "ttyACM";
    // The inter-process lock every user of the clock's port takes first.
    std::filesystem::path lock_file = "/tmp/vantrel-usb-serial.lock";
};

// The defaults with the environment's overrides (see platform/env.hpp);
// the settings start from these.
SerialPaths serial_paths_from_environment();

// The current settings (a copy).
SerialPaths serial_paths();
void set_serial_paths(SerialPaths paths);

}  // namespace vantrel::platform
