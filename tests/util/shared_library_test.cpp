/*
 * Opens system libraries by file name and binds one function from them into a typed pointer. The
 * error texts must name the library, whether the load or the symbol lookup failed.
 */
#include "util/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace vantrel::util {
namespace {

TEST(SharedLibrary, BindsAFunctionOfASystemLibrary) {
    auto lib = open_system_library("libc.so.6");
    ASSERT_TRUE(lib) << lib.error().text();
    // Taking the type from the declaration keeps the pointer's signature equal to that of the real
    // function.
    decltype(&::strlen) length = nullptr;
    ASSERT_TRUE(bind_library_function(*lib, "libc.so.6", length, "strlen"));
    EXPECT_EQ(length("four"), 4u);
}

TEST(SharedLibrary, FailuresNameTheLibrary) {
    auto missing = open_system_library("libvantrel-absent.so.9");
    ASSERT_FALSE(missing);
    // rfind from position 0 tests for a prefix; the loader's own reason follows it and is not
    // pinned.
    EXPECT_EQ(missing.error().text().rfind("cannot load libvantrel-absent.so.9: ", 0), 0u) << missing.error().text();

    auto lib = open_system_library("libc.so.6");
    ASSERT_TRUE(lib);
    decltype(&::strlen) slot = nullptr;
    auto unbound = bind_library_function(*lib, "libc.so.6", slot, "vantrel_no_such_function");
    ASSERT_FALSE(unbound);
    EXPECT_EQ(unbound.error().text(), "cannot load libc.so.6: no symbol vantrel_no_such_function");
    // A failed bind must leave the pointer null.
    EXPECT_EQ(slot, nullptr);
}

}  // namespace
}  // namespace vantrel::util
