#pragma once
// Plain-text CI logs: the failure summaries of pytest (short summary lines),
// go test (`--- FAIL:` blocks and package lines), cargo test (failed test
// lines and captured-output sections, doctests included) and jest (`FAIL`
// file lines and `●` blocks), possibly mixed in one log, with ANSI colours
// and hosted-CI timestamps. One record per failing test; never fails.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code-domain/src/snapshots/tests.h"

namespace tarv_snapshots::ci_log {

using tarv_code_domain::snapshots::TestCaseRecord;

inline constexpr size_t kTraceCap = 65536;

std::vector<TestCaseRecord> parse_ci_log(std::string_view text, std::string_view label);

// The trace text of one record's lines: dedented, trailing blanks cut,
// joined, line feeds at both ends removed; none when empty.
std::optional<std::string> dedent(const std::vector<std::string>& lines);
// The first non-blank line of a trace, trimmed; after a `panicked at` line,
// the next non-blank line instead.
std::optional<std::string> trace_message(std::string_view trace);

// The state of one log.
class LogParser {
 public:
  explicit LogParser(std::string_view report) : report_(report) {}
  void line(std::string_view raw);
  std::vector<TestCaseRecord> finish();

  size_t push(std::optional<std::string> file, std::optional<std::string> classname, std::string name,
              std::string status);
  size_t cargo_record(const std::string& name);

 private:
  enum class Mode { Idle, Block, Section };
  struct Trace {
    std::vector<std::string> lines;
    size_t bytes = 0;
  };

  bool mode_takes(std::string_view line, std::string_view s);
  void header(std::string_view line, std::string_view s);
  void pytest(std::string_view rest, const char* status);
  void jest(std::string_view line, std::string_view s);
  void add_trace(std::string_view line);
  void open_block(size_t current, bool keep_blank, size_t indent);

  std::string report_;
  std::vector<TestCaseRecord> records_;
  std::vector<Trace> traces_;
  std::map<std::string, size_t> cargo_names_;
  Mode mode_ = Mode::Idle;
  bool keep_blank_ = false;
  size_t current_ = 0;
  size_t indent_ = 0;
  std::vector<size_t> pending_go_;
  std::optional<std::string> jest_file_;
};

// The line as the headers are matched against it: ANSI escapes and a
// hosted-CI timestamp prefix removed.
std::string clean_line(std::string_view raw);

}  // namespace tarv_snapshots::ci_log
