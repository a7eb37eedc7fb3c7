#pragma once
// One table of a record's members, in declared order, drives every JSON form
// of the record: the object form (members matched by exact name, unknown
// names skipped), the positional form (an array of the members in order, as
// long as the table allows it), the reader and the writer. A record that
// needs a new member adds one line to its table and nothing else. Members
// given twice are refused by the strict text reader (util::parse_json_strict)
// before a table sees the value.
//
//   struct Probe {
//       std::string name;
//       std::uint8_t volume_pct = 75;
//       std::optional<std::string> note;
//   };
//   inline constexpr auto kProbeMembers = util::record_table<Probe>(
//       "Probe",
//       util::member("name", &Probe::name),
//       util::member("volume_pct", &Probe::volume_pct, util::Capped{100}),  // larger values read as 100
//       util::member("note", &Probe::note, util::omit_when_absent));
//   // In an enclosing record: util::member("probe", &Outer::probe, util::nested(kProbeMembers)).
//
//   Probe p;  // the defaults: members that never appear keep them
//   VANTREL_TRY_STATUS(util::read_members(p, value, kProbeMembers));
//   util::OrderedJson j = util::write_members<util::OrderedJson>(p, kProbeMembers);
//
// The kind of a member follows its C++ type: text, flag, integer of exactly
// that width, std::optional (null reads as absent; written as null, or left
// out with omit_when_absent), std::vector of those, and std::map of text to
// text. Other kinds are small literal types with `Status read(T&, const Json&)
// const` and `template <class J> J write(const T&) const`: Capped (an unsigned
// bound), Nested and NestedList (members that are records with a table of
// their own) and EnumText (an enum class read and written as its text).
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::util {

namespace record_detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

inline Error expected(const Json& v, std::string_view what) {
    return make_error("invalid type: " + describe_json_value(v) + ", expected " + std::string(what));
}

}  // namespace record_detail

// The kind given by the member's type.
struct Plain {
    template <class T>
    Status read(T& out, const Json& v) const {
        if constexpr (std::is_same_v<T, std::string>) {
            auto r = read_json_string(v);
            if (!r) return std::move(r).error();
            out = std::move(*r);
        } else if constexpr (std::is_same_v<T, bool>) {
            auto r = read_json_bool(v);
            if (!r) return std::move(r).error();
            out = *r;
        } else if constexpr (requires { T::from_text(std::string_view()); out.text(); }) {  // util::TextEnum
            auto r = read_json_string(v);
            if (!r) return std::move(r).error();
            out = T::from_text(*r);
        } else if constexpr (std::is_integral_v<T>) {
            auto r = read_json_int<T>(v);
            if (!r) return std::move(r).error();
            out = *r;
        } else if constexpr (record_detail::is_optional<T>::value) {
            if (v.is_null()) {
                out.reset();
                return {};
            }
            typename T::value_type value{};
            VANTREL_TRY_STATUS(read(value, v));
            out = std::move(value);
        } else if constexpr (record_detail::is_vector<T>::value) {
            if (!v.is_array()) return record_detail::expected(v, "a sequence");
            T items;
            items.reserve(v.size());
            for (const auto& e : v) {
                typename T::value_type item{};
                VANTREL_TRY_STATUS(read(item, e));
                items.push_back(std::move(item));
            }
            out = std::move(items);
        } else {
            static_assert(std::is_same_v<T, std::map<std::string, std::string>>, "no plain kind for this type");
            if (!v.is_object()) return record_detail::expected(v, "a map");
            T names;
            for (auto it = v.begin(); it != v.end(); ++it) {
                std::string s;
                VANTREL_TRY_STATUS(read(s, it.value()));
                names[it.key()] = std::move(s);
            }
            out = std::move(names);
        }
        return {};
    }

    template <class J, class T>
    J write(const T& value) const {
        if constexpr (record_detail::is_optional<T>::value) {
            return value ? write<J>(*value) : J(nullptr);
        } else if constexpr (record_detail::is_vector<T>::value) {
            J arr = J::array();
            for (const auto& e : value) arr.push_back(write<J>(e));
            return arr;
        } else if constexpr (requires { T::from_text(std::string_view()); value.text(); }) {
            return J(value.text());
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
            J obj = J::object();
            for (const auto& [k, v] : value) obj[k] = v;  // std::map iterates in byte order
            return obj;
        } else {
            return J(value);
        }
    }
};

