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

// How a debug switch's value turns it on. Areas differ: most switches want
// exactly "1"; the parser and extractor switches take any non-empty value
// other than "0" (so "true" and "yes" work too), a value that is not UTF-8
// leaving them off.
enum class SwitchRule { ExactlyOne, NotZero };

// A debug switch `TARV_<AREA>_DEBUG`, read once per process per area and
// rule; later changes to the environment are not seen.
bool debug_switch(std::string_view area, SwitchRule rule = SwitchRule::ExactlyOne);

// An environment flag that is on only when exactly "1", read at each call.
bool env_flag(const char* name);

}  // namespace tarv_core::diag
