// The cloud's providers catalogue merged into the built-in one, then
// written out as the command's reply.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cloud_client/providers.hpp"
#include "util/json.hpp"

using namespace vantrel::cloud_client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = vantrel::util::parse_json_strict(text);
    if (!parsed) return 0;
    CloudProviderCatalog c = cloud_catalog_from_reply(*parsed);
    // Every list keeps its "auto" entry and the voices never come out empty.
    if (c.tts_providers.empty() || c.asr_providers.empty() || c.voices.size() < 9) __builtin_trap();
    (void)vantrel::util::dump_json(write_cloud_provider_catalog(c));
    return 0;
}