// An unsigned member whose larger values read as `max` rather than failing
// or wrapping. The error texts name the member's own width.
struct Capped {
    std::uint64_t max;

    template <class Int>
    Status read(Int& out, const Json& v) const {
        static_assert(std::is_unsigned_v<Int>);
        auto r = read_json_unsigned(v, UINT64_MAX, json_int_type_name<Int>());
        if (!r) return std::move(r).error();
        out = static_cast<Int>(*r < max ? *r : max);
        return {};
    }
    template <class J, class Int>
    J write(const Int& value) const {
        return J(value);
    }
};

// An enum class (or an optional one) kept as its text in every JSON form: the
// edge converters of the record. `from_text` decides what a text outside the
// set becomes (a fallback, or none for an optional member).
template <class E>
struct EnumText {
    std::string_view (*to_text)(E);
    E (*from_text)(std::string_view);

    Status read(E& out, const Json& v) const {
        auto r = read_json_string(v);
        if (!r) return std::move(r).error();
        out = from_text(*r);
        return {};
    }
    template <class J>
    J write(const E& value) const {
        return J(std::string(to_text(value)));
    }
};

// A member that does not appear: written as null or left out (optional
// members), or refused when a record is read ("missing field `name`").
enum class Absent { null, omit, refuse };
inline constexpr Absent omit_when_absent = Absent::omit;
inline constexpr Absent required = Absent::refuse;

template <class Rec, class T, class Kind = Plain>
struct Member {
    using record_type = Rec;
    using value_type = T;
    std::string_view name;
    T Rec::*field;
    Kind kind{};
    Absent absent = Absent::null;

    static constexpr bool optional = record_detail::is_optional<T>::value;
};

template <class Rec, class T>
constexpr Member<Rec, T> member(std::string_view name, T Rec::*field) {
    return {name, field, Plain{}, Absent::null};
}
template <class Rec, class T>
constexpr Member<Rec, T> member(std::string_view name, T Rec::*field, Absent absent) {
    return {name, field, Plain{}, absent};
}
template <class Rec, class T, class Kind>
    requires(!std::is_same_v<Kind, Absent>)
constexpr Member<Rec, T, Kind> member(std::string_view name, T Rec::*field, Kind kind) {
    return {name, field, kind, Absent::null};
}

template <class Rec, class... Members>
struct RecordTable {
    using record_type = Rec;
    static constexpr std::size_t size = sizeof...(Members);
    // The name the error texts give the record ("expected struct <name>").
    std::string_view type_name;
    std::tuple<Members...> members;
    // Whether an array of the members in declared order reads as the record.
    bool positional = true;
    // Whether a member's reading error in the object form ends with
    // " at `name`".
    bool names_in_errors = false;

    // The same table for a record read from objects only.
    constexpr RecordTable objects_only() const {
        RecordTable t = *this;
        t.positional = false;
        return t;
    }
    constexpr RecordTable naming_members_in_errors() const {
        RecordTable t = *this;
        t.names_in_errors = true;
        return t;
    }
};

template <class Rec, class... Members>
constexpr RecordTable<Rec, Members...> record_table(std::string_view type_name, Members... members) {
    static_assert((std::is_same_v<typename Members::record_type, Rec> && ...), "a member of another record");
    return {type_name, {members...}, true, false};
}

// Calls fn(member) for each entry of the table in declared order.
template <class Table, class Fn>
constexpr void for_each_entry(const Table& table, Fn&& fn) {
    std::apply([&](const auto&... m) { (fn(m), ...); }, table.members);
}

// Calls fn(name, value) for each member of the record in declared order;
// `R` is the record or a const record.
template <class R, class Table, class Fn>
void for_each_member(R& record, const Table& table, Fn&& fn) {
    for_each_entry(table, [&](const auto& m) { fn(m.name, record.*(m.field)); });
}

template <class Rec, class Table>
Status read_members(Rec& record, const Json& value, const Table& table);

template <class J, class Rec, class Table>
J write_members(const Rec& record, const Table& table);

