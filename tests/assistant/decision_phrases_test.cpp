// Reading approve / reject and the follow-up instruction from the user's words.
#include "assistant/decision_phrases.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace vantrel::assistant {
namespace {

constexpr auto kNone = TurnDecision::none;
constexpr auto kApprove = TurnDecision::approve;
constexpr auto kReject = TurnDecision::reject;

const char* name_of(TurnDecision d) {
    switch (d) {
        case TurnDecision::approve: return "approve";
        case TurnDecision::reject: return "reject";
        default: return "none";
    }
}

TEST(ClassifyDecision, Cases) {
    struct Case {
        std::string message;
        TurnDecision decision;
        std::optional<std::string> instruction;
    };
    const Case cases[] = {
        {"No, use the staging branch", kReject, "use the staging branch"},
        {"Nothing to add", kNone, std::nullopt},  // "no" runs on into a letter
        {"nope", kReject, std::nullopt},          // "nope" before "no"
        {"请你批准并且继续", kApprove, "继续"},
        {"ok", kApprove, std::nullopt},  // not longer than the prefix "ok "
        {"Okay, go ahead and run the tests.", kApprove, "go ahead and run the tests."},
        {"I said stop, please", kNone, std::nullopt},  // "stop" counts only at the start
        {"well, I cancel that", kNone, std::nullopt},  // first clause is "well"
        {"我觉得不同意，先改测试", kReject, "先改测试"},
        {"好的。谢谢", kApprove, std::nullopt},  // a filler word is no instruction
        {"不错", kReject, "错"},                 // the row "不" takes it as it stands
        {"暫緩，先改文件名", kReject, "先改文件名"},
        // Prefixes come off in table order, each once.
        {"please ok yes", kApprove, std::nullopt},
        {"ok please yes", kNone, std::nullopt},
        {"帮我请你确认", kApprove, std::nullopt},
        {"请", kNone, std::nullopt},  // nothing after the prefix: it stays
        {"hey   yes, then push", kApprove, "push"},
        // An ASCII row ends at anything but an ASCII letter or digit.
        {"NO!", kReject, std::nullopt},
        {"no1", kNone, std::nullopt},
        {"yes2", kNone, std::nullopt},
        {"yes好", kApprove, "好"},
        {"YES PLEASE", kApprove, std::nullopt},
        {"Don't run it", kReject, std::nullopt},
        {"ok, but don't run it", kApprove, "don't run it"},
        // The question mark separates nothing: the clause is the whole text.
        {"我觉得不同意？先改测试", kReject, std::nullopt},
        {"i think we should hold on; rename it first", kReject, "rename it first"},
        {"maybe decline\nuse main instead", kReject, "use main instead"},
        {"", kNone, std::nullopt},
        {"   ", kNone, std::nullopt},
        // Non-ASCII letters are never folded.
        {"ＯＫ", kNone, std::nullopt},
    };
    for (const auto& c : cases) {
        const TurnIntent got = classify_decision(c.message);
        EXPECT_EQ(name_of(got.decision), std::string(name_of(c.decision))) << c.message;
        EXPECT_EQ(got.follow_up_instruction, c.instruction) << c.message;
    }
}

TEST(MatchDecisionPhrase, RestAfterTheFirstMatchingRow) {
    struct Case {
        std::string text;
        std::optional<std::string_view> rest;
    };
    const Case cases[] = {
        {"Yes, ship", ", ship"},
        {"yes", ""},
        {"yesterday", std::nullopt},
        {"yes_", "_"},  // "_" is neither letter nor digit
        {"Looks Good to me", " to me"},
        {"lgtm!", "!"},
        {"批准继续吧", "吧"},  // the longer row comes first
        {"批准吧", "吧"},
        {"好的好的", "好的"},
        {"sure\xff", "\xff"},
        {"  yes", std::nullopt},  // only at the very start
    };
    for (const auto& c : cases) {
        const auto rest = match_decision_phrase(c.text, approve_phrases);
        EXPECT_EQ(rest, c.rest) << c.text;
    }
}

TEST(ExtractFollowUpInstruction, Cases) {
    struct Case {
        std::string text;
        std::optional<std::string> instruction;
    };
    const Case cases[] = {
        {"  run the tests  ", "run the tests"},
        {"—改一下名字", "改一下名字"},
        {"、改一下名字", "改一下名字"},
        {"：改一下名字", "改一下名字"},
        {" -: ;.!, Rename it", "Rename it"},  // its own letter case stays
        {", then and run it", "run it"},      // connectors go again on every pass
        {"And Then run it", "run it"},
        {"并且然后同时改", "改"},
        {"但是不过先跑测试", "先跑测试"},
        {"andrew's branch", "andrew's branch"},  // "and " needs its blank
        {"run it.", "run it."},                  // a final full stop stays
        {"run it!", "run it"},
        {"run it！", "run it"},
        {"run it。", "run it"},
        {"run it ! ！ 。", "run it"},
        {"run it?", "run it?"},
        {"", std::nullopt},
        {" , ", std::nullopt},
        {"and  go", "go"},
        {"then", "then"},  // a connector is removed only with its blank
    };
    for (const auto& c : cases) EXPECT_EQ(extract_follow_up_instruction(c.text), c.instruction) << c.text;

    for (const char* filler : {"it", "this", "that", "please", "thanks", "thank you", "吧", "啊", "呀", "哦", "呢",
                               "了", "它", "这个", "谢谢"}) {
        EXPECT_EQ(extract_follow_up_instruction(filler), std::nullopt) << filler;
        EXPECT_EQ(extract_follow_up_instruction(std::string(", and ") + filler + "!"), std::nullopt) << filler;
    }
    EXPECT_EQ(extract_follow_up_instruction("Thank You"), std::nullopt);
    EXPECT_EQ(extract_follow_up_instruction("thank you all"), "thank you all");
}

}  // namespace
}  // namespace vantrel::assistant
