// Query values of the LAN server's routes: the first byte picks the key's
// length, the rest is the query. The decoded value is always valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lan_realtime/lan_http.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t key_len = data[0] % 8;
    const std::string_view key = rest.substr(0, key_len);
    const std::string_view query = rest.substr(key.size());
    const auto value = vantrel::lan_realtime::percent_decode(query, key);
    if (!vantrel::util::is_valid_utf8(value) || value.size() > 3 * query.size()) __builtin_trap();
    (void)vantrel::lan_realtime::percent_decode(query, "name");
    return 0;
}
