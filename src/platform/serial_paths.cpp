#include "platform/serial_paths.hpp"

#include "util/guarded.hpp"

namespace vantrel::platform {

namespace {
util::Guarded<SerialPaths>& current() {
    static util::Guarded<SerialPaths> paths;
    return paths;
}
}  // namespace

SerialPaths serial_paths() { return current().snapshot(); }
void set_serial_paths(SerialPaths paths) { current().replace(std::move(paths)); }

}  // namespace vantrel::platform
