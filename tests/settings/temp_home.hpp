#pragma once
// The settings tests' name for the shared private HOME.
#include "support/temp_home.hpp"

namespace vantrel::settings::testing {

using ::vantrel::testing::TempHome;

}  // namespace vantrel::settings::testing
