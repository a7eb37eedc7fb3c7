/*
 * Checks how CommandArgs turns one JSON argument into a C++ value or into a rejection text. The
 * first test sends every input through the decode helper, which folds success and failure into one
 * string, so a single table can hold both outcomes. The second test reads several keys through one
 * reader and compares the values themselves, which the table leaves out.
 */
#include "app/command_args.hpp"

#include <gtest/gtest.h>

namespace vantrel::app {
namespace {

using util::Json;

// Decodes one argument of each kind the way a command does and gives the
// rejection text, or "ok".
template <class T>
std::string decode(const Json& args, bool optional = false) {
    // The command name and the key k are fixed because the expected texts quote both word for
    // word.
    CommandArgs reader("cmd_x", args);
    if (optional) {
        auto r = reader.get_optional<T>("k");
        // An absent or null optional is a success as well, so "ok" says nothing about whether a
        // value was present.
        return r ? "ok" : r.error().text();
    }
    auto r = reader.get<T>("k");
    return r ? "ok" : r.error().text();
}

TEST(CommandArgs, RejectsWithTheFrameworkTexts) {
    struct Case {
        std::string name;
        std::string outcome;
        std::string expected;
    };
    const Json missing = Json::object();
    // Two wordings are told apart: "invalid type" when the JSON kind is wrong, as 1.5 for a u64,
    // and "invalid value" when an integer does not fit, as 300 for a u8 whose top is 255. An array
    // in place of the argument object counts as a missing key. For lists the text names the
    // offending element, not the list.
    const Case cases[] = {
        {"missing text", decode<std::string>(missing), "command cmd_x missing required key k"},
        {"array args", decode<std::string>(Json::array({1})), "command cmd_x missing required key k"},
        {"null required", decode<std::string>({{"k", nullptr}}),
         "invalid args `k` for command `cmd_x`: invalid type: null, expected a string"},
        {"number for text", decode<std::string>({{"k", 5}}),
         "invalid args `k` for command `cmd_x`: invalid type: integer `5`, expected a string"},
        {"u8 out of range", decode<std::uint8_t>({{"k", 300}}),
         "invalid args `k` for command `cmd_x`: invalid value: integer `300`, expected u8"},
        {"negative u32", decode<std::uint32_t>({{"k", -1}}),
         "invalid args `k` for command `cmd_x`: invalid value: integer `-1`, expected u32"},
        {"fraction u64", decode<std::uint64_t>({{"k", 1.5}}),
         "invalid args `k` for command `cmd_x`: invalid type: floating point `1.5`, expected u64"},
        {"string u64", decode<std::uint64_t>({{"k", "7"}}),
         "invalid args `k` for command `cmd_x`: invalid type: string \"7\", expected u64"},
        {"bool from int", decode<bool>({{"k", 1}}),
         "invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a boolean"},
        {"byte 256", decode<Bytes>({{"k", {1, 256}}}),
         "invalid args `k` for command `cmd_x`: invalid value: integer `256`, expected u8"},
        {"bytes as text", decode<Bytes>({{"k", "AQI="}}),
         "invalid args `k` for command `cmd_x`: invalid type: string \"AQI=\", expected a sequence"},
        {"text list with number", decode<std::vector<std::string>>({{"k", {"a", 1}}}),
         "invalid args `k` for command `cmd_x`: invalid type: integer `1`, expected a string"},
        {"missing optional", decode<std::string>(missing, true), "ok"},
        {"null optional", decode<std::string>({{"k", nullptr}}, true), "ok"},
        {"wrong optional", decode<bool>({{"k", "yes"}}, true),
         "invalid args `k` for command `cmd_x`: invalid type: string \"yes\", expected a boolean"},
        {"u8 max", decode<std::uint8_t>({{"k", 255}}), "ok"},
        {"bytes", decode<Bytes>({{"k", {0, 255}}}), "ok"},
        {"any value", decode<Json>({{"k", nullptr}}), "ok"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.name;
}

TEST(CommandArgs, GivesTheDecodedValues) {
    // 18446744073709551615 is 2^64 - 1, the largest u64; a detour through a double or a signed
    // integer would change it. The key "extra" is not read, and its presence must not disturb the
    // others.
    const Json args = {{"seq", 18446744073709551615ull}, {"textOverride", nullptr}, {"b", {1, 2, 3}}, {"extra", 1}};
    CommandArgs reader("c", args);
    EXPECT_EQ(*reader.get<std::uint64_t>("seq"), 18446744073709551615ull);
    // The dereference takes off the Result; what remains is the optional itself, which null must
    // leave empty.
    EXPECT_EQ(*reader.get_optional<std::string>("textOverride"), std::nullopt);
    EXPECT_EQ(*reader.get<Bytes>("b"), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace vantrel::app
