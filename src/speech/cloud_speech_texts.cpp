/*
 * Looks up ready-made message texts for cloud speech failures and builds request addresses for
 * OpenAI-compatible endpoints. The message lookup normalises the language first, then scans a
 * constant table for the code and picks one column of the matching row. The address builder is
 * independent of it and works purely on text, so neither function keeps state or depends on call
 * order.
 */
#include "speech/cloud_speech_texts.hpp"

#include <array>

#include "settings/language.hpp"
#include "util/text.hpp"

namespace vantrel::speech {
namespace {

// One row of kCloudTexts, filled by position: swapping two columns would still compile and show
// the wrong language.
struct CloudText {
    std::string_view code;
    std::string_view en;
    std::string_view zh_cn;
    std::string_view zh_tw;
};

// The size is written out, so a seventh row needs the 6 raised. Fewer rows than the size would
// leave blank ones whose empty code matches an empty argument.
constexpr std::array<CloudText, 6> kCloudTexts{{
    {"not_logged_in_asr",
     "Vantrel Cloud account is not signed in. Please sign in under Cloud & Credits before using Cloud ASR.",
     "Vantrel 云端账号未登录，请先前往「☁️ 云端与积分」登录后再使用云端识别",
     "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端識別"},
    {"not_logged_in_tts",
     "Vantrel Cloud account is not signed in. Please sign in under Cloud & Credits before using Cloud TTS.",
     "Vantrel 云端账号未登录，请先前往「☁️ 云端与积分」登录后再使用云端播报",
     "Vantrel 雲端帳號未登入，請先前往「☁️ 雲端與積分」登入後再使用雲端播報"},
    {"credits_402_asr",
     "Insufficient Vantrel Cloud credits (402) for ASR transcription. Please redeem credits in Cloud & Credits.",
     "Vantrel 云端积分不足 (402)，无法识别语音，请前往「☁️ 云端与积分」兑换或获取积分",
     "Vantrel 雲端積分不足 (402)，無法識別語音，請前往「☁️ 雲端與積分」兌換或取得積分"},
    {"credits_402_tts",
     "Insufficient Vantrel Cloud credits (402) for TTS synthesis. Please redeem credits in Cloud & Credits.",
     "Vantrel 云端积分不足 (402)，无法合成语音，请前往「☁️ 云端与积分」兑换或获取积分",
     "Vantrel 雲端積分不足 (402)，無法合成語音，請前往「☁️ 雲端與積分」兌換或取得積分"},
    {"auth_401", "Vantrel Cloud session expired (401). Please sign in again.",
     "Vantrel 云端登录凭证已失效 (401)，请重新登录", "Vantrel 雲端登入憑證已失效 (401)，請重新登入"},
    {"empty_asr", "Vantrel Cloud ASR returned an empty transcript.", "Vantrel Cloud ASR 未识别到语音内容",
     "Vantrel Cloud ASR 未識別到語音內容"},
}};

}  // namespace

// The returned view points at string literals, so it stays valid for the whole run and the caller
// frees nothing.
std::string_view cloud_credit_error_text(std::string_view language, std::string_view code) {
    const std::string_view ui = settings::normalize_ui_language(language);
    for (const auto& t : kCloudTexts) {
        if (t.code != code) continue;
        if (ui == "zh-CN") return t.zh_cn;
        if (ui == "zh-TW") return t.zh_tw;
        // English serves every normalised language other than the two Chinese ones.
        return t.en;
    }
    return "Vantrel Cloud request failed";
}

std::string openai_endpoint_url(std::string_view base, std::string_view path) {
    // Outer white space goes before the slashes, so "host/v1/ " still loses its slash and becomes
    // "host/v1". A base of only slashes shrinks to nothing and gets the default root.
    std::string_view b = util::trim_unicode(base);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    std::string url;
    if (b.empty())
        url = kDefaultOpenAiBaseUrl;
    else if (b.size() >= 3 && b.ends_with("/v1"))
        url = b;
    else
        url = std::string(b) + "/v1";
    // With path "/models", base "host/api" gives "host/api/v1/models" and base "host/v1/" gives
    // "host/v1/models". The path is appended as it stands, with no slash added.
    url += path;
    return url;
}

}  // namespace vantrel::speech
