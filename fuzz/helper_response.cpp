// The speech producers' JSON reader on arbitrary bytes: a record or an error,
// never a crash; an accepted record reads the same once written back as the
// array form.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "speech/helper_response.hpp"
#include "util/json.hpp"

namespace {

vantrel::util::Json opt(const std::optional<std::string>& v) {
    return v ? vantrel::util::Json(*v) : vantrel::util::Json(nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto r = vantrel::speech::read_helper_response(text);
    if (!r) return 0;
    vantrel::util::Json array = vantrel::util::Json::array(
        {r->ok, opt(r->text), opt(r->voice), opt(r->status),
         r->on_device ? vantrel::util::Json(*r->on_device) : vantrel::util::Json(nullptr), opt(r->error), opt(r->hint),
         opt(r->detail)});
    auto again = vantrel::speech::read_helper_response(vantrel::util::dump_json(array));
    if (!again || again->ok != r->ok || again->text != r->text || again->status != r->status ||
        again->on_device != r->on_device || again->detail != r->detail)
        __builtin_trap();
    return 0;
}
