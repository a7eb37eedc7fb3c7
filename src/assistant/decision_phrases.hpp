#pragma once
// Reading the user's answer to a coding agent that waits for permission:
// approve, reject or neither, and the instruction that follows the decision
// word ("no, use the staging branch"). English and Chinese, typed or spoken.
//
// Lower-casing here is ASCII only; every other character is compared byte
// for byte. Every cut falls after a whole matched row or separator, so valid
// UTF-8 in gives valid UTF-8 out.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::assistant {

enum class TurnDecision { none, approve, reject };

struct TurnIntent {
    TurnDecision decision = TurnDecision::none;
    std::optional<std::string> follow_up_instruction;

    bool operator==(const TurnIntent&) const = default;
};

// Tested at the start of the text, in this order (longer rows before their
// prefixes: "nope" before "no").
inline constexpr std::array<std::string_view, 53> reject_phrases = {
    "don't approve", "do not approve", "don't proceed", "do not proceed", "don't continue",
    "do not continue", "do not run", "don't run", "hold on", "decline",
    "reject", "cancel", "abort", "pause", "stop", "deny", "hold", "wait", "nope", "nah", "no",
    "不要批准", "别批准", "不批准", "不同意", "别同意", "不通过", "别通过", "不确认",
    "不要继续", "别继续", "不要执行", "别执行", "先停一下", "停一下", "先暂缓", "暂缓",
    "暫緩", "先等等", "等一下", "先不要", "先别", "拒绝", "驳回", "打回",
    "取消", "暂停", "不行", "不可以", "算了", "不要", "不", "否",
};

// Rejections that count anywhere in the first clause ("我觉得不同意，先改测试").
inline constexpr std::array<std::string_view, 19> explicit_reject_phrases = {
    "不批准", "不同意", "不通过", "别批准", "别继续", "拒绝", "驳回", "取消", "停一下", "暂缓",
    "don't approve", "do not approve", "don't proceed", "do not proceed",
    "reject", "cancel", "decline", "deny", "hold on",
};

inline constexpr std::array<std::string_view, 40> approve_phrases = {
    "looks good", "go ahead", "ship it", "approved", "approve", "confirmed", "confirm", "proceed",
    "continue", "accept", "allow", "lgtm", "do it", "okay", "sure", "yeah", "yep", "yes", "ok",
    "批准执行", "批准继续", "同意执行", "同意继续", "确认执行", "确认继续", "通过执行", "按这个来",
    "没问题", "批准", "同意", "通过", "确认", "放行", "准了", "继续", "执行", "可以", "好的", "好", "行",
};

// Removed from the front before reading, each row at most once, in this
// order; the ASCII rows end with one blank.
inline constexpr std::array<std::string_view, 9> polite_prefixes = {
    "帮我", "麻烦", "请你", "请", "please ", "hey ", "yo ", "ok ", "okay ",
};

// The decision in a message (already passed through compact_text_lines) and
// the instruction after it.
TurnIntent classify_decision(std::string_view message);

// The first row of `table` that the text starts with (ASCII case ignored);
// an ASCII row only when no ASCII letter or digit follows it. Gives the rest
// of the text after the row, or nothing.
std::optional<std::string_view> match_decision_phrase(std::string_view text, std::span<const std::string_view> table);

// The instruction in what follows a decision word: leading punctuation and
// connectors ("and ", "然后") removed, trailing "!", "！", "。" removed; none
// when nothing or only a filler word ("thanks", "谢谢") is left.
std::optional<std::string> extract_follow_up_instruction(std::string_view text);

}  // namespace vantrel::assistant
