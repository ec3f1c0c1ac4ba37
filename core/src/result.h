#pragma once
// A value, or why there is none: what a fallible call returns across a
// module boundary. The error is a value for a person or a caller to read,
// never an exception; callers test the result before they take its value.
// The error type defaults to a bare message; a reader that also knows where
// it stopped (the JSON and TOML readers, the store) carries its own.
#include <string>
#include <utility>
#include <variant>

namespace tarv_core {

// Why a call produced no value.
struct Error {
  std::string message;
};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  static Result failure(std::string message) { return Result(E{std::move(message)}); }

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // The value; only when `ok()`.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; only when not `ok()`.
  const E& error() const { return std::get<1>(v_); }
  E&& take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

}  // namespace tarv_core
