#include "snapshots/src/ci_log.h"

#include <tuple>

#include "code-domain/src/snapshots/redact.h"
#include "core/src/split.h"
#include "core/src/unicode.h"

namespace tarv_snapshots::ci_log {

namespace unicode = tarv_core::unicode;

namespace {

constexpr std::string_view kBullet = "\xE2\x97\x8F ";          // "● "
constexpr std::string_view kJestSep = " \xE2\x80\xBA ";        // " › "

bool digit(char c) { return c >= '0' && c <= '9'; }

size_t indentation(std::string_view line) {
  size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

std::string strip_ansi(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (s[i] != '\x1b') {
      out.push_back(s[i++]);
      continue;
    }
    if (i + 1 >= s.size()) break;
    if (s[i + 1] == '[') {
      size_t j = i + 2;
      while (j < s.size() && !(static_cast<unsigned char>(s[j]) >= 0x40 && static_cast<unsigned char>(s[j]) <= 0x7E)) ++j;
      i = j < s.size() ? j + 1 : s.size();
    } else {
      const unicode::Decoded d = unicode::decode(s, i + 1);
      i += 1 + (d.len ? d.len : 1);
    }
  }
  return out;
}

std::string_view strip_timestamp(std::string_view s) {
  if (s.size() < 21 || !digit(s[0]) || !digit(s[1]) || !digit(s[2]) || !digit(s[3]) || s[4] != '-' || s[7] != '-' ||
      s[10] != 'T')
    return s;
  const size_t z = s.substr(0, 40).find("Z ");
  if (z == std::string_view::npos || z < 11) return s;
  for (size_t i = 11; i < z; ++i)
    if (!digit(s[i]) && s[i] != ':' && s[i] != '.') return s;
  return s.substr(z + 2);
}

std::optional<uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

using tarv_core::text::split;

}  // namespace

std::string clean_line(std::string_view raw) {
  std::string line = raw.find('\x1b') != std::string_view::npos ? strip_ansi(raw) : std::string(raw);
  std::string_view rest = strip_timestamp(line);
  if (rest.size() != line.size()) return std::string(rest);
  return line;
}

size_t LogParser::push(std::optional<std::string> file, std::optional<std::string> classname, std::string name,
                       std::string status) {
  TestCaseRecord r;
  r.source = "log";
  r.report = report_;
  r.file = std::move(file);
  r.classname = std::move(classname);
  r.name = std::move(name);
  r.status = std::move(status);
  records_.push_back(std::move(r));
  traces_.emplace_back();
  return records_.size() - 1;
}

size_t LogParser::cargo_record(const std::string& name) {
  if (auto it = cargo_names_.find(name); it != cargo_names_.end()) return it->second;
  size_t idx = 0;
  bool made = false;
  const size_t dash = name.find(" - ");
  if (dash != std::string::npos && !name.empty() && name.back() == ')') {
    const size_t open = name.rfind(" (line ");
    if (open != std::string::npos && open >= dash + 3) {
      if (std::optional<uint32_t> n = parse_u32(std::string_view(name).substr(open + 7, name.size() - 1 - (open + 7)))) {
        idx = push(name.substr(0, dash), std::nullopt, name.substr(dash + 3, open - (dash + 3)), "failed");
        records_[idx].line = *n;
        made = true;
      }
    }
  }
  if (!made) {
    const size_t colons = name.rfind("::");
    if (colons != std::string::npos) idx = push(std::nullopt, name.substr(0, colons), name.substr(colons + 2), "failed");
    else idx = push(std::nullopt, std::nullopt, name, "failed");
  }
  cargo_names_.emplace(name, idx);
  return idx;
}

void LogParser::add_trace(std::string_view line) {
  Trace& t = traces_[current_];
  if (t.bytes >= kTraceCap) return;
  t.lines.emplace_back(line);
  t.bytes += line.size() + 1;
}

void LogParser::open_block(size_t current, bool keep_blank, size_t indent) {
  mode_ = Mode::Block;
  current_ = current;
  keep_blank_ = keep_blank;
  indent_ = indent;
}

bool LogParser::mode_takes(std::string_view line, std::string_view s) {
  if (mode_ == Mode::Block) {
    if (s.empty()) {
      if (keep_blank_) {
        add_trace(line);
        return true;
      }
    } else if (indentation(line) > indent_ &&
               !(s.size() >= 4 && (s.starts_with("--- ") || s.starts_with("=== ") || s.starts_with(kBullet)))) {
      add_trace(line);
      return true;
    }
    mode_ = Mode::Idle;
    return false;
  }
  if (mode_ == Mode::Section) {
    if (s == "failures:" || s.starts_with("test result:") || (s.starts_with("---- ") && s.ends_with(" ----"))) {
      mode_ = Mode::Idle;
      return false;
    }
    add_trace(line);
    return true;
  }
  return false;
}

void LogParser::pytest(std::string_view rest, const char* status) {
  std::string_view node = rest;
  std::optional<std::string> message;
  if (const size_t d = rest.find(" - "); d != std::string_view::npos) {
    node = rest.substr(0, d);
    std::string_view m = unicode::trim(rest.substr(d + 3));
    if (!m.empty()) message = std::string(m);
  }
  node = unicode::trim(node);
  if (node.find("::") == std::string_view::npos) return;
  const size_t bracket = node.find('[');
  const std::string_view path = node.substr(0, bracket);
  const std::string_view suffix = bracket == std::string_view::npos ? std::string_view() : node.substr(bracket);
  const std::vector<std::string_view> parts = split(path, "::");
  if (parts.size() < 2) return;
  std::string module(parts[0]);
  if (module.ends_with(".py")) module.resize(module.size() - 3);
  for (char& c : module)
    if (c == '/' || c == '\\') c = '.';
  std::string classname = module;
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    classname += '.';
    classname += parts[i];
  }
  const size_t idx = push(std::string(parts[0]), classname, std::string(parts.back()) + std::string(suffix), status);
  records_[idx].message = std::move(message);
}

