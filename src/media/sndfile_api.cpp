/*
 * Resolves six libsndfile functions by name at run time and hands out one table of them for the
 * whole process. The first request does the loading, and later ones get the same table or the same
 * error.
 */
#include "media/sndfile_api.hpp"

#include "util/shared_library.hpp"

namespace vantrel::media {

namespace {

constexpr const char* kSoname = "libsndfile.so.1";

Result<SndfileApi> load() {
    VANTREL_TRY(void* lib, util::open_system_library(kSoname));
    SndfileApi api{};
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.open_fd, "sf_open_fd"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.open_virtual, "sf_open_virtual"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.readf_float, "sf_readf_float"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.close, "sf_close"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.error, "sf_error"));
    VANTREL_TRY_STATUS(util::bind_library_function(lib, kSoname, api.strerror, "sf_strerror"));
    return api;
}

}  // namespace

Result<const SndfileApi*> sndfile_api() {
    // C++ runs this initialisation once even when several threads arrive together, and a failure
    // is kept, not retried.
    static const Result<SndfileApi> loaded = load();
    if (!loaded) return loaded.error();
    return &*loaded;
}

}  // namespace vantrel::media
