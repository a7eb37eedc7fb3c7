// Envelopes from the clock: the JSON reader and the opening of the answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "transport/lan/clock_lan_link.hpp"
#include "util/json.hpp"

using namespace vantrel;

// Passes the input through the strict JSON reader and then the envelope reader; only an envelope
// both accept is written back out and opened against a fixed link. Those last two results are
// dropped, so a refusal to open is a normal outcome.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first run and kept, since the address and both hex strings are the same for
    // every input.
    static const transport::lan::ClockLanLink link = [] {
        auto l = transport::lan::open_clock_lan_link("http://192.168.1.20/",
                                                "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                                "0123456789abcdef0123456789abcdef");
        return std::move(l).value();
    }();
    static const std::string aad = transport::lan::intercom_answer_aad("00112233445566778899aabb");

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = util::parse_json_strict(text);
    if (!value) return 0;
    auto envelope = transport::lan::read_local_intercom_envelope(*value);
    if (!envelope) return 0;
    (void)transport::lan::write_local_intercom_envelope(*envelope);
    (void)transport::lan::open_intercom_reply(link, aad, *envelope);
    return 0;
}
