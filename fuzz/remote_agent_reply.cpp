// A remote agent run reply (any shape, audio inline) through the lenient
// reader and the result writer; the modes list through its merge.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/remote_agent.hpp"
#include "util/json.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)decode_audio_payload(text, text.substr(0, 8));
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    RemoteAgentReply reply = parse_remote_agent_reply("dual_host_podcast", "desktop-companion", "both", *parsed, 7);
    const std::string out = vantrel::util::dump_json(write_remote_agent_run_result(reply.result));
    if (!vantrel::util::parse_json_strict(out)) __builtin_trap();
    for (const auto& clip : reply.clips)
        if (clip.bytes.empty()) __builtin_trap();
    (void)vantrel::util::dump_json(write_remote_agent_modes_reply(merge_remote_agent_modes(*parsed)));
    return 0;
}
