// OpenAI Realtime messages fed to a turn's receiver one at a time: the input
// is split at NUL bytes into messages, the first byte of each choosing text
// or binary.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assistant/realtime_intercom.hpp"

using namespace vantrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    assistant::RealtimeTurnReceiver receiver;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        std::string_view message = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const bool text = message.empty() || message.front() != 'B';
        if (!text) message.remove_prefix(1);
        switch (receiver.feed(text, message)) {
            case assistant::RealtimeTurnReceiver::Step::more: continue;
            case assistant::RealtimeTurnReceiver::Step::failed: return 0;
            case assistant::RealtimeTurnReceiver::Step::finished: (void)receiver.finish(); return 0;
        }
    }
    return 0;
}
