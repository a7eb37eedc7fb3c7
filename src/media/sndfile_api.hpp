#pragma once
// libsndfile, loaded the first time audio is decoded.
#include <sndfile.h>

#include "util/result.hpp"

namespace vantrel::media {

struct SndfileApi {
    decltype(&::sf_open_fd) open_fd;
    decltype(&::sf_open_virtual) open_virtual;
    decltype(&::sf_readf_float) readf_float;
    decltype(&::sf_close) close;
    decltype(&::sf_error) error;
    decltype(&::sf_strerror) strerror;
};

// The library's functions, loaded once per process; the error (the same on
// every call) names the library when it cannot be loaded.
Result<const SndfileApi*> sndfile_api();

}  // namespace vantrel::media
