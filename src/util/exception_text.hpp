#pragma once
// The text of a caught exception, for errors reported where a task was lost.
#include <exception>
#include <string>

namespace vantrel::util {

inline std::string exception_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace vantrel::util