void LogParser::jest(std::string_view line, std::string_view s) {
  const std::string_view title = unicode::trim(s.substr(kBullet.size()));
  if (title.empty() || title == "Console") return;
  const std::vector<std::string_view> parts = split(title, kJestSep);
  std::optional<std::string> suite;
  std::string name(title);
  if (parts.size() >= 2) {
    suite = std::string(title.substr(0, title.size() - parts.back().size() - kJestSep.size()));
    name = std::string(parts.back());
  }
  const size_t idx = push(jest_file_, std::nullopt, std::move(name),
                          title == "Test suite failed to run" ? "error" : "failed");
  records_[idx].suite = std::move(suite);
  open_block(idx, true, indentation(line));
}

void LogParser::header(std::string_view line, std::string_view s) {
  if (s.starts_with("FAILED ")) return pytest(s.substr(7), "failed");
  if (s.starts_with("ERROR ")) return pytest(s.substr(6), "error");
  if (s.size() >= 10 && s.starts_with("--- FAIL: ")) {
    std::string_view name = s.substr(10);
    name = unicode::trim(name.substr(0, name.find(" (")));
    const size_t idx = push(std::nullopt, std::nullopt, std::string(name), "failed");
    pending_go_.push_back(idx);
    open_block(idx, false, indentation(line));
    return;
  }
  if (line.size() >= 5 && line.starts_with("FAIL\t")) {
    std::string_view pkg = line.substr(5);
    pkg = unicode::trim(pkg.substr(0, pkg.find_first_of(" \t")));
    if (!pkg.empty())
      for (size_t idx : pending_go_) records_[idx].classname = std::string(pkg);
    pending_go_.clear();
    return;
  }
  if (line.starts_with("ok ") && line.find('\t') != std::string_view::npos) {
    pending_go_.clear();
    return;
  }
  if (s.size() >= 16 && s.starts_with("test ") && s.ends_with(" ... FAILED")) {
    cargo_record(std::string(unicode::trim(s.substr(5, s.size() - 5 - 11))));
    return;
  }
  if (s.size() >= 17 && s.starts_with("---- ") && (s.ends_with(" stdout ----") || s.ends_with(" stderr ----"))) {
    const size_t idx = cargo_record(std::string(unicode::trim(s.substr(5, s.size() - 5 - 12))));
    mode_ = Mode::Section;
    current_ = idx;
    return;
  }
  if (s.starts_with(kBullet)) return jest(line, s);
  if (s.starts_with("FAIL ")) {
    const std::string_view rest = unicode::trim(s.substr(5));
    if (!rest.empty() && !unicode::contains_white_space(rest)) jest_file_ = std::string(rest);
    else jest_file_.reset();
    return;
  }
  if (s.starts_with("PASS ")) jest_file_.reset();
}

