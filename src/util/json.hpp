#pragma once
// The one strict reader for outside JSON (files, clock replies, peers).
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

// Compiled once, in util/json.cpp: otherwise every file that touches JSON
// compiles nlohmann's members again, which was a large part of the build.
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace vantrel::util {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// How deep the strict reader lets values nest, unless told otherwise.
inline constexpr std::size_t kMaxJsonDepth = 256;

// What a record's reader tells the strict reader about its record.
struct StrictJsonOptions {
    // Members whose object values are maps keyed by data, not records: inside
    // them a repeated key keeps the later value, as a map does. Everywhere
    // else a repeated key fails the read.
    std::span<const std::string_view> map_members;
    // Nesting deeper than this fails the read ("recursion limit exceeded").
    std::size_t max_depth = kMaxJsonDepth;
};

// Parses one JSON value. Refuses a member given twice ("duplicate field `k`"),
// anything but whitespace after the value ("trailing characters"), nesting
// deeper than the options allow, and invalid JSON. Integers stay integers and
// fractions stay floating point, so record readers can refuse a fraction
// where an integer belongs.
Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& options = {});

// Describes a value the way the readers' error texts do: `string "abc"`,
// `integer `5``, `floating point `2.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_json_value(const Json& v);

// Typed reads of one value with the readers' error texts:
// "invalid type: string \"x\", expected u32" and
// "invalid value: integer `300`, expected u8".
Result<std::string> read_json_string(const Json& v);
Result<bool> read_json_bool(const Json& v);
Result<std::uint64_t> read_json_unsigned(const Json& v, std::uint64_t max, std::string_view type_name);
Result<std::int64_t> read_json_signed(const Json& v, std::int64_t min, std::int64_t max,
                                      std::string_view type_name);

template <class Int>
constexpr std::string_view json_int_type_name() {
    if constexpr (std::is_same_v<Int, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<Int, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<Int, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<Int, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<Int, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<Int, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<Int, std::int32_t>) return "i32";
    else return "i64";
}

// Reads an integer of exactly the width of Int: a fraction, an exponent form,
// a string or an out-of-range value is an error.
template <class Int>
Result<Int> read_json_int(const Json& v) {
    if constexpr (std::is_unsigned_v<Int>) {
        auto r = read_json_unsigned(v, std::numeric_limits<Int>::max(), json_int_type_name<Int>());
        if (!r) return std::move(r).error();
        return static_cast<Int>(*r);
    } else {
        auto r = read_json_signed(v, std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(),
                                  json_int_type_name<Int>());
        if (!r) return std::move(r).error();
        return static_cast<Int>(*r);
    }
}

// Compact text of a value (nlohmann's dump), never throwing on invalid UTF-8:
// bad sequences are replaced by U+FFFD.
std::string dump_json(const Json& v);
std::string dump_json(const OrderedJson& v);

}  // namespace vantrel::util
