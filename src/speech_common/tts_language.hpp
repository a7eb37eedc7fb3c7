#pragma once
// The spoken language of a text, told from its script and from characters
// that exist only in Traditional or only in Simplified Chinese. pelk-speech
// and the application's own synthesis read the same two sets.
#include <optional>
#include <string>
#include <string_view>

#include "speech_common/speech_locale.hpp"

namespace vantrel::speech_common {

// One set element per character; the two share none.
inline constexpr std::string_view TRADITIONAL_ONLY_MARKERS =
    "繁體簡語說時這為個們來會學開關門問請謝點機線網備訊認設資檔錄寫讀畫聽還進過裡裏麼誰對錯無電腦軟發測專鬧鐘雲識報級連結號積兌確執務敗響應預試經驗處選項顯鍵盤標歡樂飛長東車馬風書見觀買賣實際與並從給讓幫愛熱氣陰陽滿總構圖單雙兩幾萬億區間邊頭聲話詞頁欄鈕態狀況調灣";
inline constexpr std::string_view SIMPLIFIED_ONLY_MARKERS =
    "简体语说时这为个们来会学开关门问请谢点机线网备讯认设资档录写读画听还进过么谁对错无电脑软发测专闹钟云识报级连结账号积兑确执务败响应预试经验处选项显键盘标欢乐飞长东车马风书见观买卖实际与并从给让帮爱热气阴阳满总构图单双两几万亿区间边头声话词页栏钮态状况调湾";

// "en-US", "zh-CN" or "zh-TW". Kana or Hangul anywhere, or no Han character,
// gives "en-US"; otherwise the side with more marker characters wins; on a
// tie the hint decides when it normalises to a Chinese locale, else the
// preferred system language (zh-TW when it normalises to zh-TW, else zh-CN).
std::string detect_tts_language(std::string_view text, std::optional<std::string_view> hint,
                                const SpeechLocaleSystem& system);
std::string detect_tts_language(std::string_view text, std::optional<std::string_view> hint);

}  // namespace vantrel::speech_common
