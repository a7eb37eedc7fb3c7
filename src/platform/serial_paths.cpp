/*
 * Keeps one process-wide set of serial paths behind a guard, read as a snapshot and replaced as a
 * whole.
 */
#include "platform/serial_paths.hpp"

#include "platform/env.hpp"
#include "util/guarded.hpp"

namespace vantrel::platform {

SerialPaths serial_paths_from_environment() {
    SerialPaths paths;
    // A variable that is set but empty leaves the default in place.
    if (auto dir = env_var("VANTREL_SERIAL_DIR"); dir && !dir->empty()) paths.device_dir = *dir;
    if (auto prefix = env_var("VANTREL_SERIAL_PREFIX"); prefix && !prefix->empty()) paths.name_prefix = *prefix;
    if (auto lock = env_var("VANTREL_USB_LOCK_FILE"); lock && !lock->empty()) paths.lock_file = *lock;
    return paths;
}

namespace {
util::Guarded<SerialPaths>& current() {
    // The environment is read once, on first use.
    static util::Guarded<SerialPaths> paths(serial_paths_from_environment());
    return paths;
}
}  // namespace

SerialPaths serial_paths() { return current().snapshot(); }
void set_serial_paths(SerialPaths paths) { current().replace(std::move(paths)); }

}  // namespace vantrel::platform
