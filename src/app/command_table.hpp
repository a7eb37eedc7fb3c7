#pragma once
#include "app/dispatcher.hpp"

namespace vantrel::app {

// Every command this build provides, by its exact name. A name registered
// twice is a fault of the build: the error names it and the program does not
// start.
Result<CommandTable> build_command_table();

}  // namespace vantrel::app
