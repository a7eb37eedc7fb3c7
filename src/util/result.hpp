#pragma once
// A value or an error, in the spirit of std::expected (not in our C++20).
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

// `code` is the short machine code where one exists ("device_returned_error");
// `message` is the text shown or returned to the caller. Where a lower layer's
// error is a plain text, only `message` is set.
struct Error {
    std::string code;
    std::string message;

    Error() = default;
    explicit Error(std::string msg) : message(std::move(msg)) {}
    Error(std::string c, std::string msg) : code(std::move(c)), message(std::move(msg)) {}

    // The text to pass up: the message, or the code when there is no message.
    const std::string& text() const { return message.empty() ? code : message; }
    bool operator==(const Error&) const = default;
};

inline Error make_error(std::string message) { return Error(std::move(message)); }
inline Error make_error(std::string code, std::string message) {
    return Error(std::move(code), std::move(message));
}

template <class T>
class [[nodiscard]] Result {
public:
    using value_type = T;
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(v_); }
    const T& value() const& { assert(ok()); return std::get<0>(v_); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
    Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : err_(std::move(error)), failed_(true) {}  // NOLINT(implicit)

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const& { assert(failed_); return err_; }
    Error&& error() && { assert(failed_); return std::move(err_); }

private:
    Error err_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace vantrel

// Early return of the error of a Result expression: VANTREL_TRY(x, expr) binds
// the value to `x`; VANTREL_TRY_STATUS(expr) is for Result<void>.
#define VANTREL_CONCAT_INNER(a, b) a##b
#define VANTREL_CONCAT(a, b) VANTREL_CONCAT_INNER(a, b)
#define VANTREL_TRY(var, expr)                                               \
    auto VANTREL_CONCAT(vantrel_try_, __LINE__) = (expr);                    \
    if (!VANTREL_CONCAT(vantrel_try_, __LINE__))                             \
        return std::move(VANTREL_CONCAT(vantrel_try_, __LINE__)).error();    \
    var = std::move(VANTREL_CONCAT(vantrel_try_, __LINE__)).value()
#define VANTREL_TRY_STATUS(expr)                                             \
    do {                                                                     \
        auto vantrel_try_status_ = (expr);                                   \
        if (!vantrel_try_status_) return std::move(vantrel_try_status_).error(); \
    } while (0)
