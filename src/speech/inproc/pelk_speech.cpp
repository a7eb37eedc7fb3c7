// The C edge of the in-process speech module: C strings in, one malloc'ed
// JSON text out, no exception ever crossing.
#include "speech/inproc/pelk_speech.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "speech/inproc/speech_inproc.hpp"
#include "speech_common/speech_json.hpp"
#include "util/text.hpp"

namespace {

using namespace vantrel::speech::inproc;

// Freed with pelk_speech_free_cstr, so allocated with the C allocator.
char* to_c_text(const std::string& text) {
    // One byte more than the text, for the terminator. A failed allocation is passed on as null,
    // the one case in which a caller gets no JSON.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return out;
}

// Keeps "not given" apart from "given but empty": null becomes nullopt, while "" becomes an empty
// string.
std::optional<std::string> c_arg(const char* s) {
    if (!s) return std::nullopt;
    return vantrel::util::utf8_lossy(s);
}

// The view borrows from the optional, which must outlive each use of it.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string_view(*s);
}

// Both the call and the writing of its JSON run inside the try, because an exception must not
// unwind into a C caller. Any failure there is answered with the fixed kJsonEncodeFailed text.
template <class Fn>
char* answer(Fn&& fn) {
    try {
        return to_c_text(vantrel::speech_common::speech_json_result_text(fn()));
    } catch (...) {
        return to_c_text(std::string(vantrel::speech_common::kJsonEncodeFailed));
    }
}

}  // namespace

extern "C" {

char* pelk_speech_status_json(void) {
    return answer([] { return speech_status(std::nullopt); });
}

char* pelk_speech_status_for_locale_json(const char* locale) {
    // The temporary from c_arg lives until the end of this full expression, so the view holds for
    // the whole call.
    return answer([&] { return speech_status(view(c_arg(locale))); });
}

char* pelk_speech_request_auth_json(void) {
    return answer([] { return request_speech_auth(std::nullopt); });
}

char* pelk_speech_request_auth_for_locale_json(const char* locale) {
    return answer([&] { return request_speech_auth(view(c_arg(locale))); });
}

char* pelk_speech_transcribe_json(const char* audio_path, const char* locale) {
    return answer([&] {
        // Named locals own the converted texts while transcribe_core reads them through views.
        auto path = c_arg(audio_path);
        auto loc = c_arg(locale);
        return transcribe_core(view(path), view(loc), TranscribeMode::server_allowed);
    });
}

char* pelk_speech_transcribe_local_json(const char* audio_path, const char* locale) {
    return answer([&] {
        auto path = c_arg(audio_path);
        auto loc = c_arg(locale);
        return transcribe_core(view(path), view(loc), TranscribeMode::local_only);
    });
}

// Must stay paired with the malloc in to_c_text; free does nothing on null.
void pelk_speech_free_cstr(char* text) { std::free(text); }

}  // extern "C"
