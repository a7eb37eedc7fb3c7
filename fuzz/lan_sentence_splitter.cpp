// Cuts any reply into the sentences a LAN voice turn speaks: never an empty
// sentence, never one that begins or ends with a white space character of the
// reply, and, read in order, the sentences give back every byte of the reply
// but the white space between them and the carriage returns: nothing lost,
// moved or spoken twice.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lan_realtime/lan_voice_turn.hpp"
#include "util/text.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    // Which bytes of the reply belong to a white space character, read from its start.
    std::vector<bool> in_space(reply.size(), false);
    for (std::size_t i = 0; i < reply.size();) {
        char32_t cp = 0;
        const std::size_t n = vantrel::util::decode_utf8_lossy_at(reply, i, cp);
        for (std::size_t k = i; k < i + n; ++k) in_space[k] = vantrel::util::is_unicode_whitespace(cp);
        i += n;
    }
    std::size_t at = 0;  // the next byte of the reply no sentence has taken
    auto skip_space = [&] {
        while (at < reply.size()) {
            char32_t cp = 0;
            const std::size_t n = vantrel::util::decode_utf8_lossy_at(reply, at, cp);
            if (!vantrel::util::is_unicode_whitespace(cp)) return;
            at += n;
        }
    };
    for (const auto& s : split_reply_sentences(reply)) {
        if (s.empty()) __builtin_trap();
        if (s.find_first_of("\r\n") != std::string::npos) __builtin_trap();
        skip_space();
        const std::size_t first = at;
        std::size_t last = at;
        // The sentence is the next stretch of the reply, carriage returns left out.
        for (std::size_t k = 0; k < s.size();) {
            if (at >= reply.size()) __builtin_trap();
            if (reply[at] == '\r') {
                ++at;
                continue;
            }
            if (reply[at] != s[k]) __builtin_trap();
            last = at;
            ++at;
            ++k;
        }
        if (in_space[first] || in_space[last]) __builtin_trap();
    }
    skip_space();
    if (at != reply.size()) __builtin_trap();
    return 0;
}
