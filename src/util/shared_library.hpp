#pragma once
// System libraries opened when first needed rather than at the program's
// start, so a run that never decodes audio or recognises speech does not pay
// for loading them (and the dozen libraries they pull in).
#include <string>

#include "util/result.hpp"

namespace vantrel::util {

// Opens `soname` (for example "libsndfile.so.1") with every symbol bound now.
// The handle stays open for the life of the process. The error names the
// library and says why the loader refused it.
Result<void*> open_system_library(const char* soname);

// The address of `name` in `library` or in a library it depends on.
Result<void*> library_symbol(void* library, const char* soname, const char* name);

// Sets `slot`, a function pointer such as `decltype(&::sf_close)`, to `name`.
template <class F>
Result<void> bind_library_function(void* library, const char* soname, F& slot, const char* name) {
    VANTREL_TRY(void* address, library_symbol(library, soname, name));
    slot = reinterpret_cast<F>(address);
    return {};
}

}  // namespace vantrel::util
