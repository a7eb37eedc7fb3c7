// The member-table mechanism on a small record of its own.
#include <gtest/gtest.h>

#include "support/record_table_checks.hpp"
#include "util/record_table.hpp"

namespace vantrel::util {
namespace {

enum class Shade { light, dark };
std::string_view shade_text(Shade s) { return s == Shade::dark ? "dark" : "light"; }
// Every text but "dark" maps to light, so reading a shade can fail on the JSON type but not on the
// text.
Shade shade_of(std::string_view t) { return t == "dark" ? Shade::dark : Shade::light; }

struct Inner {
    std::int16_t level = -3;
    bool operator==(const Inner&) const = default;
};
// Must stand before kProbeMembers, which takes this table both for a single Inner and for a list
// of them.
inline constexpr auto kInnerMembers = record_table<Inner>("Inner", member("level", &Inner::level));

Inner inner_base() { return {}; }

struct Probe {
    std::string name = "p";
    std::uint8_t volume_pct = 75;
    std::optional<std::string> note;
    std::optional<std::uint32_t> count;
    std::vector<std::uint16_t> notes;
    std::map<std::string, std::string> names;
    Shade shade = Shade::light;
    Inner inner;
    std::vector<Inner> inners;
    bool operator==(const Probe&) const = default;
};
// The order here counts three times over: it is the key order of the ordered output, the index
// order of the array form, and the order in which failing members are reported. The options also
// change the form: an unset note is left out, while an unset count, which has no option, is
// written as null.
inline constexpr auto kProbeMembers = record_table<Probe>(
    "Probe", member("name", &Probe::name), member("volume_pct", &Probe::volume_pct, Capped{100}),
    member("note", &Probe::note, omit_when_absent), member("count", &Probe::count),
    member("notes", &Probe::notes), member("names", &Probe::names),
    member("shade", &Probe::shade, EnumText<Shade>{shade_text, shade_of}),
    member("inner", &Probe::inner, nested(kInnerMembers)),
    member("inners", &Probe::inners, nested_list(kInnerMembers, &inner_base)));

// Reading starts from a default Probe, so a member the input lacks keeps its initializer, such as
// 75 for volume_pct.
Result<Probe> read_probe(const Json& v) { return read_record_value(Probe{}, v, kProbeMembers); }
Result<Probe> read_probe_text(std::string_view t) {
    // A text that does not parse returns its error here, before the table is consulted.
    VANTREL_TRY(Json v, parse_json_strict(t, {}));
    return read_probe(v);
}
OrderedJson write_probe(const Probe& p) { return write_members<OrderedJson>(p, kProbeMembers); }

TEST(RecordTable, TableReaderAndWriterAgree) {
    ::vantrel::testing::expect_record_table_agrees(kProbeMembers, read_probe, read_probe_text, write_probe);
}

TEST(RecordTable, WriterPinsTheForms) {
    Probe p;
    // In this untouched record note is missing altogether, count is null, and the empty list and
    // map are still written as [] and {}.
    EXPECT_EQ(dump_json(write_probe(p)),
              R"({"name":"p","volume_pct":75,"count":null,"notes":[],"names":{},"shade":"light","inner":{"level":-3},"inners":[]})");
    p.note = "n";
    p.names = {{"b", "2"}, {"a", "1"}};
    // Json sorts its keys where OrderedJson keeps the table's order, so count comes first here and
    // the entries of names come out as a, b though they were given as b, a.
    EXPECT_EQ(dump_json(write_members<Json>(p, kProbeMembers)),
              R"({"count":null,"inner":{"level":-3},"inners":[],"name":"p","names":{"a":"1","b":"2"},"note":"n","notes":[],"shade":"light","volume_pct":75})");
}

TEST(RecordTable, ReaderRules) {
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const Case cases[] = {
        {R"({"volume_pct":100})", ""},
        {R"({"volume_pct":101})", ""},  // capped
        {R"({"volume_pct":-1})", "invalid value: integer `-1`, expected u8"},
        {R"({"volume_pct":1.5})", "invalid type: floating point `1.5`, expected u8"},
        {R"({"count":null})", ""},
        {R"({"count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"notes":"x"})", "invalid type: string \"x\", expected a sequence"},
        {R"({"names":[]})", "invalid type: sequence, expected a map"},
        {R"({"inner":5})", "invalid type: integer `5`, expected struct Inner"},
        {R"({"inners":[{"level":"x"}]})", "invalid type: string \"x\", expected i16"},
        {R"({"shade":"DARK"})", ""},  // the enum's own rule: anything else is light
        {R"({"shade":1})", "invalid type: integer `1`, expected a string"},
        {R"(["q", 1])", ""},
        {R"("probe")", "invalid type: string \"probe\", expected struct Probe"},
        // The first failing member in the table's order is reported.
        {R"({"name":1,"count":"x"})", "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        auto r = read_probe_text(c.text);
        if (*c.error == 0) {
            // The streamed message is evaluated only when the check fails, so error() is not
            // touched on a result that holds a value.
            EXPECT_TRUE(r) << c.text << ": " << r.error().text();
        } else {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error().text(), c.error) << c.text;
        }
    }
    // A number over the cap is read and lowered: 101 is stored as 100. Only the cases above that
    // are negative or fractional are refused.
    EXPECT_EQ(read_probe_text(R"({"volume_pct":101})")->volume_pct, 100);
    // This is the largest unsigned 64-bit value. It is far outside u8, yet the cap applies before
    // the width could refuse it.
    EXPECT_EQ(read_probe_text(R"({"volume_pct":18446744073709551615})")->volume_pct, 100);
    // In the array form the index picks the member: "q" goes to name and 1 to volume_pct.
    EXPECT_EQ(read_probe_text(R"(["q", 1])")->volume_pct, 1);
    EXPECT_EQ(read_probe_text(R"(["q"])")->volume_pct, 75);  // missing keep the start
}

