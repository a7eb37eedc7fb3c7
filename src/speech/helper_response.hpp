#pragma once
// The one reading of the JSON that both speech producers (the in-process
// module and pelk-speech) answer with.
#include <optional>
#include <string>
#include <string_view>

#include "util/record_table.hpp"
#include "util/result.hpp"

namespace vantrel::speech {

// Members in declaration order (the order of the array form).
struct HelperResponse {
    bool ok = false;
    std::optional<std::string> text;
    std::optional<std::string> voice;
    std::optional<std::string> status;
    std::optional<bool> on_device;
    std::optional<std::string> error;
    std::optional<std::string> hint;
    std::optional<std::string> detail;

    bool operator==(const HelperResponse&) const = default;
};

inline constexpr auto kHelperResponseMembers =
    util::record_table<HelperResponse>("HelperResponse",
                                       util::member("ok", &HelperResponse::ok, util::required),
                                       util::member("text", &HelperResponse::text),
                                       util::member("voice", &HelperResponse::voice),
                                       util::member("status", &HelperResponse::status),
                                       util::member("on_device", &HelperResponse::on_device),
                                       util::member("error", &HelperResponse::error),
                                       util::member("hint", &HelperResponse::hint),
                                       util::member("detail", &HelperResponse::detail))
        .naming_members_in_errors();

// Exactly one JSON value (white space around it allowed): an object read by
// member name, or an array of the eight values in declaration order. Unknown
// members are ignored, null means absent; a repeated member, a missing "ok",
// a member of the wrong type or an array of another length is an error.
// Callers never show the message.
Result<HelperResponse> read_helper_response(std::string_view text);

// The owned copy of a text returned by the in-process module (invalid UTF-8
// replaced), releasing it exactly once after the copy. Null: the error
// "pelk_speech FFI returned null pointer".
Result<std::string> take_ffi_json_string(char* text);

// The body of the blocking recognition task: the module's JSON text, or
// "Invalid audio file path contains interior NUL" / "Invalid locale string
// contains interior NUL" without calling the module.
Result<std::string> ffi_transcribe_blocking(std::string_view path, std::string_view locale);
// The same with the module's on-device-only recogniser.
Result<std::string> ffi_transcribe_local_blocking(std::string_view path, std::string_view locale);

// Text with no NUL inside, for the module's C arguments.
inline bool has_interior_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace vantrel::speech
