#pragma once
// Diagnostics on standard error. Each line goes out in one write(2), so lines
// from worker threads never interleave; the interpreter's sys.stderr is not
// involved.
#include <string_view>

#include <fmt/format.h>

namespace tarv_core::diag {

// Writes `text` plus a line feed to file descriptor 2 in a single write.
void line(std::string_view text);

template <typename... Args>
void linef(fmt::format_string<Args...> f, Args&&... args) {
  line(fmt::format(f, std::forward<Args>(args)...));
}

// A debug switch `TARV_<AREA>_DEBUG`: on only when its value is exactly "1".
// Read once per process per name.
bool debug_switch(std::string_view area);

// An environment flag that is on only when exactly "1", read at each call.
bool env_flag(const char* name);

}  // namespace tarv_core::diag
