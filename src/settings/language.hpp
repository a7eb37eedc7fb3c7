#pragma once
// Language, locale and clock-model normalisers. Every input maps to one of a
// few fixed values; only the system-language detection has state (computed
// once per process).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/preferred_languages.hpp"
#include "util/result.hpp"

namespace vantrel::settings {

// "en", "zh-CN" or "zh-TW" (static text).
std::string_view normalize_ui_language(std::string_view text);

// True when one "-"-separated piece is exactly "tw", "hk", "mo" or "hant".
// The caller lower-cases first.
bool has_traditional_subtag(std::string_view text);

// The system's UI language; the first call computes it, later calls from any
// thread get the same value.
std::string_view detect_system_language();

// "zh-TW", "zh-CN" or "en-US".
std::string speech_locale_for_language(std::string_view language);

// "en-US", "ja-JP", "zh-CN" or "zh-TW"; the empty text and "auto" give the
// speech locale of the detected system language.
std::string normalize_asr_locale(std::string_view text);

// One of "orb-4", "orb-5", "orb-8", "lum-1", "lantern-bot".
std::string normalize_device_sku(std::string_view text);

// A present host passes; an absent one is refused with the user-facing text.
Result<std::string> require_device_host(std::optional<std::string> host);

// One of the clock's eight language codes (static text).
std::string_view normalize_clock_language(std::string_view text);

// --- Detection pieces, separated so they can be tested without the process
// environment.

// The preferred-language list from the text of an AppleLanguages listing
// (`defaults read -g AppleLanguages`), in order.
std::vector<std::string> parse_apple_languages_output(std::string_view text);

// The preferred-language list from a LANGUAGE value ("zh_TW:en").
// The UI language for the user's preferred languages (LANGUAGE's list, else
// the first usable locale variable); "en" when there are none.
std::string_view detect_system_language_from(const platform::LocaleEnvironment& env);

}  // namespace vantrel::settings
