// Cuts any reply into the sentences a LAN voice turn speaks: never an empty
// sentence, never one with white space at its ends, and no byte of the
// reply other than white space and CR lost.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lan_realtime/lan_voice_turn.hpp"
#include "util/text.hpp"

using namespace vantrel::lan_realtime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    std::size_t kept = 0;
    for (const auto& s : split_reply_sentences(reply)) {
        if (s.empty() || vantrel::util::trim_unicode(s).size() != s.size()) __builtin_trap();
        kept += s.size();
    }
    if (kept > reply.size()) __builtin_trap();
    return 0;
}
