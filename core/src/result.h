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

// Why a call produced no value. The kind says which way the fault lies, so
// a caller at a language boundary can pick its own error for it (the Python
// layer raises ValueError, FileNotFoundError, OSError or RuntimeError); the
// message is what a person reads. An error made from a message alone is a
// refused input, as most are.
struct Error {
  enum class Kind : unsigned char {
    invalid_argument,  // the input or the request is refused
    not_found,         // a named file, repository or record does not exist
    io,                // reading or writing a file failed
    internal,          // the engine itself failed (a worker's exception, a broken invariant)
  };

  std::string message;
  Kind kind = Kind::invalid_argument;

  static Error invalid_argument(std::string message) { return {std::move(message), Kind::invalid_argument}; }
  static Error not_found(std::string message) { return {std::move(message), Kind::not_found}; }
  static Error io(std::string message) { return {std::move(message), Kind::io}; }
  static Error internal(std::string message) { return {std::move(message), Kind::internal}; }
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
