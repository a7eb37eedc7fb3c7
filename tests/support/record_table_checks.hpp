#pragma once
// Checks that a record's member table, its reader and its writer agree: every
// member read back equal on its own and all together, in the object and the
// positional form, unknown members skipped, a member given twice refused by
// the strict text reader.
//
//   expect_record_table_agrees(kProbeMembers, read_probe_value, read_probe_text, write_probe);
//
// read_value(Json) -> Result<Rec> and read_text(string_view) -> Result<Rec>
// are the record's public readers; write(Rec) -> OrderedJson its writer. The
// reader's starting values are what it gives for an empty object; the sample
// differs from them in every member (vary_members).
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "util/json.hpp"
#include "util/record_table.hpp"

namespace vantrel::testing {

namespace record_checks {

template <class T>
void vary_value(T& v);

template <class T>
struct enum_of {
    using type = T;
};
template <class T>
struct enum_of<std::optional<T>> {
    using type = T;
};

template <class T, class Kind>
void vary_member(T& v, const Kind& kind) {
    if constexpr (std::is_same_v<Kind, util::Plain>) {
        vary_value(v);
    } else if constexpr (std::is_same_v<Kind, util::Capped>) {
        v = static_cast<T>(v == 1 ? 2 : 1);
    } else if constexpr (requires { kind.table->members; kind.base; }) {  // NestedList
        auto e = kind.base();
        for_each_entry(*kind.table, [&](const auto& m) { vary_member(e.*(m.field), m.kind); });
        v.push_back(std::move(e));
    } else if constexpr (requires { kind.table->members; }) {  // Nested
        for_each_entry(*kind.table, [&](const auto& m) { vary_member(v.*(m.field), m.kind); });
    } else {  // EnumText (of an enum or an optional one): another value with a text of its own
        using Enum = typename enum_of<T>::type;
        const std::string before(kind.to_text(v));
        for (int k = 0; k < 64; ++k) {
            const T next = T(static_cast<Enum>(k));
            if (kind.to_text(next) != before && kind.from_text(kind.to_text(next)) == next) {
                v = next;
                return;
            }
        }
        ADD_FAILURE() << "no other value of the enum";
    }
}

template <class T>
void vary_value(T& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        v += "~varied";
    } else if constexpr (requires { T::from_text(std::string_view()); v.text(); }) {  // util::TextEnum
        v = T::from_text(v.text() + "~varied");  // a text outside the set survives
    } else if constexpr (std::is_same_v<T, bool>) {
        v = !v;
    } else if constexpr (std::is_integral_v<T>) {
        v = static_cast<T>(v == 7 ? 8 : 7);
    } else if constexpr (requires { v.has_value(); v.reset(); }) {
        typename T::value_type inner = v ? *v : typename T::value_type{};
        vary_value(inner);
        v = std::move(inner);
    } else if constexpr (requires { v.push_back(typename T::value_type{}); }) {
        typename T::value_type e{};
        vary_value(e);
        v.push_back(std::move(e));
    } else {  // a map of text to text
        v["zz-varied"] = "varied";
    }
}

}  // namespace record_checks

// `start` with every member of the table changed.
template <class Rec, class Table>
Rec vary_members(Rec start, const Table& table) {
    util::for_each_entry(table, [&](const auto& m) { record_checks::vary_member(start.*(m.field), m.kind); });
    return start;
}

template <class Table, class ReadValue, class ReadText, class Write>
void expect_record_table_agrees(const Table& table, ReadValue&& read_value, ReadText&& read_text, Write&& write) {
    using Rec = typename Table::record_type;
    using util::Json;
    using util::OrderedJson;

    // Records with required members start from their plain defaults.
    auto start_r = read_value(Json::object());
    const bool has_required = !start_r;
    const Rec start = start_r ? *start_r : Rec{};
    const Rec sample = vary_members(start, table);
    util::for_each_entry(table, [&](const auto& m) {
        EXPECT_FALSE(start.*(m.field) == sample.*(m.field)) << "the sample does not change " << m.name;
    });

    // The writer: the table's members, in its order, and nothing else.
    const OrderedJson written = write(sample);
    ASSERT_TRUE(written.is_object());
    std::vector<std::string> names, keys;
    util::for_each_entry(table, [&](const auto& m) { names.emplace_back(m.name); });
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, names);
    EXPECT_EQ(written, util::write_members<OrderedJson>(sample, table));
    const Json as_read = Json::parse(written.dump());

    // Each member changes that member only: given alone, or (where members
    // are required) among the starting values of the others.
    const Json start_object = Json::parse(write(start).dump());
    util::for_each_entry(table, [&](const auto& m) {
        Rec expected = start;
        expected.*(m.field) = sample.*(m.field);
        Json one = has_required ? start_object : Json::object();
        one[std::string(m.name)] = as_read.at(std::string(m.name));
        auto got = read_value(one);
        ASSERT_TRUE(got) << m.name << ": " << got.error().text();
        EXPECT_TRUE(*got == expected) << "member " << m.name << " does not read back";
        if (has_required && m.absent == util::Absent::refuse) {
            Json without = start_object;
            without.erase(std::string(m.name));
            auto missing = read_value(without);
            ASSERT_FALSE(missing) << m.name;
            EXPECT_NE(missing.error().text().find("missing field `" + std::string(m.name) + "`"), std::string::npos)
                << missing.error().text();
        }
    });

    // All together, by name and by position.
    auto whole = read_value(as_read);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_TRUE(*whole == sample);
    if (table.positional) {
        Json positional = Json::array();
        for (const auto& name : names) positional.push_back(as_read.at(name));
        auto by_position = read_value(positional);
        ASSERT_TRUE(by_position) << by_position.error().text();
        EXPECT_TRUE(*by_position == sample);
        positional.push_back(nullptr);
        auto too_long = read_value(positional);
        ASSERT_FALSE(too_long);
        EXPECT_NE(too_long.error().text().find("invalid length " + std::to_string(names.size() + 1)), std::string::npos)
            << too_long.error().text();
    } else {
        auto refused = read_value(Json::array());
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text().find("invalid type: sequence, expected struct " + std::string(table.type_name)),
                  std::string::npos)
            << refused.error().text();
    }

    // Unknown members are skipped; the strict text reader refuses a member
    // given twice.
    Json with_unknown = as_read;
    with_unknown["zz_not_a_member"] = Json::array({1, 2});
    auto skipped = read_value(with_unknown);
    ASSERT_TRUE(skipped) << skipped.error().text();
    EXPECT_TRUE(*skipped == sample);
    auto by_text = read_text(written.dump());
    ASSERT_TRUE(by_text) << by_text.error().text();
    EXPECT_TRUE(*by_text == sample);
    const std::string first = names.front();
    const std::string twice =
        "{\"" + first + "\":" + as_read.at(first).dump() + ",\"" + first + "\":" + as_read.at(first).dump() + "}";
    auto refused = read_text(twice);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("duplicate field `" + first + "`"), std::string::npos)
        << refused.error().text();
}

}  // namespace vantrel::testing
