#pragma once

// "A value, or why not": what a function returns when its caller needs the reason for a
// failure, in words fit for a log line or an error message. Shaped like
// std::expected<T, std::string> (has_value, operator*, ->, value, error, value_or), so that it
// can become that once the tree moves to C++23:
//
//     Result<Certificate> load(const std::filesystem::path& path)
//     {
//         if (!exists(path))
//             return Failure("no such file");
//         return Certificate(...);
//     }
//
//     auto certificate = load(path);
//     if (!certificate)
//         std::cerr << certificate.error() << '\n';

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorn {

// Why there is no value; turns into any Result, like std::unexpected.
class Failure {
public:
    explicit Failure(std::string reason)
        : reason_(std::move(reason))
    {
    }
    const std::string& error() const& { return reason_; }
    std::string&& error() && { return std::move(reason_); }

private:
    std::string reason_;
};

template <typename T> class Result;

namespace detail {

// What a Result<T> takes as its value: anything a T is made from, but not a Failure or another
// Result.
template <typename U, typename T>
constexpr bool kIsFailureOrResult
    = std::is_same_v<std::remove_cvref_t<U>, Failure> || std::is_same_v<std::remove_cvref_t<U>, Result<T>>;

template <typename U, typename T>
concept ResultValue = std::is_constructible_v<T, U&&> && !kIsFailureOrResult<U, T>;

}  // namespace detail

template <typename T> class [[nodiscard]] Result {
public:
    using value_type = T;
    using error_type = std::string;

    template <detail::ResultValue<T> U = T>
    Result(U&& value)
        : state_(std::in_place_index<0>, std::forward<U>(value))
    {
    }
    Result(Failure failure)
        : state_(std::in_place_index<1>, std::move(failure).error())
    {
    }

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    // Every access is checked: asking a failure for its value, or a value for its reason, throws
    // std::bad_variant_access rather than reading what is not there.
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &**this; }
    const T* operator->() const { return &**this; }

    T& value() & { return **this; }
    const T& value() const& { return **this; }
    T&& value() && { return *std::move(*this); }

    template <typename U> T value_or(U&& otherwise) const&
    {
        return has_value() ? **this : static_cast<T>(std::forward<U>(otherwise));
    }

    const std::string& error() const& { return std::get<1>(state_); }
    std::string&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, std::string> state_;
};

// Done, or why not.
template <> class [[nodiscard]] Result<void> {
public:
    using value_type = void;
    using error_type = std::string;

    Result() = default;
    Result(Failure failure)
        : state_(std::in_place_index<1>, std::move(failure).error())
    {
    }

    bool has_value() const { return state_.index() == 0; }
    explicit operator bool() const { return has_value(); }

    const std::string& error() const& { return std::get<1>(state_); }
    std::string&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<std::monostate, std::string> state_;
};

}  // namespace vorn
