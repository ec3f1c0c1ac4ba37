#include "graph/src/signal.h"

#include <algorithm>
#include <deque>
#include <iterator>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "core/src/pool.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "graph/src/position.h"
#include "graph/src/view.h"

namespace tarv_graph::signal {

namespace uc = tarv_core::unicode;
using types::key;

namespace {

constexpr uint32_t kMaxLine = 4294967295u;

bool contains(std::string_view text, std::string_view needle) { return text.find(needle) != std::string_view::npos; }
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The leading run of ASCII digits as a 32-bit number; none when there is no
// digit or the value does not fit.
std::optional<uint32_t> leading_number(std::string_view s) {
  uint64_t v = 0;
  size_t n = 0;
  while (n < s.size() && is_digit(s[n])) {
    v = v * 10 + static_cast<uint64_t>(s[n] - '0');
    if (v > kMaxLine) return std::nullopt;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return static_cast<uint32_t>(v);
}

using tarv_core::text::lines_of;

// Pieces of `text` between runs of White_Space and of the extra separators.
std::vector<std::string_view> tokens(std::string_view text, std::string_view extra = {}) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    uc::Decoded d = uc::decode(text, i);
    bool sep = (d.ok && uc::is_white_space(d.cp)) || (d.len == 1 && extra.find(text[i]) != std::string_view::npos);
    if (sep) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

std::string_view sniff(std::string_view text) {
  if (contains(text, "+++ ") || contains(text, "--- a/") || contains(text, "\n@@ ")) return "diff";
  if (contains(text, ".go:") || contains(text, "\n  at ") || (contains(text, "line ") && contains(text, "File \"")))
    return "stacktrace";
  std::string_view t = uc::trim(text);
  if (contains(t, "::") && !uc::contains_white_space(t)) return "test";
  return "stacktrace";
}

// Appends the ids not yet in `out`.
struct Answer {
  std::vector<NodeId> ids;
  absl::flat_hash_set<NodeId> seen;
  void add(NodeId id) {
    if (seen.insert(id).second) ids.push_back(id);
  }
};

using Frame = std::pair<std::string_view, uint32_t>;

// A Python frame line: File "<path>", line <n>.
std::optional<Frame> python_frame(std::string_view line) {
  std::string_view l = uc::trim_start(line);
  if (l.size() <= 5 || !starts_with(l, "File \"")) return std::nullopt;
  size_t open = 5, close = l.find('"', open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  size_t at = l.find("line ", close + 1);
  if (at == std::string_view::npos) return std::nullopt;
  auto n = leading_number(l.substr(at + 5));
  if (!n) return std::nullopt;
  return Frame{l.substr(open + 1, close - open - 1), *n};
}

// A path:line token (a column or more after it is ignored).
std::optional<std::pair<TokenPath, uint32_t>> token_frame(std::string_view token) {
  std::optional<TokenPath> t = token_path(token);
  if (!t) return std::nullopt;
  std::string_view path = t->path;
  if (path.empty() || !contains(path, ".") || path.back() == '.') return std::nullopt;
  auto n = leading_number(t->rest.substr(0, t->rest.find(':')));
  if (!n) return std::nullopt;
  return std::pair{*t, *n};
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// A JVM frame, at com.example.Foo.bar(Foo.java:17), names its file without a
// directory, but the package in front of the class is that directory in any
// conventional source tree. Same-named files of several services or modules
// then tell apart; a file elsewhere still matches on its base name.
std::optional<std::string> jvm_frame_path(std::string_view method, std::string_view file) {
  static constexpr std::string_view kJvmSources[] = {".java", ".kt", ".scala", ".groovy"};
  if (file.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
  if (std::none_of(std::begin(kJvmSources), std::end(kJvmSources), [&](auto ext) { return ends_with(file, ext); }))
    return std::nullopt;
  // A module or class loader may come first: java.base/java.util.Optional.get.
  if (size_t slash = method.rfind('/'); slash != std::string_view::npos) method.remove_prefix(slash + 1);
  const std::vector<std::string_view> parts = tarv_core::text::split(method, '.');
  if (std::any_of(parts.begin(), parts.end(), [](std::string_view p) { return p.empty(); })) return std::nullopt;
  if (parts.size() < 3) return std::nullopt;  // no package before Class.method
  std::string path;
  for (size_t i = 0; i + 2 < parts.size(); ++i) path.append(parts[i]).push_back('/');
  return path.append(file);
}

}  // namespace

namespace {

// Whether `s` opens with a Windows drive: a letter, a colon and a slash.
bool has_drive(std::string_view s) {
  return s.size() >= 3 && tarv_core::ascii::is_alpha(s[0]) && s[1] == ':' && (s[2] == '/' || s[2] == '\\');
}

}  // namespace

std::optional<TokenPath> token_path(std::string_view token) {
  TokenPath out;
  // A served file's URL names its source path after the host (and its
  // port), a bundler's after the bundle's name, a Dart package URI after the
  // package's (its lib/ left out).
  static constexpr std::string_view kServed[] = {"http://", "https://", "webpack://", "webpack-internal://",
                                                 "package:"};
  if (starts_with(token, "file://")) {
    token.remove_prefix(7);
    if (token.size() > 1 && token[0] == '/' && has_drive(token.substr(1))) token.remove_prefix(1);
    out.url = true;
  } else {
    for (std::string_view scheme : kServed) {
      if (!starts_with(token, scheme)) continue;
      token.remove_prefix(scheme.size());
      size_t slash = token.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      token.remove_prefix(slash);
      out.url = true;
      break;
    }
  }
  size_t colon = token.find(':', has_drive(token) ? 2 : 0);
  if (colon == std::string_view::npos) return std::nullopt;
  out.path = token.substr(0, colon);
  // A URL's query or fragment (?t=1700000000, a dev server's cache key) is
  // no part of the path.
  if (out.url) out.path = out.path.substr(0, out.path.find_first_of("?#"));
  out.rest = token.substr(colon + 1);
  return out;
}

namespace {

bool frame_path(std::string_view path) { return !path.empty() && contains(path, ".") && path.back() != '.'; }

// The number `s` spells whole, digits only.
std::optional<uint32_t> whole_number(std::string_view s) {
  auto n = leading_number(s);
  if (!n || std::any_of(s.begin(), s.end(), [](char c) { return !is_digit(c); })) return std::nullopt;
  return n;
}

}  // namespace

std::optional<std::pair<std::string_view, uint32_t>> named_line_frame(std::string_view line) {
  const std::vector<std::string_view> words = tokens(line);
  for (size_t i = 0; i < words.size(); ++i) {
    // PHP: #0 /app/src/Foo.php(12): Foo->bar(), a directory in the path.
    std::string_view w = words[i];
    if (w.ends_with(':')) w.remove_suffix(1);
    if (size_t open = w.rfind('('); w.ends_with(')') && open != std::string_view::npos) {
      std::string_view path = w.substr(0, open);
      auto n = whole_number(w.substr(open + 1, w.size() - open - 2));
      if (n && frame_path(path) && path.find_first_of("/\\") != std::string_view::npos) return std::pair{path, *n};
    }
    // .NET: at A.B() in /src/Foo.cs:line 42
    if (i + 1 == words.size()) continue;
    std::optional<TokenPath> t = token_path(words[i]);
    if (!t || t->rest != "line" || !frame_path(t->path)) continue;
    if (auto n = leading_number(words[i + 1])) return std::pair{t->path, *n};
  }
  return std::nullopt;
}

std::optional<uint32_t> json_num_field(std::string_view text, std::string_view k) {
  std::string needle = "\"" + std::string(k) + "\":";
  size_t at = text.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  return leading_number(text.substr(at + needle.size()));
}

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// The last non-empty segment of `path` before `end`, moving `end` to its start.
std::optional<std::string_view> segment_before(std::string_view path, size_t& end) {
  while (end > 0 && is_separator(path[end - 1])) --end;
  if (end == 0) return std::nullopt;
  size_t begin = end;
  while (begin > 0 && !is_separator(path[begin - 1])) --begin;
  std::string_view segment = path.substr(begin, end - begin);
  end = begin;
  return segment;
}

}  // namespace

PathFit path_fit(std::string_view file, std::string_view query) {
  PathFit fit;
  size_t f = file.size(), q = query.size();
  for (;;) {
    std::optional<std::string_view> fs = segment_before(file, f);
    if (!fs) {
      fit.whole = fit.shared > 0;
      return fit;
    }
    std::optional<std::string_view> qs = segment_before(query, q);
    if (!qs || *fs != *qs) return fit;
    ++fit.shared;
  }
}

bool path_tail_matches(std::string_view file, std::string_view query) {
  if (file.empty() || query.empty()) return false;
  if (file == query) return true;
  std::string_view longer = file.size() > query.size() ? file : query;
  std::string_view shorter = file.size() > query.size() ? query : file;
  return longer.substr(longer.size() - shorter.size()) == shorter && longer[longer.size() - shorter.size() - 1] == '/';
}

namespace {

// A name in git's C quotes ("caf\303\251.py") as its bytes; none when the
// text is not one (no closing quote, an escape git never writes).
std::optional<std::string> c_unquoted(std::string_view quoted) {
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view s = quoted.substr(1, quoted.size() - 2);
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') return std::nullopt;
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    static constexpr std::string_view kFrom = "abtnvfr\"\\", kTo = "\a\b\t\n\v\f\r\"\\";
    if (size_t k = kFrom.find(s[i]); k != std::string_view::npos) {
      out.push_back(kTo[k]);
      continue;
    }
    auto octal = [&](size_t at) { return at < s.size() && s[at] >= '0' && s[at] <= '7'; };
    if (!octal(i) || !octal(i + 1) || !octal(i + 2) || s[i] > '3') return std::nullopt;
    out.push_back(static_cast<char>((s[i] - '0') * 64 + (s[i + 1] - '0') * 8 + (s[i + 2] - '0')));
    i += 2;
  }
  return out;
}

}  // namespace

std::string diff_header_path(std::string_view rest, std::string_view prefix) {
  rest = uc::trim(rest.substr(0, rest.find('\t')));
  std::optional<std::string> unquoted = c_unquoted(rest);
  std::string_view path = unquoted ? std::string_view(*unquoted) : rest;
  if (starts_with(path, prefix)) path.remove_prefix(prefix.size());
  return std::string(path);
}

std::string normalize_query_path(std::string_view path) {
  std::string s(uc::trim(path));
  std::replace(s.begin(), s.end(), '\\', '/');
  size_t start = 0;
  while (s.compare(start, 2, "./") == 0) start += 2;
  return s.substr(start);
}

std::string_view basename(std::string_view path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

namespace {

// Last segment -> (node, qname), texts of the graph's own qname tables.
using SegmentIndex = absl::flat_hash_map<std::string_view, std::vector<std::pair<NodeId, std::string_view>>>;

}  // namespace

struct FileIndex {
  std::deque<std::string> files;  // each distinct path once
  absl::flat_hash_map<std::string, uint32_t> bucket_of;  // base name -> bucket
  std::vector<std::vector<Located>> buckets;
};

namespace {

// One block of nodes' positions: their files as met, a file repeated only
// when another came between, and each node's entry by its file's place.
struct PositionsRead {
  struct Entry {
    uint32_t file;
    NodeId node;
    uint32_t start_line;
    uint32_t end_line;
  };
  std::vector<std::string> files;
  std::vector<Entry> entries;
};

// Every node's POSITION under its file's base name, each bucket in node
// order. The positions are read in blocks on the pool; the buckets are
// filled from the blocks in order.
FileIndex make_file_index(const merged::MergedGraph& graph) {
  const view::GraphView v(graph);
  constexpr size_t kNodeBlock = 16384;
  std::vector<PositionsRead> read = tarv_core::pool::par_map_ordered(v.node_blocks(kNodeBlock), [&](const auto& b) {
    PositionsRead out;
    for (size_t i = b.first; i < b.end; ++i) {
      const view::NodeRef n = v.node_at(b.graph, i);
      const tarv_core::Cell* cell = nullptr;
      for (const tarv_core::Cell& c : n.cells())
        if (c.cell_type == tarv_code_domain::cell_type::POSITION && c.payload.is_json()) {
          cell = &c;
          break;
        }
      if (!cell) continue;
      auto pos = tarv_code_domain::cells::compact_position(*cell);
      if (!pos.file || !pos.start_line || !pos.end_line) continue;
      if (out.files.empty() || out.files.back() != *pos.file) out.files.push_back(std::move(*pos.file));
      out.entries.push_back({static_cast<uint32_t>(out.files.size() - 1), n.id(), *pos.start_line, *pos.end_line});
    }
    return out;
  });
  FileIndex index;
  absl::flat_hash_map<std::string_view, std::pair<std::string_view, uint32_t>> placed;  // path -> copy, bucket
  std::vector<std::vector<std::pair<std::string_view, uint32_t>>> where(read.size());
  std::vector<size_t> sizes;
  for (size_t k = 0; k < read.size(); ++k) {
    for (std::string& file : read[k].files) {
      auto it = placed.find(file);
      if (it == placed.end()) {
        const std::string& copy = index.files.emplace_back(std::move(file));
        auto [b, fresh] = index.bucket_of.try_emplace(std::string(basename(copy)), index.buckets.size());
        if (fresh) {
          index.buckets.emplace_back();
          sizes.push_back(0);
        }
        it = placed.emplace(copy, std::pair<std::string_view, uint32_t>(copy, b->second)).first;
      }
      where[k].push_back(it->second);
    }
    for (const PositionsRead::Entry& e : read[k].entries) ++sizes[where[k][e.file].second];
  }
  for (size_t b = 0; b < sizes.size(); ++b) index.buckets[b].reserve(sizes[b]);
  for (size_t k = 0; k < read.size(); ++k)
    for (const PositionsRead::Entry& e : read[k].entries) {
      const auto [file, bucket] = where[k][e.file];
      index.buckets[bucket].push_back({file, e.node, e.start_line, e.end_line});
    }
  return index;
}

// Every qname under its last "::" segment.
SegmentIndex make_segment_index(const merged::MergedGraph& graph) {
  SegmentIndex index;
  for (const types::RepoGraph& r : graph.repos)
    for (const tarv_core::Node& n : r.nodes) {
      auto q = r.nav.node_qnames.find(n.id);
      if (q == r.nav.node_qnames.end()) continue;
      const std::string_view qname = q.text();
      const size_t sep = qname.rfind("::");
      index[sep == std::string_view::npos ? qname : qname.substr(sep + 2)].emplace_back(n.id, qname);
    }
  return index;
}

std::shared_ptr<const FileIndex> file_index(const merged::MergedGraph& graph) {
  return graph.derived().get<FileIndex>("signal.by_basename", graph.shape(), [&] { return make_file_index(graph); });
}

std::shared_ptr<const SegmentIndex> segment_index(const merged::MergedGraph& graph) {
  return graph.derived().get<SegmentIndex>("signal.by_last_segment", graph.shape(),
                                           [&] { return make_segment_index(graph); });
}

}  // namespace

void build_file_index(const merged::MergedGraph& graph) { (void)file_index(graph); }

std::span<const Located> Resolver::bucket(std::string_view base) {
  if (!by_basename_) by_basename_ = file_index(graph_);
  auto it = by_basename_->bucket_of.find(key(base));
  if (it == by_basename_->bucket_of.end()) return {};
  return by_basename_->buckets[it->second];
}

namespace {

// Whether a file was chosen on more than its base name, for the counters.
bool by_path(std::string_view file, std::string_view query, PathFit fit) {
  return fit.shared > 1 || path_tail_matches(file, query);
}

}  // namespace

std::optional<NodeId> Resolver::resolve_frame(std::string_view path, uint32_t line) {
  std::string query = normalize_query_path(path);
  std::span<const Located> entries = bucket(basename(query));
  uint32_t row = line == 0 ? 0 : line - 1;
  // The file that names the path best, then the tightest span in it; on a
  // tie the entry indexed first.
  const Located* best = nullptr;
  PathFit best_fit;
  for (const Located& e : entries) {
    if (e.start_line > row || row > e.end_line) continue;
    PathFit fit = path_fit(e.file, query);
    if (!best || fit > best_fit ||
        (fit == best_fit && e.end_line - e.start_line < best->end_line - best->start_line)) {
      best = &e;
      best_fit = fit;
    }
  }
  if (!best) return std::nullopt;
  ++(by_path(best->file, query, best_fit) ? path_suffix : basename_fallback);
  return best->node;
}

std::vector<NodeId> Resolver::resolve(std::string_view text, std::string_view kind) {
  if (kind == "auto") kind = sniff(text);
  if (kind == "stacktrace") return stacktrace(text);
  if (kind == "diff") return diff(text);
  if (kind == "test") return tests(text);
  return {};
}

std::vector<NodeId> Resolver::stacktrace(std::string_view text) {
  std::vector<std::pair<std::string, uint32_t>> frames;
  for (std::string_view line : lines_of(text)) {
    if (auto f = python_frame(line)) {
      frames.emplace_back(f->first, f->second);
      continue;
    }
    std::string_view before;
    const size_t known = frames.size();
    for (std::string_view token : tokens(line, ",()")) {
      if (auto f = token_frame(token)) {
        const TokenPath& t = f->first;
        auto jvm = t.url ? std::nullopt : jvm_frame_path(before, t.path);
        std::string path = jvm ? std::move(*jvm) : t.url ? tarv_core::ascii::percent_decoded(t.path) : std::string(t.path);
        frames.emplace_back(std::move(path), f->second);
      }
      before = token;
    }
    if (frames.size() == known)
      if (auto f = named_line_frame(line)) frames.emplace_back(std::string(f->first), f->second);
  }
  Answer out;
  for (const auto& [path, line] : frames)
    if (auto id = resolve_frame(path, line)) out.add(*id);
  return out.ids;
}

std::vector<NodeId> Resolver::diff(std::string_view text) {
  std::vector<std::string_view> lines = lines_of(text);
  std::optional<std::string> file;
  uint32_t counter = 0;
  std::vector<std::pair<std::string, uint32_t>> frames;
  auto step = [&] {
    if (counter < kMaxLine) ++counter;
  };
  for (std::string_view line : lines) {
    if (starts_with(line, "+++ ")) {
      std::string path = diff_header_path(line.substr(4), "b/");
      if (path == "/dev/null")
        file.reset();
      else
        file = std::move(path);
    } else if (starts_with(line, "--- ")) {
    } else if (starts_with(line, "@@ ")) {
      size_t plus = line.find('+', 3);
      if (plus != std::string_view::npos) counter = leading_number(line.substr(plus + 1)).value_or(0);
    } else if (!file) {
    } else if (starts_with(line, "-")) {
    } else if (starts_with(line, "+")) {
      frames.emplace_back(*file, counter);
      step();
    } else if (starts_with(line, "\\")) {
      // "\ No newline at end of file" belongs to the line before it.
    } else {
      step();
    }
  }
  Answer out;
  if (!frames.empty()) {
    for (const auto& [path, line] : frames)
      if (auto id = resolve_frame(path, line)) out.add(*id);
    return out.ids;
  }
  // No added line: a list of paths.
  for (std::string_view line : lines) {
    std::string_view t = uc::trim(line);
    if (!contains(t, ".")) continue;
    std::string query = normalize_query_path(t);
    // Every node of the files that name the path best.
    std::vector<NodeId> taken;
    PathFit best_fit;
    bool on_path = false;
    for (const Located& e : bucket(basename(query))) {
      PathFit fit = path_fit(e.file, query);
      if (!taken.empty() && fit < best_fit) continue;
      if (taken.empty() || fit > best_fit) {
        taken.clear();
        best_fit = fit;
        on_path = by_path(e.file, query, fit);
      }
      taken.push_back(e.node);
    }
    (on_path ? path_suffix : basename_fallback) += taken.size();
    std::sort(taken.begin(), taken.end());
    for (NodeId id : taken) out.add(id);
  }
  return out.ids;
}

std::vector<NodeId> Resolver::tests(std::string_view text) {
  Answer out;
  for (std::string_view token : tokens(text)) {
    if (!contains(token, "::")) continue;
    // A parametrised case, test_div[1.5-2], is its function's run; a method
    // named [] keeps its name.
    if (size_t open = token.find('['); open != std::string_view::npos && token.back() == ']') {
      std::string_view name = token.substr(0, open);
      if (contains(name, "::") && name.substr(name.size() - 2) != "::") token = name;
    }
    std::vector<std::string_view> kept;
    std::optional<std::string_view> file_part;  // tests/test_a.py of a pytest id
    size_t start = 0;
    for (;;) {
      size_t sep = token.find("::", start);
      std::string_view part = token.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
      if (!part.empty() && !contains(part, ".") && !contains(part, "/"))
        kept.push_back(part);
      else if (!part.empty() && !file_part)
        file_part = part;
      if (sep == std::string_view::npos) break;
      start = sep + 2;
    }
    if (kept.empty()) continue;
    std::string joined;
    for (size_t i = 0; i < kept.size(); ++i) {
      if (i > 0) joined += "::";
      joined.append(kept[i]);
    }
    std::string suffix = "::" + joined;
    std::string_view last = kept.back();
    if (!by_last_segment_) by_last_segment_ = segment_index(graph_);
    std::vector<NodeId> exact, by_suffix, by_name;
    if (auto it = by_last_segment_->find(last); it != by_last_segment_->end())
      for (const auto& [id, qname] : it->second) {
        if (kept.size() > 1 && qname == joined)
          exact.push_back(id);
        else if (qname.size() >= suffix.size() && qname.compare(qname.size() - suffix.size(), suffix.size(), suffix) == 0)
          by_suffix.push_back(id);
        else if (qname == last)
          by_name.push_back(id);
      }
    if (!exact.empty()) ++exact_qname;
    // Test ids of one name in several files (test_issue in each issue's
    // module) are told apart by the file the id names, when a node of the
    // group lies in it.
    const auto several = [](const std::vector<NodeId>& group) { return group.size() > 1; };
    if (file_part && (several(exact) || several(by_suffix) || several(by_name))) {
      const std::string query = normalize_query_path(*file_part);
      absl::flat_hash_set<NodeId> in_file;
      for (const Located& e : bucket(basename(query)))
        if (path_tail_matches(e.file, query)) in_file.insert(e.node);
      for (std::vector<NodeId>* group : {&exact, &by_suffix, &by_name}) {
        std::vector<NodeId> narrowed;
        for (NodeId id : *group)
          if (in_file.contains(id)) narrowed.push_back(id);
        if (!narrowed.empty()) *group = std::move(narrowed);
      }
    }
    std::optional<NodeId> node = graph_.pick_primary(exact);
    if (!node) node = graph_.pick_primary(by_suffix);
    if (!node) node = graph_.pick_primary(by_name);
    if (!node) node = graph_.resolve_name(last);
    if (node) out.add(*node);
  }
  return out.ids;
}

std::vector<NodeId> resolve_signal(const merged::MergedGraph& graph, std::string_view text, std::string_view kind) {
  Resolver r(graph);
  std::vector<NodeId> ids = r.resolve(text, kind);
  if (r.exact_qname != 0) tarv_core::diag::linef("[resolve] test-id exact-qname tokens={}", r.exact_qname);
  if (r.path_suffix + r.basename_fallback != 0)
    tarv_core::diag::linef("[resolve] file signal: path-suffix={} basename-fallback={}", r.path_suffix,
                           r.basename_fallback);
  return ids;
}

std::vector<std::vector<NodeId>> resolve_signals(const merged::MergedGraph& graph,
                                                 std::span<const std::pair<std::string, std::string>> items) {
  std::vector<std::vector<NodeId>> out;
  if (items.empty()) return out;
  Resolver r(graph);
  uint64_t resolved = 0;
  for (const auto& [text, kind] : items) {
    out.push_back(r.resolve(text, kind));
    resolved += !out.back().empty();
  }
  tarv_core::diag::linef("[resolve] batch items={} resolved={} path-suffix={} basename-fallback={} exact-qname={}",
                         items.size(), resolved, r.path_suffix, r.basename_fallback, r.exact_qname);
  return out;
}

}  // namespace tarv_graph::signal
