/*
 * Parses JSON text into a DOM under stricter rules than the library's own parser, and reads single
 * values out of it with type and range checks. `parse_json_strict` drives a SAX handler that keeps
 * a stack of open containers and attaches each value to the innermost one; a callback that returns
 * false ends the parse, and the first message recorded is the one reported. The `read_json_*`
 * functions work on finished values and share one wording for type and range errors, built on
 * `describe_json_value`.
 */
#include "util/json.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

// Explicit instantiations compile the members of both JSON types into this unit. They have to stay
// outside the project namespace, because the template belongs to another one.
template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;

namespace vantrel::util {
namespace {

// Builds the DOM itself so that a repeated key can be refused instead of
// silently overwritten.
class StrictSax : public nlohmann::json_sax<Json> {
public:
    // `map_members_` is only a view, so the names behind the options must stay alive until the
    // parse is over.
    explicit StrictSax(const StrictJsonOptions& options)
        : map_members_(options.map_members), max_depth_(options.max_depth) {}

    // Holds a partial tree after a failed parse, so it is used only when the parse succeeded.
    Json root;
    std::string error;

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override {
        // An object is a map only as the direct value of a listed member. With "env" listed,
        // {"env":{"A":1,"A":2}} gives A = 2, but {"env":[{"A":1,"A":2}]} is refused: the parent
        // there is an array, and the pending key is merely left over from outside it.
        const bool map = !stack_.empty() && stack_.back().value->is_object() &&
                         std::find(map_members_.begin(), map_members_.end(), pending_key_) != map_members_.end();
        return open(Json::object(), map);
    }
    bool key(string_t& k) override {
        const Frame& top = stack_.back();
        // In a map the later value simply replaces the earlier one.
        if (top.value->contains(k) && !top.is_map) return fail("duplicate field `" + k + "`");
        // One key is enough for every depth: a nested object overwrites it only after `place` has
        // used it to attach that object to its parent.
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override { stack_.pop_back(); return true; }
    bool start_array(std::size_t) override { return open(Json::array(), false); }
    bool end_array() override { stack_.pop_back(); return true; }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        if (error.empty()) error = clean_message(ex.what());
        return false;
    }

private:
    // An open object or array, and whether it is a name map.
    struct Frame {
        // Points into the tree under `root`. An array may move its elements when it grows, but it
        // grows only while it is the top frame, when no deeper frame points into it.
        Json* value;
        bool is_map;
    };
    std::span<const std::string_view> map_members_;
    std::size_t max_depth_;
    std::vector<Frame> stack_;
    std::string pending_key_;
    bool have_root_ = false;

    static std::string clean_message(std::string m) {
        // nlohmann prefixes "[json.exception.parse_error.101] "; keep the sentence.
        if (auto p = m.find("] "); p != std::string::npos && m.rfind("[json.exception", 0) == 0) m.erase(0, p + 2);
        return m;
    }

    bool fail(std::string msg) {
        if (error.empty()) error = std::move(msg);
        return false;
    }

    // Attaches the value to the innermost open container and returns its final address, which
    // `open` needs for the new frame.
    Json* place(Json v) {
        if (stack_.empty()) {
            root = std::move(v);
            have_root_ = true;
            return &root;
        }
        Json& parent = *stack_.back().value;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        // Creates the member, or finds the earlier one when a map repeats a key; the assignment
        // then replaces it.
        Json& slot = parent[pending_key_];
        slot = std::move(v);
        return &slot;
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v, bool is_map) {
        // Counts open containers, not values: with a limit of 2, [[1]] passes and the third
        // bracket of [[[1]]] is refused.
        if (stack_.size() >= max_depth_) return fail("recursion limit exceeded");
        // `place` runs before the push, while the parent is still on top; the other way round the
        // container would be attached to itself.
        stack_.push_back({place(std::move(v)), is_map});
        return true;
    }
};

// Cuts to 64 bytes before escaping, so a long input cannot flood an error message, though escapes
// may make the result longer than that.
std::string escape_for_message(const std::string& s) {
    std::string out;
    for (char c : s.substr(0, 64)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text, const StrictJsonOptions& options) {
    StrictSax sax(options);
    bool ok = false;
    try {
        // strict=true: anything but whitespace after the value is an error.
        ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return make_error(std::string("invalid JSON: ") + ex.what());
    }
    // For "1 2" the library complains that it expected the end of input, and the caller gets
    // "trailing characters" instead.
    if (!ok) {
        std::string msg = sax.error.empty() ? "invalid JSON" : sax.error;
        // "unexpected end of input" is a cut-off text and says so itself.
        if (msg.find("; expected end of input") != std::string::npos) msg = "trailing characters";
        return make_error(msg);
    }
    return std::move(sax.root);
}

std::string describe_json_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::string: return "string \"" + escape_for_message(v.get_ref<const std::string&>()) + "\"";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        // `dump` writes the shortest form, so 1.5 shows as 1.5, where `std::to_string` would give
        // 1.500000.
        case Json::value_t::number_float: return "floating point `" + Json(v).dump() + "`";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

namespace {
Error invalid_type(const Json& v, std::string_view expected) {
    return make_error("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}
// For a value of the right kind but outside the range, whereas `invalid_type` is for the wrong
// kind.
Error invalid_value(const Json& v, std::string_view expected) {
    return make_error("invalid value: " + describe_json_value(v) + ", expected " + std::string(expected));
}
}  // namespace

Result<std::string> read_json_string(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<bool> read_json_bool(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

Result<std::uint64_t> read_json_unsigned(const Json& v, std::uint64_t max, std::string_view type_name) {
    // Must come before the signed test, since `is_number_integer` is also true for unsigned values
    // and reading a large one as signed would turn it negative. A float such as 1.0 matches
    // neither test and is a type error.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > max) return invalid_value(v, type_name);
        return n;
    }
    if (v.is_number_integer()) {
        // Values built in code hold non-negative integers as signed ones.
        auto n = v.get<std::int64_t>();
        // The sign is checked before the cast, which would turn -1 into 18446744073709551615.
        if (n < 0 || static_cast<std::uint64_t>(n) > max) return invalid_value(v, type_name);
        return static_cast<std::uint64_t>(n);
    }
    return invalid_type(v, type_name);
}

Result<std::int64_t> read_json_signed(const Json& v, std::int64_t min, std::int64_t max, std::string_view type_name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        // Expects `max` to be zero or more, as a negative one would become huge in this cast.
        // `min` is compared only in the signed branch, where the parser's negative numbers arrive.
        if (n > static_cast<std::uint64_t>(max)) return invalid_value(v, type_name);
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n < min || n > max) return invalid_value(v, type_name);
        return n;
    }
    return invalid_type(v, type_name);
}

// Writes compact text and leaves non-ASCII characters unescaped. Invalid UTF-8 is replaced by
// U+FFFD; the library's default handler would throw.
std::string dump_json(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string dump_json(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

}  // namespace vantrel::util
