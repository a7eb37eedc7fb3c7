// The macro deck's slot reader and its check and normalisation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorder_notes/keyloft_macros.hpp"

namespace vantrel::recorder_notes {
namespace {

using Slots = std::vector<KeyloftMacroSlot>;

// The count is in units, not bytes: repeat("键", 40) gives 40 characters in 120 bytes, so the
// limits below can be stated in characters.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// A success becomes "(no error)", so a row that is accepted by mistake fails as a text mismatch
// instead of asking a good result for its error.
std::string error_of(const Result<Slots>& r) { return r ? std::string("(no error)") : r.error().text(); }

TEST(KeyloftSlotReader, ReadsObjectsAndArraysWithDefaults) {
    // Objects are read by member name in any order, arrays by position. Whatever is left out stays
    // 0 or "", and the unknown member "extra" is passed over even though its value is an array.
    auto r = parse_keyloft_macro_slots(
        R"([{"slot":3,"label":"Copy","action":"hotkey","keys":"cmd+c","extra":[1,2]},{},)"
        R"([5,"Paste"],[],[2,"L","text","hello"],{"keys":"k","slot":255}])");
    ASSERT_TRUE(r) << r.error().text();
    // Slot 255 passes here because the reader asks only for a u8; the range 0..5 belongs to
    // validate_macro_slots.
    EXPECT_EQ(*r, (Slots{{3, "Copy", "hotkey", "cmd+c"},
                         {0, "", "", ""},
                         {5, "Paste", "", ""},
                         {0, "", "", ""},
                         {2, "L", "text", "hello"},
                         {255, "", "", "k"}}));
    auto empty = parse_keyloft_macro_slots("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(KeyloftSlotReader, RefusesWhatIsNoSlotList) {
    // Nothing is converted: "1" and 1.5 are refused as slots, and 256 and -1 lie just outside a
    // u8. A null member is an error, unlike a missing one, which takes its default.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"slot":1,"slot":2}])", "duplicate field `slot`"},
        {R"([{"label":"a","label":"b"}])", "duplicate field `label`"},
        {R"([[1,"a","b","c","d"]])", "invalid length 5, expected struct KeyloftMacroSlot with 4 elements"},
        {R"([{"slot":256}])", "invalid value: integer `256`, expected u8"},
        {R"([{"slot":-1}])", "invalid value: integer `-1`, expected u8"},
        {R"([{"slot":1.5}])", "invalid type: floating point `1.5`, expected u8"},
        {R"([{"slot":"1"}])", "invalid type: string \"1\", expected u8"},
        {R"([{"label":5}])", "invalid type: integer `5`, expected a string"},
        {R"([{"action":null}])", "invalid type: null, expected a string"},
        {R"([{"keys":["a"]}])", "invalid type: sequence, expected a string"},
        {R"([7])", "invalid type: integer `7`, expected struct KeyloftMacroSlot"},
        {R"(["slot"])", "invalid type: string \"slot\", expected struct KeyloftMacroSlot"},
        {R"({"slot":1})", "invalid type: map, expected a sequence"},
        {R"(null)", "invalid type: null, expected a sequence"},
    };
    for (const auto& [text, error] : cases) EXPECT_EQ(error_of(parse_keyloft_macro_slots(text)), error) << text;
}

TEST(KeyloftSlots, CountBoundsOnBothSides) {
    EXPECT_EQ(error_of(validate_macro_slots({})), "Keyloft 宏槽位数量必须为 1~6 个，当前为 0");
    Slots six;
    // Slots 0 to 5 are all in range and distinct, so only the count is under test.
    for (std::uint8_t i = 0; i < 6; ++i) six.push_back({i, "", "", ""});
    auto ok = validate_macro_slots(six);
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(ok->size(), 6u);
    Slots seven = six;
    // The seventh entry also repeats slot 0, yet the count is what gets reported: it is checked
    // before the entries are looked at.
    seven.push_back({0, "", "", ""});
    EXPECT_EQ(error_of(validate_macro_slots(seven)), "Keyloft 宏槽位数量必须为 1~6 个，当前为 7");
    auto one = validate_macro_slots({{5, "", "", ""}});
    ASSERT_TRUE(one);
    // The default label counts from one, so slot 5 becomes "KEY 6". A blank action becomes
    // "hotkey", while blank keys stay blank.
    EXPECT_EQ(*one, (Slots{{5, "KEY 6", "hotkey", ""}}));
}

TEST(KeyloftSlots, FirstFaultInListOrderDecides) {
    // Range and repeats are checked together, entry by entry. In the last row 7 stands second and
    // the repeated 1 third, so 7 is reported; a separate pass for repeats would change which
    // message comes out.
    const std::vector<std::pair<Slots, std::string>> cases = {
        {{{6, "", "", ""}}, "宏槽位索引越界: 6（允许范围 0..5）"},
        {{{255, "", "", ""}}, "宏槽位索引越界: 255（允许范围 0..5）"},
        {{{2, "a", "", ""}, {2, "b", "", ""}}, "存在重复的宏槽位编号: 2"},
        {{{2, "", "", ""}, {2, "", "", ""}, {6, "", "", ""}}, "存在重复的宏槽位编号: 2"},
        {{{6, "", "", ""}, {2, "", "", ""}, {2, "", "", ""}}, "宏槽位索引越界: 6（允许范围 0..5）"},
        {{{1, "", "", ""}, {7, "", "", ""}, {1, "", "", ""}}, "宏槽位索引越界: 7（允许范围 0..5）"},
    };
    for (const auto& [slots, error] : cases) EXPECT_EQ(error_of(validate_macro_slots(slots)), error);
}

TEST(KeyloftSlots, NormalisesAndSortsBySlot) {
    const std::string cjk40 = repeat("键", 40);
    const std::string cjk32 = repeat("键", 32);
    // The entries are given as 3, 0, 5, 4 to show the sorting. Trimming comes before the defaults,
    // so a label of blanks, the wide space U+3000 included, turns into "KEY 5". Labels are cut to
    // 32 characters and keys to 64, whatever their bytes.
    auto r = validate_macro_slots({
        {3, "  Copy  ", "  text  ", "  cmd+c  "},
        {0, cjk40, "", repeat("k", 70)},
        {5, repeat("a", 33), " ", repeat("é", 65)},
        {4, " \t\u3000 ", "macro", ""},
    });
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, (Slots{{0, cjk32, "hotkey", repeat("k", 64)},
                         {3, "Copy", "text", "cmd+c"},
                         {4, "KEY 5", "macro", ""},
                         {5, repeat("a", 32), "hotkey", repeat("é", 64)}}));
    // At the bounds nothing is cut; actions are never cut.
    auto exact = validate_macro_slots({{1, repeat("键", 32), repeat("x", 200), repeat("k", 64)}});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->front(), (KeyloftMacroSlot{1, repeat("键", 32), repeat("x", 200), repeat("k", 64)}));
}

TEST(KeyloftSlots, AnswerWritesSlotsInDeclaredOrder) {
    // The comparison is on the written text, so the order of the members counts as well as their
    // values.
    EXPECT_EQ(util::dump_json(macro_reply_json("http://127.0.0.1:8080", {{0, "A", "hotkey", "x"}})),
              R"({"ok":true,"device_url":"http://127.0.0.1:8080",)"
              R"("macros":[{"slot":0,"label":"A","action":"hotkey","keys":"x"}]})");
    // Without slots the "macros" member is still written, as an empty array.
    EXPECT_EQ(util::dump_json(macro_reply_json("http://h", {})), R"({"ok":true,"device_url":"http://h","macros":[]})");
}

}  // namespace
}  // namespace vantrel::recorder_notes