// A member that is a record with a table of its own; missing members keep the
// value the enclosing record started with.
template <class Table>
struct Nested {
    const Table* table;

    template <class Rec>
    Status read(Rec& out, const Json& v) const {
        return read_members(out, v, *table);
    }
    template <class J, class Rec>
    J write(const Rec& value) const {
        return write_members<J>(value, *table);
    }
};

// A list of records; every element starts from `base()`.
template <class Table>
struct NestedList {
    const Table* table;
    typename Table::record_type (*base)();

    template <class Rec>
    Status read(std::vector<Rec>& out, const Json& v) const {
        if (!v.is_array()) return record_detail::expected(v, "a sequence");
        std::vector<Rec> items;
        items.reserve(v.size());
        if (!v.empty()) {
            const Rec start = base();
            for (const auto& e : v) {
                Rec item = start;
                VANTREL_TRY_STATUS(read_members(item, e, *table));
                items.push_back(std::move(item));
            }
        }
        out = std::move(items);
        return {};
    }
    template <class J, class Rec>
    J write(const std::vector<Rec>& value) const {
        J arr = J::array();
        for (const auto& e : value) arr.push_back(write_members<J>(e, *table));
        return arr;
    }
};

template <class Table>
constexpr Nested<Table> nested(const Table& table) {
    return {&table};
}
template <class Table>
constexpr NestedList<Table> nested_list(const Table& table, typename Table::record_type (*base)()) {
    return {&table, base};
}

// Reads the object or positional form into `record`, which holds the
// starting values. Errors: the member's own reading error (the first member
// in declared order that fails; " at `name`" added where the table asks),
// "missing field `name`" for a required member, "invalid length <n>,
// expected struct <name> with <count> elements", "invalid type: <value>,
// expected struct <name>".
template <class Rec, class Table>
Status read_members(Rec& record, const Json& value, const Table& table) {
    static_assert(std::is_same_v<Rec, typename Table::record_type>);
    Status status;
    auto read_one = [&](const auto& m, const Json& v) {
        status = m.kind.read(record.*(m.field), v);
        return status.ok();
    };
    if (value.is_object()) {
        std::apply(
            [&](const auto&... m) {
                (void)(... && [&](const auto& entry) {
                    auto it = value.find(entry.name);
                    if (it == value.end()) {
                        if (entry.absent != Absent::refuse) return true;
                        status = make_error("missing field `" + std::string(entry.name) + "`");
                        return false;
                    }
                    if (read_one(entry, *it)) return true;
                    if (table.names_in_errors)
                        status = make_error(status.error().code(),
                                            status.error().text() + " at `" + std::string(entry.name) + "`");
                    return false;
                }(m));
            },
            table.members);
        return status;
    }
    if (value.is_array() && table.positional) {
        if (value.size() > Table::size)
            return make_error("invalid length " + std::to_string(value.size()) + ", expected struct " +
                              std::string(table.type_name) + " with " + std::to_string(Table::size) + " elements");
        std::size_t i = 0;
        std::apply(
            [&](const auto&... m) {
                (void)(... && [&](const auto& entry) {
                    if (i >= value.size()) {
                        // Past the end a member takes its start value, but a
                        // required one later in the table still counts.
                        if (entry.absent != Absent::refuse) return true;
                        status = make_error("missing field `" + std::string(entry.name) + "`");
                        return false;
                    }
                    return read_one(entry, value[i++]);
                }(m));
            },
            table.members);
        return status;
    }
    return record_detail::expected(value, "struct " + std::string(table.type_name));
}

// The same, from the record's starting values to a result.
template <class Rec, class Table>
Result<Rec> read_record_value(Rec start, const Json& value, const Table& table) {
    VANTREL_TRY_STATUS(read_members(start, value, table));
    return start;
}

// The object form in declared order (J = OrderedJson) or sorted by name
// (J = Json).
template <class J, class Rec, class Table>
J write_members(const Rec& record, const Table& table) {
    J j = J::object();
    for_each_entry(table, [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        const auto& value = record.*(m.field);
        if constexpr (M::optional) {
            if (!value && m.absent == Absent::omit) return;
        }
        j[std::string(m.name)] = m.kind.template write<J>(value);
    });
    return j;
}

}  // namespace vantrel::util
