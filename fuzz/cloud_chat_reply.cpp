// The cloud chat's reply body: a reply is never blank nor padded, and a
// failure always has a text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/brain_chat.hpp"
#include "util/text.hpp"

using namespace vantrel::assistant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto reply = read_cloud_chat_reply(text);
    if (!reply) {
        if (reply.error().text().empty()) __builtin_trap();
        return 0;
    }
    if (reply->reply.empty() || vantrel::util::trim_unicode(reply->reply) != reply->reply) __builtin_trap();
    return 0;
}
