/*
 * Sorts a message into approve, reject or neither by fixed phrase tables and pulls out the
 * instruction that follows. classify_decision drops polite prefixes, then tries rejections at the
 * start, rejections inside the first clause, and approvals last, so a message that reads both ways
 * counts as a rejection. The text left after the matched phrase goes to
 * extract_follow_up_instruction, which peels it from both ends. The helpers pass views into the
 * caller's message and copy only for lower-casing and for the final instruction, so the message
 * must outlive the call.
 */
#include "assistant/decision_phrases.hpp"

#include "util/text.hpp"

namespace vantrel::assistant {
namespace {

constexpr std::array<std::string_view, 9> kClauseSeparators = {"\n", "!", ",", ".", ";", "！", "，", "；", "。"};

// Punctuation skipped in front of an instruction, besides White_Space.
constexpr std::array<std::string_view, 13> kLeadingPunctuation = {
    "!", ",", "-", ".", ":", ";", "！", "，", "：", "；", "、", "。", "—",
};

// Tested once each per pass, in this order.
constexpr std::array<std::string_view, 11> kConnectors = {
    "并且", "并", "然后", "而且", "但是", "但", "不过", "同时", "and ", "then ", "but ",
};

constexpr std::array<std::string_view, 3> kTrailingPunctuation = {"!", "。", "！"};

// Compared with the lower-cased instruction.
constexpr std::array<std::string_view, 15> kFillerWords = {
    "it", "this", "that", "please", "thanks", "thank you", "吧", "啊", "呀", "哦", "呢", "了", "它", "这个", "谢谢",
};

bool is_ascii(std::string_view s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// Written out instead of std::isalnum, which depends on the locale and is undefined for negative
// char values such as UTF-8 bytes.
bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ASCII rows ignore letter case, the others compare byte for byte.
bool starts_with_row(std::string_view text, std::string_view row) {
    if (text.size() < row.size()) return false;
    const std::string_view head = text.substr(0, row.size());
    return is_ascii(row) ? util::equals_ignore_ascii_case(head, row) : head == row;
}

// Length of the White_Space character at the front, or 0.
std::size_t leading_whitespace_len(std::string_view text) {
    if (text.empty()) return 0;
    char32_t cp;
    const std::size_t n = util::decode_utf8_at(text, 0, cp);
    // A decode length of 0 also gives 0, which ends the loop in trim_start instead of spinning on
    // the same byte.
    return n != 0 && util::is_unicode_whitespace(cp) ? n : 0;
}

std::string_view trim_start(std::string_view text) {
    while (std::size_t n = leading_whitespace_len(text)) text.remove_prefix(n);
    return text;
}

std::string_view strip_polite_prefixes(std::string_view text) {
    for (std::string_view row : polite_prefixes) {
        if (!starts_with_row(text, row)) continue;
        const std::string_view rest = text.substr(row.size());
        // A prefix is removed only when something follows it. "ok go ahead" becomes "go ahead",
        // but a bare "ok " has the same size as its row, stays whole and is later matched as an
        // approval. A Chinese row has no blank of its own, so the rest must hold more than
        // White_Space.
        const bool applies = is_ascii(row) ? text.size() > row.size() : !util::trim_unicode(rest).empty();
        if (applies) text = trim_start(rest);
    }
    return text;
}

// Byte offset of the first clause separator, or the text's size.
std::size_t first_clause_end(std::string_view text) {
    // Going byte by byte is sound in UTF-8: no separator starts with a continuation byte, so a
    // match can't begin in the middle of a character.
    for (std::size_t i = 0; i < text.size(); ++i)
        for (std::string_view sep : kClauseSeparators)
            if (text.substr(i).starts_with(sep)) return i;
    return text.size();
}

std::string_view skip_leading_punctuation(std::string_view text) {
    // Blanks and punctuation may alternate, as in " , - use staging", so the scan starts over
    // after each removal. Each round removes at least one byte or returns.
    for (;;) {
        if (std::size_t n = leading_whitespace_len(text)) {
            text.remove_prefix(n);
            continue;
        }
        bool skipped = false;
        for (std::string_view p : kLeadingPunctuation) {
            if (text.starts_with(p)) {
                text.remove_prefix(p.size());
                skipped = true;
                break;
            }
        }
        if (!skipped) return text;
    }
}

}  // namespace

std::optional<std::string_view> match_decision_phrase(std::string_view text, std::span<const std::string_view> table) {
    // The first matching row wins, so a table must list a longer phrase before its own prefix;
    // otherwise the end of the longer one would be left in the rest.
    for (std::string_view row : table) {
        // Lower-casing is ASCII only, so this is the byte comparison for every
        // other character.
        if (text.size() < row.size() || !util::equals_ignore_ascii_case(text.substr(0, row.size()), row)) continue;
        // An ASCII word ends where no ASCII letter or digit follows it.
        if (is_ascii(row) && text.size() > row.size() && is_ascii_alnum(text[row.size()])) continue;
        // The rest keeps its leading blanks and punctuation; extract_follow_up_instruction removes
        // them.
        return text.substr(row.size());
    }
    return std::nullopt;
}

std::optional<std::string> extract_follow_up_instruction(std::string_view text) {
    std::string_view t = util::trim_unicode(text);
    // Repeats until a whole pass changes nothing, because the connectors are tested in table
    // order. "then and run" loses "then " in the first pass, after "and " was already tested, and
    // "and " only in the second. The text only shrinks, so equal content means nothing was
    // removed.
    for (;;) {
        const std::string_view before = t;
        t = skip_leading_punctuation(t);
        for (std::string_view connector : kConnectors)
            if (starts_with_row(t, connector)) t.remove_prefix(connector.size());
        if (t == before) break;
    }
    // Nothing in front is White_Space any more, so trimming both ends only
    // touches the end.
    for (;;) {
        const std::string_view before = t;
        // Trimming again in each pass lets "run it! !" lose both marks and the blank between them.
        // An ASCII "." at the end stays.
        t = util::trim_unicode(t);
        for (std::string_view p : kTrailingPunctuation)
            if (t.ends_with(p)) t.remove_suffix(p.size());
        if (t == before) break;
    }
    if (t.empty()) return std::nullopt;
    const std::string lowered = util::ascii_lower(t);
    // The whole remainder must equal a filler: "do it, thanks" gives no instruction, while
    // "thanks, run the tests" keeps its text.
    for (std::string_view filler : kFillerWords)
        if (lowered == filler) return std::nullopt;
    return std::string(t);
}

TurnIntent classify_decision(std::string_view message) {
    // White_Space at the front is trimmed only after a removed prefix, so the phrase has to begin
    // at the first byte of the message.
    const std::string_view text = strip_polite_prefixes(message);
    const std::size_t clause_end = first_clause_end(text);
    const std::string clause = util::ascii_lower(util::trim_unicode(text.substr(0, clause_end)));

    // Tested before the approvals, and on the text rather than the clause, so that the rest can
    // reach beyond the first separator.
    if (auto rest = match_decision_phrase(text, reject_phrases))
        return {TurnDecision::reject, extract_follow_up_instruction(*rest)};
    for (std::string_view row : explicit_reject_phrases) {
        // Looking only in the first clause separates "yes cancel it", a rejection, from "yes,
        // cancel it", an approval with the instruction "cancel it". The rows are lower case, which
        // is why the clause was lowered.
        if (clause.find(row) == std::string::npos) continue;
        TurnIntent intent{TurnDecision::reject, std::nullopt};
        // The instruction starts at the separator, which is then skipped as leading punctuation or
        // White_Space. Without a separator there is no instruction.
        if (clause_end < text.size()) intent.follow_up_instruction = extract_follow_up_instruction(text.substr(clause_end));
        return intent;
    }
    if (auto rest = match_decision_phrase(text, approve_phrases))
        return {TurnDecision::approve, extract_follow_up_instruction(*rest)};
    return {};
}

}  // namespace vantrel::assistant
