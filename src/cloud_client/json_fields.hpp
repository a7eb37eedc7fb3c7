#pragma once
// Lenient member lookups for the cloud's replies: the first of several names
// that holds a value of the right kind wins; anything else counts as absent.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"
#include "util/json_fields.hpp"

namespace vantrel::cloud_client {

// Strings as they are, numbers as their text.
inline std::optional<std::string> text_field(const util::Json& v, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (auto t = util::json_text_field(v, name)) return t;
    return std::nullopt;
}

// Integers, fractions rounded.
inline std::optional<std::int64_t> int_field(const util::Json& v, std::initializer_list<std::string_view> names) {
    for (auto name : names)
        if (auto n = util::json_i64_field(v, name)) return n;
    return std::nullopt;
}

// JSON true or false only.
inline std::optional<bool> bool_field(const util::Json& v, std::initializer_list<std::string_view> names) {
    if (!v.is_object()) return std::nullopt;
    for (auto name : names) {
        auto it = v.find(name);
        if (it != v.end() && it->is_boolean()) return it->get<bool>();
    }
    return std::nullopt;
}

// The member itself, of any type.
inline const util::Json* member(const util::Json& v, std::string_view name) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(name);
    return it == v.end() ? nullptr : &*it;
}

}  // namespace vantrel::cloud_client
