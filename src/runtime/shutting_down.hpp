#pragma once
// The one failure that means "the application is stopping": work refused by
// the runtime's pool, and the waits that ended because of it. Loops catch it
// by type to end quietly; every other failure is the loop's to report.
#include <stdexcept>

namespace vantrel::runtime {

// What work refused during the shutdown is told.
inline constexpr const char* kShuttingDownText = "The application is shutting down";

class ShuttingDown : public std::runtime_error {
public:
    ShuttingDown() : std::runtime_error(kShuttingDownText) {}
};

}  // namespace vantrel::runtime
