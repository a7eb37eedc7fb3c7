#pragma once
// Compact JSON written straight into one growing buffer, for payloads sent
// often, without building a tree first. Strings and floating-point numbers
// are rendered by the JSON library, so the text equals dump_json of the same
// value (invalid UTF-8 becomes U+FFFD).
#include <charconv>
#include <cmath>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace vantrel::util {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    void key(std::string_view name) {
        separate();
        append_string(name);
        out_ += ':';
        need_comma_ = false;
    }

    void null() { scalar("null"); }
    void value(bool b) { scalar(b ? "true" : "false"); }
    template <std::integral T>
        requires(!std::same_as<T, bool>)
    void value(T n) {
        separate();
        char buf[24];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
        out_.append(buf, end);
        need_comma_ = true;
    }
    // Non-finite numbers have no JSON form: null.
    void value(double d) {
        if (!std::isfinite(d)) return null();
        separate();
        out_ += dump_json(Json(d));
        need_comma_ = true;
    }
    void value(std::string_view s) {
        separate();
        append_string(s);
        need_comma_ = true;
    }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(const char* s) { value(std::string_view(s)); }
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) value(*v);
        else null();
    }

    template <class T>
    void member(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

private:
    void separate() {
        if (need_comma_) out_ += ',';
    }
    void open(char c) {
        separate();
        out_ += c;
        need_comma_ = false;
    }
    void close(char c) {
        out_ += c;
        need_comma_ = true;
    }
    void scalar(std::string_view text) {
        separate();
        out_ += text;
        need_comma_ = true;
    }
    void append_string(std::string_view s) {
        // Plain ASCII needs no escaping; anything else goes through the
        // library, which escapes and checks UTF-8.
        for (unsigned char c : s) {
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') {
                out_ += dump_json(Json(s));
                return;
            }
        }
        out_ += '"';
        out_ += s;
        out_ += '"';
    }

    std::string& out_;
    bool need_comma_ = false;
};

}  // namespace vantrel::util
