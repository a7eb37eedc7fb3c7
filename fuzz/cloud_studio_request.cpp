// The studio request the page sends: the record reader, the path and method
// checks and the Base64 upload decoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/studio.hpp"
#include "util/json.hpp"

using namespace vantrel::cloud_client;

// Gives the raw input to each check directly, so they are reached even when it is not JSON. If it
// also reads as a request, the request's own fields go through the same checks. Only the raw
// path's result is asserted on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)decode_base64_payload(text);
    (void)set_multipart_mime(text);
    if (auto path = check_studio_path(text)) {
        // Refusing "%" as well as ".." means an encoded parent step such as "%2e%2e" cannot pass
        // either.
        if (path->find("..") != std::string::npos || path->find('%') != std::string::npos) __builtin_trap();
    }
    (void)check_studio_method(text);
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    if (auto req = read_cloud_studio_request(*parsed)) {
        (void)check_studio_path(req->path);
        (void)check_studio_method(req->method);
        if (req->multipart_file_b64) (void)decode_base64_payload(*req->multipart_file_b64);
        if (req->multipart_mime) (void)set_multipart_mime(*req->multipart_mime);
    }
    return 0;
}
