// A failed cloud reply's body and status into the one error text, and the
// credit and provider header values, which come from the same peer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud_client/cloud_http.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t status = static_cast<std::uint16_t>(data[0] | (data[1] << 8));
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);

    const std::string text = parse_cloud_error_body(status, body);
    const std::string head = "HTTP " + std::to_string(status);
    if (text.compare(0, head.size(), head) != 0) __builtin_trap();

    (void)parse_credit_header_value(body.substr(0, 64));
    vantrel::util::HttpResponse response;
    response.headers.push_back({"x-credits-remaining", std::string(body.substr(0, 40))});
    response.headers.push_back({"x-provider", std::string(body.substr(0, 40))});
    (void)read_credit_header(response, kCreditsRemainingHeader);
    (void)read_provider_header(response);
    (void)normalize_cloud_base_url(body);
    return 0;
}
