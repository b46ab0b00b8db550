#pragma once
// Errors are values: an operation returns its value or the AppError that stopped it, and
// TRY(expr) hands an error back to the caller early.

#include "error.hpp"

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvarin {

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(AppError error) : storage_(std::in_place_index<1>, std::move(error)) {}
    // Never another Result: a Result<bool> converts to bool, so a copy of a non-const one
    // would otherwise become a value and lose its error.
    template <typename U>
        requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                 !std::is_same_v<std::decay_t<U>, AppError> && !std::is_same_v<std::decay_t<U>, Result>)
    Result(U&& value) : storage_(std::in_place_index<0>, T(std::forward<U>(value))) {}

    bool is_error() const noexcept { return storage_.index() == 1; }
    bool has_value() const noexcept { return storage_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & { assert(has_value()); return std::get<0>(storage_); }
    const T& value() const& { assert(has_value()); return std::get<0>(storage_); }
    T&& value() && { assert(has_value()); return std::get<0>(std::move(storage_)); }
    T release_value() { return std::get<0>(std::move(storage_)); }

    const AppError& error() const& { assert(is_error()); return std::get<1>(storage_); }
    AppError release_error() { return std::get<1>(std::move(storage_)); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }

private:
    std::variant<T, AppError> storage_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(AppError error) : error_(std::move(error)) {}

    bool is_error() const noexcept { return error_.has_value(); }
    bool has_value() const noexcept { return !error_.has_value(); }
    explicit operator bool() const noexcept { return has_value(); }

    void value() const { assert(has_value()); }
    void release_value() const {}
    const AppError& error() const& { assert(is_error()); return *error_; }
    AppError release_error() { return std::move(*error_); }

private:
    std::optional<AppError> error_;
};

}  // namespace kelvarin

// Evaluates `expr` (a Result); returns its error from the enclosing function, or yields its value.
#define TRY(expr)                                                  \
    ({                                                             \
        auto _kelvarin_try_result = (expr);                        \
        if (_kelvarin_try_result.is_error()) [[unlikely]]          \
            return _kelvarin_try_result.release_error();           \
        _kelvarin_try_result.release_value();                      \
    })
