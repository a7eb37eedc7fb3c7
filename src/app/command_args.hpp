#pragma once
// Decoding of a command's arguments from the call's JSON object, with the
// framework's rejection texts:
//   "command <name> missing required key <key>"
//   "invalid args `<key>` for command `<name>`: <reader message>"
// An optional argument whose key is missing or whose value is null is absent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace vantrel::app {

using Bytes = std::vector<std::uint8_t>;

// The kinds of the command table, for the table itself and for tests that
// build arguments of the wrong kind.
enum class ArgKind {
    text,
    boolean,
    u8,
    u32,
    u64,
    bytes,        // JSON array of integers 0..255
    text_list,
    u32_list,
    json_value,   // any JSON value, passed on unread
    record,       // a JSON object read by the record's own reader
};

struct ArgSpec {
    std::string_view key;
    ArgKind kind;
    bool optional = false;
    // For a record: the record's name, which the page's typed map uses.
    std::string_view record = {};
};

// Reads one value of a kind; the error is the reader's message.
template <class T>
struct ArgRead;

template <>
struct ArgRead<std::string> {
    static Result<std::string> read(const util::Json& v) { return util::read_json_string(v); }
};
template <>
struct ArgRead<bool> {
    static Result<bool> read(const util::Json& v) { return util::read_json_bool(v); }
};
template <>
struct ArgRead<std::uint8_t> {
    static Result<std::uint8_t> read(const util::Json& v) { return util::read_json_int<std::uint8_t>(v); }
};
template <>
struct ArgRead<std::uint32_t> {
    static Result<std::uint32_t> read(const util::Json& v) { return util::read_json_int<std::uint32_t>(v); }
};
template <>
struct ArgRead<std::uint64_t> {
    static Result<std::uint64_t> read(const util::Json& v) { return util::read_json_int<std::uint64_t>(v); }
};
template <>
struct ArgRead<util::Json> {
    static Result<util::Json> read(const util::Json& v) { return v; }
};
template <class E>
struct ArgRead<std::vector<E>> {
    static Result<std::vector<E>> read(const util::Json& v) {
        if (!v.is_array()) return make_error("invalid type: " + util::describe_json_value(v) + ", expected a sequence");
        std::vector<E> out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto r = ArgRead<E>::read(item);
            if (!r) return std::move(r).error();
            out.push_back(std::move(*r));
        }
        return out;
    }
};

class CommandArgs {
public:
    // Reads `args` in place; it must outlive the reader.
    CommandArgs(std::string_view command, const util::Json& args);
    CommandArgs(std::string_view command, util::Json&& args) = delete;

    const std::string& command() const { return command_; }

    template <class T>
    Result<T> get(std::string_view key) const {
        return get_record<T>(key, &ArgRead<T>::read);
    }
    template <class T>
    Result<std::optional<T>> get_optional(std::string_view key) const {
        return get_optional_record<T>(key, &ArgRead<T>::read);
    }
    // A record read by its own reader (`Result<T>(const util::Json&)`).
    template <class T, class Reader>
    Result<T> get_record(std::string_view key, Reader&& reader) const {
        const util::Json* v = find(key);
        if (!v) return missing(key);
        return with_key(key, Result<T>(reader(*v)));
    }
    template <class T, class Reader>
    Result<std::optional<T>> get_optional_record(std::string_view key, Reader&& reader) const {
        const util::Json* v = find(key);
        if (!v || v->is_null()) return std::optional<T>();
        auto r = with_key(key, Result<T>(reader(*v)));
        if (!r) return std::move(r).error();
        return std::optional<T>(std::move(*r));
    }

private:
    Error missing(std::string_view key) const;
    Error invalid(std::string_view key, std::string_view reader_message) const;
    const util::Json* find(std::string_view key) const;
    template <class T>
    Result<T> with_key(std::string_view key, Result<T> r) const {
        if (r) return r;
        return invalid(key, r.error().text());
    }

    std::string command_;
    const util::Json& args_;
};

// Declarations of a command's arguments. Each names the key once and gives
// both the table's argument spec and the decoded value the command receives:
//   Arg<T>{"key"}                    T; the key is required
//   OptionalArg<T>{"key"}            std::optional<T>; missing or null is absent
//   RecordArg<T>{"key", "Name", read} T read by the record's own reader
//   OptionalRecordArg<T>{...}        std::optional<T> of the same
template <class T>
constexpr ArgKind arg_kind_of() {
    if constexpr (std::is_same_v<T, std::string>) return ArgKind::text;
    else if constexpr (std::is_same_v<T, bool>) return ArgKind::boolean;
    else if constexpr (std::is_same_v<T, std::uint8_t>) return ArgKind::u8;
    else if constexpr (std::is_same_v<T, std::uint32_t>) return ArgKind::u32;
    else if constexpr (std::is_same_v<T, std::uint64_t>) return ArgKind::u64;
    else if constexpr (std::is_same_v<T, Bytes>) return ArgKind::bytes;
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) return ArgKind::text_list;
    else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) return ArgKind::u32_list;
    else if constexpr (std::is_same_v<T, util::Json>) return ArgKind::json_value;
    else static_assert(sizeof(T) == 0, "no argument kind for this type; declare it as a RecordArg");
}

template <class T>
struct Arg {
    using value_type = T;
    std::string_view key;
    ArgSpec spec() const { return {key, arg_kind_of<T>()}; }
    Result<T> decode(const CommandArgs& args) const { return args.get<T>(key); }
};

template <class T>
struct OptionalArg {
    using value_type = std::optional<T>;
    std::string_view key;
    ArgSpec spec() const { return {key, arg_kind_of<T>(), /*optional=*/true}; }
    Result<value_type> decode(const CommandArgs& args) const { return args.get_optional<T>(key); }
};

template <class T>
struct RecordArg {
    using value_type = T;
    std::string_view key;
    std::string_view record;
    Result<T> (*read)(const util::Json&);
    ArgSpec spec() const { return {key, ArgKind::record, false, record}; }
    Result<T> decode(const CommandArgs& args) const { return args.get_record<T>(key, read); }
};

template <class T>
struct OptionalRecordArg {
    using value_type = std::optional<T>;
    std::string_view key;
    std::string_view record;
    Result<T> (*read)(const util::Json&);
    ArgSpec spec() const { return {key, ArgKind::record, true, record}; }
    Result<value_type> decode(const CommandArgs& args) const { return args.get_optional_record<T>(key, read); }
};

}  // namespace vantrel::app