void LogParser::line(std::string_view raw) {
  const std::string line = clean_line(raw);
  const std::string_view s = unicode::trim(line);
  if (mode_takes(line, s)) return;
  header(line, s);
}

std::optional<std::string> dedent(const std::vector<std::string>& lines) {
  size_t m = SIZE_MAX;
  for (const std::string& l : lines)
    if (!unicode::is_blank(l)) m = std::min(m, indentation(l));
  if (m == SIZE_MAX) m = 0;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.size() < m || !unicode::is_char_boundary(l, m)) l = unicode::trim_start(l);
    else l = l.substr(m);
    l = unicode::trim_end(l);
    if (i) out += '\n';
    out += l;
  }
  const size_t b = out.find_first_not_of('\n');
  if (b == std::string::npos) return std::nullopt;
  const size_t e = out.find_last_not_of('\n');
  return out.substr(b, e - b + 1);
}

std::optional<std::string> trace_message(std::string_view trace) {
  const std::vector<std::string_view> lines = split(trace, "\n");
  for (size_t i = 0; i < lines.size(); ++i) {
    if (unicode::is_blank(lines[i])) continue;
    if (lines[i].find("panicked at") != std::string_view::npos) {
      for (size_t k = i + 1; k < lines.size(); ++k)
        if (!unicode::is_blank(lines[k])) return std::string(unicode::trim(lines[k]));
    }
    return std::string(unicode::trim(lines[i]));
  }
  return std::nullopt;
}

std::vector<TestCaseRecord> LogParser::finish() {
  std::vector<TestCaseRecord> kept;
  using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                         std::string, std::string>;
  std::map<Key, size_t> seen;
  for (size_t i = 0; i < records_.size(); ++i) {
    TestCaseRecord& r = records_[i];
    r.trace = dedent(traces_[i].lines);
    // A private-key block is the one credential that spans lines: a line
    // after a panic line may lie inside a block the panic line opens, so the
    // message of a trace holding one is read from the masked trace.
    if (!r.message && r.trace) {
      r.message = r.trace->find("-----BEGIN ") == std::string::npos
                      ? trace_message(*r.trace)
                      : trace_message(tarv_code_domain::snapshots::redact_untrusted(*r.trace).text);
    }
    Key key{r.file, r.suite, r.classname, r.name, r.status};
    if (auto it = seen.find(key); it != seen.end()) {
      TestCaseRecord& first = kept[it->second];
      if (!first.message) first.message = r.message;
      if (!first.trace) first.trace = r.trace;
      continue;
    }
    seen.emplace(std::move(key), kept.size());
    kept.push_back(std::move(r));
  }
  for (TestCaseRecord& r : kept) r.sanitize();
  return kept;
}

std::vector<TestCaseRecord> parse_ci_log(std::string_view text, std::string_view label) {
  LogParser p(label);
  // A byte-order mark would hide a header on the first line.
  text = unicode::drop_bom(text);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r' && nl != std::string_view::npos) line.remove_suffix(1);
    p.line(line);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  return p.finish();
}

}  // namespace tarv_snapshots::ci_log
