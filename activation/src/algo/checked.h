#pragma once
// A value or an internal error. Algorithms return this where a caller can
// break the library's contract (a node number outside the index): the broken
// contract comes back as a message the boundary reports, instead of stopping
// the host process.
#include <string>
#include <utility>
#include <variant>

namespace tarv_activation::algo {

struct InternalError {
  std::string message;
};

template <typename T>
class Checked {
 public:
  Checked(T v) : v_(std::move(v)) {}              // NOLINT(google-explicit-constructor)
  Checked(InternalError e) : v_(std::move(e)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const { return value(); }
  const T* operator->() const { return &value(); }
  const InternalError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, InternalError> v_;
};

}  // namespace tarv_activation::algo
