#pragma once
// Shared shape of the record readers: a record comes as an object whose
// members are matched by exact name (other names skipped), or as an array of
// its members in declaration order. The caller starts from the record's
// defaults, so members that never appear keep them.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::settings::detail {

inline Error invalid_record_type(const util::Json& v, std::string_view type_name) {
    return make_error("invalid type: " + util::describe_json_value(v) + ", expected struct " + std::string(type_name));
}

// read_member(index, value) reads one member into the caller's record.
template <class ReadMember>
Status read_record(const util::Json& v, std::string_view type_name, std::span<const std::string_view> names,
                   ReadMember&& read_member) {
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] != it.key()) continue;
                VANTREL_TRY_STATUS(read_member(i, it.value()));
                break;
            }
        }
        return {};
    }
    if (v.is_array()) {
        if (v.size() > names.size())
            return make_error("invalid length " + std::to_string(v.size()) + ", expected struct " +
                              std::string(type_name) + " with " + std::to_string(names.size()) + " elements");
        for (std::size_t i = 0; i < v.size(); ++i) VANTREL_TRY_STATUS(read_member(i, v[i]));
        return {};
    }
    return invalid_record_type(v, type_name);
}

// Reads a value into `out` with one of the typed readers of util/json.hpp.
template <class T, class Reader>
Status read_into(T& out, const util::Json& v, Reader&& reader) {
    auto r = reader(v);
    if (!r) return std::move(r).error();
    out = std::move(*r);
    return {};
}

inline Status read_text(std::string& out, const util::Json& v) { return read_into(out, v, util::read_json_string); }
inline Status read_flag(bool& out, const util::Json& v) { return read_into(out, v, util::read_json_bool); }
template <class Int>
Status read_int(Int& out, const util::Json& v) {
    return read_into(out, v, [](const util::Json& x) { return util::read_json_int<Int>(x); });
}
// null reads as absent.
template <class T, class ReadT>
Status read_optional(std::optional<T>& out, const util::Json& v, ReadT&& read_t) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    T value{};
    VANTREL_TRY_STATUS(read_t(value, v));
    out = std::move(value);
    return {};
}
inline Status read_text_list(std::vector<std::string>& out, const util::Json& v) {
    if (!v.is_array()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a sequence");
    std::vector<std::string> items;
    items.reserve(v.size());
    for (const auto& e : v) {
        std::string s;
        VANTREL_TRY_STATUS(read_text(s, e));
        items.push_back(std::move(s));
    }
    out = std::move(items);
    return {};
}

}  // namespace vantrel::settings::detail
