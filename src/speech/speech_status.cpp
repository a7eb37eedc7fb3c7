/*
 * Carries the answers of the in-process speech module to the web interface. Both queries take one
 * path: the locale setting is normalised, the module call runs, and speech_status_from_result maps
 * its JSON or its failure to a SpeechStatus. A failed step is not returned as an error but put
 * into words in auth_status, so the event can be built from the result either way.
 */
#include "speech/speech_status.hpp"

#include "speech/tts_helper.hpp"

#include <sys/stat.h>

#include "platform/env.hpp"
#include "platform/events.hpp"
#include "settings/language.hpp"
#include "speech/helper_response.hpp"
#include "speech/inproc/pelk_speech.h"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// The pelk-speech program beside the application, when it is there.
std::string helper_path_text() {
    if (auto helper = find_speech_helper()) return util::utf8_lossy(helper->native());
    return std::string(kInprocHelperPath);
}

template <class Call>
SpeechStatus ask_module(std::string_view locale_setting, Call call) {
    const std::string locale = settings::normalize_asr_locale(locale_setting);
    // The module receives a C string, which ends at the first NUL, so a locale with one inside
    // would reach it cut short. It becomes "ffi_error" without a call.
    if (has_interior_nul(locale))
        return speech_status_from_result(make_error("Invalid locale string contains interior NUL"));
    return speech_status_from_result(take_ffi_json_string(call(locale.c_str())));
}

}  // namespace

SpeechStatus speech_status_from_result(const Result<std::string>& result) {
    SpeechStatus s;
    s.helper_path = helper_path_text();
    if (!result) {
        s.auth_status = "ffi_error";
        return s;
    }
    // Set before parsing, so an unreadable reply gives helper_found true together with
    // "parse_error", while a failed call leaves it false.
    s.helper_found = true;
    auto reply = read_helper_response(util::trim_unicode(*result));
    if (!reply) {
        s.auth_status = "parse_error";
        return s;
    }
    s.auth_status = reply->status.value_or("unknown");
    s.authorized = reply->ok;
    s.on_device_available = reply->on_device.value_or(false);
    return s;
}

SpeechStatus speech_status_for_locale(std::string_view locale) {
    return ask_module(locale, pelk_speech_status_for_locale_json);
}

SpeechStatus request_speech_auth_blocking(std::string_view locale) {
    return ask_module(locale, pelk_speech_request_auth_for_locale_json);
}

SpeechStatus request_speech_permission(std::string_view locale) {
    try {
        return request_speech_auth_blocking(locale);
    } catch (...) {
        // Reached by exceptions only; a refusal or a failed call comes back as an ordinary status
        // and causes no second query.
        return speech_status_for_locale(locale);
    }
}

util::OrderedJson speech_status_json(const SpeechStatus& status) {
    util::OrderedJson j;
    j["helper_found"] = status.helper_found;
    j["helper_path"] = status.helper_path;
    j["auth_status"] = status.auth_status;
    j["authorized"] = status.authorized;
    j["on_device_available"] = status.on_device_available;
    return j;
}

Status emit_speech_status(const platform::EventSink& app, const SpeechStatus& status) {
    return platform::emit_json(app, platform::kEventSpeechStatus, speech_status_json(status));
}

}  // namespace vantrel::speech
