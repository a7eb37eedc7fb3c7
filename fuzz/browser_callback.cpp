// The browser sign-in callback's query, as any local program could send it,
// through the decoder, and its values into a result page.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/browser_login.hpp"
#include "util/text.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string decoded = percent_decode_query_value(text);
    if (!vantrel::util::is_valid_utf8(decoded)) __builtin_trap();
    auto tags = [](const std::string& page) { return std::count(page.begin(), page.end(), '<'); };
    const auto plain = tags(browser_login_page("400 Bad Request", "", "", false, ""));
    auto query = parse_callback_query(text);
    for (const auto& [name, value] : query) {
        const std::string page = browser_login_page("400 Bad Request", name, value, false, value);
        // Escaped: nothing from the query can open a tag.
        if (tags(page) != plain) __builtin_trap();
    }
    return 0;
}