TEST(RecordTable, PositionalFormOnlyWhereTheTableAllowsIt) {
    // The flag is cleared on a copy, so kInnerMembers keeps accepting arrays and can serve as the
    // counterpart below.
    auto table = kInnerMembers;
    table.positional = false;
    Inner in;
    auto st = read_members(in, Json::array({4}), table);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "invalid type: sequence, expected struct Inner");
    // The same one-element array now reads, and its 4 replaces the starting -3 in level.
    ASSERT_TRUE(read_members(in, Json::array({4}), kInnerMembers));
    EXPECT_EQ(in.level, 4);
}

// A short array leaves the members past its end at their start values, but
// a required member among them is still missing, after an optional one too.
TEST(RecordTable, ShortPositionalFormStillNeedsTheRequiredMembers) {
    struct Pair {
        std::string first = "f";
        std::optional<std::string> middle;
        std::uint8_t last = 0;
    };
    // Only last is marked required. In ["a", "m"] the array ends before index 2, so last is
    // reported as missing although it has an initializer of 0.
    static constexpr auto kPairMembers = record_table<Pair>(
        "Pair", member("first", &Pair::first), member("middle", &Pair::middle), member("last", &Pair::last, required));
    struct Case {
        const char* text;
        const char* error;  // empty: reads
    };
    const Case cases[] = {
        {R"(["a", null, 3])", ""},
        {R"(["a", "m"])", "missing field `last`"},
        {R"(["a"])", "missing field `last`"},
        {R"([])", "missing field `last`"},
        {R"(["a", null, 3, 4])", "invalid length 4, expected struct Pair with 3 elements"},
    };
    for (const auto& c : cases) {
        Pair p;
        // Each text here is well-formed JSON, so a failure can come only from read_members and not
        // from parsing.
        auto st = read_members(p, Json::parse(c.text), kPairMembers);
        if (*c.error == 0) {
            EXPECT_TRUE(st) << c.text;
        } else {
            ASSERT_FALSE(st) << c.text;
            EXPECT_EQ(st.error().text(), c.error) << c.text;
        }
    }
}

}  // namespace
}  // namespace vantrel::util
