#include "speech/helper_response.hpp"

#include <cstring>

#include "speech/inproc/pelk_speech.h"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

constexpr std::size_t kMemberCount = 8;

Error record_error(const std::string& message) {
    return make_error("struct HelperResponse: " + message);
}

Status read_optional_text(const util::Json& v, std::optional<std::string>& out) {
    if (v.is_null()) return {};
    auto r = util::read_json_string(v);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

Status read_optional_bool(const util::Json& v, std::optional<bool>& out) {
    if (v.is_null()) return {};
    auto r = util::read_json_bool(v);
    if (!r) return std::move(r).error();
    out = *r;
    return {};
}

// Member i of the declaration order.
Status read_member(std::size_t i, const util::Json& v, HelperResponse& r) {
    switch (i) {
        case 0: {
            auto ok = util::read_json_bool(v);
            if (!ok) return std::move(ok).error();
            r.ok = *ok;
            return {};
        }
        case 1: return read_optional_text(v, r.text);
        case 2: return read_optional_text(v, r.voice);
        case 3: return read_optional_text(v, r.status);
        case 4: return read_optional_bool(v, r.on_device);
        case 5: return read_optional_text(v, r.error);
        case 6: return read_optional_text(v, r.hint);
        default: return read_optional_text(v, r.detail);
    }
}

constexpr std::string_view kMemberNames[kMemberCount] = {"ok",        "text",  "voice", "status",
                                                          "on_device", "error", "hint",  "detail"};

std::string_view member_name(std::size_t i) { return kMemberNames[i]; }

}  // namespace

Result<HelperResponse> read_helper_response(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return record_error(parsed.error().text());
    const util::Json& value = *parsed;
    HelperResponse r;
    if (value.is_array()) {
        if (value.size() != kMemberCount)
            return record_error("invalid length " + std::to_string(value.size()) + ", expected 8 elements");
        for (std::size_t i = 0; i < kMemberCount; ++i) {
            if (i == 0 && value[i].is_null()) return record_error("invalid type: null, expected a boolean");
            if (auto st = read_member(i, value[i], r); !st) return record_error(st.error().text());
        }
        return r;
    }
    if (!value.is_object()) return record_error("invalid type: " + util::describe_json_value(value) + ", expected struct HelperResponse");
    bool has_ok = false;
    for (std::size_t i = 0; i < kMemberCount; ++i) {
        auto it = value.find(member_name(i));
        if (it == value.end()) continue;
        if (i == 0) has_ok = true;
        if (auto st = read_member(i, *it, r); !st)
            return record_error(st.error().text() + " at `" + std::string(member_name(i)) + "`");
    }
    if (!has_ok) return record_error("missing field `ok`");
    return r;
}

Result<std::string> take_ffi_json_string(char* text) {
    if (!text) return make_error("pelk_speech FFI returned null pointer");
    std::string copy = util::utf8_lossy(std::string_view(text, std::strlen(text)));
    pelk_speech_free_cstr(text);
    return copy;
}

Result<std::string> ffi_transcribe_blocking(std::string_view path, std::string_view locale) {
    if (has_interior_nul(path)) return make_error("Invalid audio file path contains interior NUL");
    if (has_interior_nul(locale)) return make_error("Invalid locale string contains interior NUL");
    const std::string c_path(path);
    const std::string c_locale(locale);
    return take_ffi_json_string(pelk_speech_transcribe_json(c_path.c_str(), c_locale.c_str()));
}

}  // namespace vantrel::speech
