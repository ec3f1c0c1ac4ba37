#pragma once
// The phases of a layout load, timed for a developer: with
// TARV_LOAD_DEBUG=1 each timed phase writes "[load] <phase> <ms>ms" to
// standard error when it ends; otherwise a phase reads no clock.
#include <chrono>
#include <string_view>

#include "core/src/diag.h"

namespace tarv_store::load_clock {

inline bool on() { return tarv_core::diag::debug_switch("LOAD"); }

class Phase {
 public:
  explicit Phase(std::string_view name) : name_(name), timed_(on()) {
    if (timed_) start_ = std::chrono::steady_clock::now();
  }
  ~Phase() { end(); }
  Phase(const Phase&) = delete;
  Phase& operator=(const Phase&) = delete;

  // Ends the phase early (a phase ends once).
  void end() {
    if (!timed_) return;
    timed_ = false;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    tarv_core::diag::linef("[load] {} {:.1f}ms", name_, ms);
  }

 private:
  std::string_view name_;
  bool timed_;
  std::chrono::steady_clock::time_point start_{};
};

}  // namespace tarv_store::load_clock
