// Result<T>: an operation's value or its error text. No exception crosses a module
// boundary; every fallible operation of the system answers one of these.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace vorda {

struct Error {
  std::string text;
};

// Gives a plain Error, not a Result, so one `return err(...)` converts to whatever Result<T> the
// function returns.
inline Error err(std::string text) { return Error{std::move(text)}; }

// Holds either the value at variant index 0 or the error at index 1. Construction and access go by
// index, so the two stay distinct whatever T is convertible from.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  // Lets a function return something T can be built from, such as a literal for
  // Result<std::string>. T, Error and Result itself are excluded so that they reach their own
  // constructors.
  template <class U, std::enable_if_t<std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
                                          !std::is_same_v<std::decay_t<U>, Error> &&
                                          !std::is_same_v<std::decay_t<U>, Result>,
                                      int> = 0>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Check ok() first: on a failed result std::get throws std::bad_variant_access, as error() does
  // on a successful one.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  // Moves the error out so it can be returned as a Result of another type, as PoisonMutex::with
  // does.
  Error take_error() && { return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

 private:
  std::variant<T, Error> v_;
};

// Success carries no value, so a default-constructed Status, or `return {}`, means success. Here
// error() on success gives an empty text instead of throwing.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : ok_(false), error_(std::move(e.text)) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }
  const std::string& error() const { return error_; }
  Error take_error() && { return Error{std::move(error_)}; }

 private:
  bool ok_ = true;
  std::string error_;
};

using Status = Result<void>;

}  // namespace vorda
