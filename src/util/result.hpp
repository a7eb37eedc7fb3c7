#pragma once
// A value or an error, in the spirit of std::expected (not in our C++20).
#include <cassert>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace vantrel {

// `code()` is the short machine code of a condition callers branch on
// ("usb_action_timeout"); empty where there is none. `text()` is the one
// message: what is shown or passed up. Callers never compare the message to
// tell conditions apart; they compare the code.
class Error {
public:
    Error() = default;
    explicit Error(std::string message) : message_(std::move(message)) {}
    // A coded error without its own text reads as its code.
    Error(std::string_view code, std::string message)
        : code_(code), message_(message.empty() ? std::string(code) : std::move(message)) {}

    const std::string& code() const { return code_; }
    const std::string& text() const { return message_; }
    bool operator==(const Error&) const = default;

private:
    std::string code_;
    std::string message_;
};

inline Error make_error(std::string message) { return Error(std::move(message)); }
inline Error make_error(std::string_view code, std::string message) { return Error(code, std::move(message)); }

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
