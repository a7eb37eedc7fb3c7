/*
 * Turns the speech module's C-string answers into owned text and parses such text into a
 * HelperResponse. The two transcribe functions call the module and hand its raw pointer to
 * take_ffi_json_string, which copies and releases it. Parsing is a separate step for the caller,
 * through read_helper_response, and no state is kept between calls.
 */
#include "speech/helper_response.hpp"

#include <cstring>

#include "speech/inproc/pelk_speech.h"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// Gives syntax, length and member errors the same prefix.
Error record_error(const std::string& message) {
    return make_error("struct HelperResponse: " + message);
}

}  // namespace

Result<HelperResponse> read_helper_response(std::string_view text) {
    auto parsed = util::parse_json_strict(text);
    if (!parsed) return record_error(parsed.error().text());
    // The array form has all eight members, no fewer.
    constexpr std::size_t kMemberCount = decltype(kHelperResponseMembers)::size;
    // Checked before the members are read, so a short or long array is reported by its length:
    // five elements give "invalid length 5, expected 8 elements". The count comes from the member
    // table and follows it when a member is added.
    if (parsed->is_array() && parsed->size() != kMemberCount)
        return record_error("invalid length " + std::to_string(parsed->size()) + ", expected " +
                            std::to_string(kMemberCount) + " elements");
    auto r = util::read_record_value(HelperResponse{}, *parsed, kHelperResponseMembers);
    if (!r) return record_error(r.error().text());
    return r;
}

Result<std::string> take_ffi_json_string(char* text) {
    if (!text) return make_error("pelk_speech FFI returned null pointer");
    // The copy must come before the release, since the view reads the module's memory up to its
    // first NUL.
    std::string copy = util::utf8_lossy(std::string_view(text, std::strlen(text)));
    pelk_speech_free_cstr(text);
    return copy;
}

// A C string ends at its first NUL, so a path of "a", NUL, "b" would reach the module as "a"; such
// input is refused instead.
Result<std::string> ffi_transcribe_blocking(std::string_view path, std::string_view locale) {
    if (has_interior_nul(path)) return make_error("Invalid audio file path contains interior NUL");
    if (has_interior_nul(locale)) return make_error("Invalid locale string contains interior NUL");
    // A string_view need not end in NUL, so these copies supply the terminator and must live until
    // the call returns.
    const std::string c_path(path);
    const std::string c_locale(locale);
    return take_ffi_json_string(pelk_speech_transcribe_json(c_path.c_str(), c_locale.c_str()));
}

Result<std::string> ffi_transcribe_local_blocking(std::string_view path, std::string_view locale) {
    if (has_interior_nul(path)) return make_error("Invalid audio file path contains interior NUL");
    if (has_interior_nul(locale)) return make_error("Invalid locale string contains interior NUL");
    const std::string c_path(path);
    const std::string c_locale(locale);
    // Ownership of the returned pointer passes straight to take_ffi_json_string, which also
    // handles null.
    return take_ffi_json_string(pelk_speech_transcribe_local_json(c_path.c_str(), c_locale.c_str()));
}

}  // namespace vantrel::speech
