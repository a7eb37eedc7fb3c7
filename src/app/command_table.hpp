#pragma once
#include "app/dispatcher.hpp"

namespace vantrel::app {

// Every command this build provides, by its exact name.
CommandTable build_command_table();

}  // namespace vantrel::app
