#include "settings/data_dir.hpp"

#include "settings/paths.hpp"
#include "util/fs.hpp"

namespace vantrel::settings {

void prepare_app_data_dir() {
    const auto dir = app_data_dir();
    // Failures leave things as they were; the start goes on with what it can read.
    (void)util::restrict_private_dir(dir);
    (void)util::remove_stale_temp_files(dir);
}

}  // namespace vantrel::settings
