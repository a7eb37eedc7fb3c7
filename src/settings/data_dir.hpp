#pragma once
// The start-up care of the data directory (app_data_dir()).
namespace vantrel::settings {

// Runs before the records are loaded: the data directory is brought to 0700
// and the regular files directly in it to 0600, and the temporary files that
// a crash left in the middle of an atomic write (they may hold API keys) are
// removed. Nothing else is touched; a missing directory is not created here.
void prepare_app_data_dir();

}  // namespace vantrel::settings
