#include "util/shared_library.hpp"

#include <dlfcn.h>

namespace vantrel::util {

namespace {

std::string loader_reason() {
    const char* reason = ::dlerror();
    return reason ? std::string(reason) : std::string("unknown reason");
}

}  // namespace

Result<void*> open_system_library(const char* soname) {
    // Local: its symbols resolve only through this handle, so nothing loaded
    // later binds to them by accident.
    if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return handle;
    return make_error(std::string("cannot load ") + soname + ": " + loader_reason());
}

Result<void*> library_symbol(void* library, const char* soname, const char* name) {
    ::dlerror();
    void* address = ::dlsym(library, name);
    if (address) return address;
    return make_error(std::string("cannot load ") + soname + ": no symbol " + name);
}

}  // namespace vantrel::util
