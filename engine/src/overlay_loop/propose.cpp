#include "engine/src/overlay_loop/propose.h"

#include <fcntl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/src/diag.h"
#include "core/src/file_read.h"
#include "core/src/json_writer.h"
#include "core/src/unicode.h"

namespace tarv_engine::overlay_loop::propose {

namespace fs = std::filesystem;
using tarv_core::Error;
using tarv_core::Result;

const std::string_view kGuide =
    "Each row's `suggest` names what could close it (docs/overlay.md): `constants` pins a `${...}` base in [constan"
    "ts] and `route_prefix` mounts a project's routes under a gateway prefix in [[route_prefix]] (section \"Example"
    "\"); `wrapper` declares the project's own request / publish / collection helper so its call sites mint the sin"
    "k (section \"[[wrapper]]: call sites of a project's own helpers\"); `edge` declares one [[edge]] between two q"
    "names read from the code - a suspected_edge row's `draft` is a paste-ready stanza (section \"Example\"); `entr"
    "ypoints` lists a symbol called from outside the build in [entrypoints] (section \"Example\"); `remove` marks a"
    "n overlay rule that binds nothing or that the extractor now emits: remove it with `accept` and its gap id (sec"
    "tion \"The loop: gaps -> overlay -> overlay delta\"); `tarv cell ls --check --rekey` repairs a sidecar row, no"
    "t the overlay. Write each stanza under a `# gap: <id>` comment naming its row, keep the file loadable (section"
    " \"Validation\": a syntax error or an unknown key ignores the whole file), try the candidate, and accept only "
    "what the verdict keeps.";

namespace {

constexpr size_t kMaxSnippetFile = 2u << 20;
constexpr size_t kMaxLineChars = 240;

// Only normal and "." components: no root, no drive, no "..".
bool plain_relative(const fs::path& p) {
  if (p.has_root_name() || p.has_root_directory()) return false;
  for (const fs::path& part : p)
    if (part == "..") return false;
  return !p.empty();
}

// Whether `inner` lies in `outer`, component by component.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

}  // namespace

std::string cap(std::string_view text) { return std::string(tarv_core::unicode::prefix_chars(text, kMaxLineChars)); }

Result<std::vector<std::string_view>> chosen_categories(const std::vector<std::string>& requested) {
  for (const std::string& c : requested)
    if (!gaps::category_named(c))
      return Error{fmt::format("unknown gaps category `{}` (one of: {})", c, fmt::join(gaps::kCategories, ", "))};
  std::vector<std::string_view> out;
  for (std::string_view c : gaps::kCategories) {
    bool take = requested.empty() ? c != "wrapped_sink"
                                  : std::find(requested.begin(), requested.end(), c) != requested.end();
    if (take) out.push_back(c);
  }
  return out;
}

SnippetReader::SnippetReader(const std::vector<std::string>& repo_paths, size_t snippet_lines)
    : snippet_lines_(snippet_lines) {
  for (const std::string& p : repo_paths) {
    std::error_code ec;
    fs::path canon = fs::canonical(p, ec);
    // A root given again under another spelling is the same root, not a second one holding the file.
    const bool again = !ec && std::any_of(roots_.begin(), roots_.end(), [&](const auto& r) {
      return r.second && *r.second == canon.string();
    });
    if (again) continue;
    roots_.emplace_back(p, ec ? std::nullopt : std::optional<std::string>(canon.string()));
  }
}

const std::vector<std::string>* SnippetReader::lines_of(const std::string& path) {
  auto it = cache_.find(path);
  if (it == cache_.end()) {
    std::optional<std::vector<std::string>> lines;
    // The path is already canonical; a link swapped in at its end since is
    // not followed.
    auto r = tarv_core::file_read::read_regular_at(AT_FDCWD, path.c_str(), kMaxSnippetFile, false);
    if (r.status == tarv_core::file_read::ReadStatus::Ok) {
      std::string text = tarv_core::unicode::to_valid_utf8(r.text);
      lines.emplace();
      std::string_view rest = text;
      while (!rest.empty()) {
        size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (nl != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines->emplace_back(line);
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
    }
    it = cache_.emplace(path, std::move(lines)).first;
  }
  return it->second ? &*it->second : nullptr;
}

std::optional<Snippet> SnippetReader::snippet(const gaps::GapRow& row) {
  if (!row.file || !row.line || *row.line < 1) return std::nullopt;
  const fs::path rel(*row.file);
  if (!plain_relative(rel)) return std::nullopt;
  std::vector<std::string> candidates;
  for (const auto& [given, canon_root] : roots_) {
    std::error_code ec;
    fs::path joined = fs::path(given) / rel;
    if (!canon_root || !fs::is_regular_file(joined, ec)) continue;
    fs::path canon = fs::canonical(joined, ec);
    if (ec || !within(canon, fs::path(*canon_root))) continue;
    candidates.push_back(canon.string());
  }
  if (candidates.empty()) return std::nullopt;
  if (candidates.size() > 1) {
    ++ambiguous_;
    return std::nullopt;
  }
  const std::vector<std::string>* lines = lines_of(candidates.front());
  const size_t line = static_cast<size_t>(*row.line);
  if (!lines || lines->empty() || lines->size() < line) return std::nullopt;
  Snippet s;
  s.file = *row.file;
  s.start_line = std::max<size_t>(line > snippet_lines_ ? line - snippet_lines_ : 0, 1);
  size_t last = line > SIZE_MAX - snippet_lines_ ? SIZE_MAX : line + snippet_lines_;
  last = std::min(last, lines->size());
  for (size_t i = s.start_line; i <= last; ++i) s.lines.push_back(cap((*lines)[i - 1]));
  return s;
}

build::BuildOutcome build_quiet(const std::vector<std::string>& repo_paths) {
  build::BuildOptions options;
  if (repo_paths.size() == 1) {
    auto cache = cache::ParseCache::load(repo_paths.front());
    return build::generate_one_inner(repo_paths.front(), repo_paths.front(), &cache, options);
  }
  return build::generate_many_opts(repo_paths, false, options);
}

std::string Proposal::to_json() const {
  tarv_core::json::Writer w;
  w.begin_object().key("rows").begin_array();
  for (const ProposedGap& g : rows) {
    w.begin_object();
    gaps::write_row_members(w, g.row);
    w.key("snippet");
    if (!g.snippet) {
      w.null();
    } else {
      w.begin_object().member("file", g.snippet->file).member_u64("start_line", g.snippet->start_line);
      w.key("lines").begin_array();
      for (const std::string& l : g.snippet->lines) w.string(l);
      w.end_array().end_object();
    }
    w.end_object();
  }
  w.end_array().key("counts").begin_object();
  for (const auto& [k, v] : counts) w.member_u64(k, v);
  w.end_object().member_u64("snippets", snippets).member_u64("ambiguous_root", ambiguous_root);
  w.member("guide", kGuide).end_object();
  return w.take();
}

Result<Proposal> propose(const std::vector<std::string>& repo_paths, const ProposeOptions& options) {
  if (repo_paths.empty()) return Error{"overlay propose: no repo paths"};
  auto chosen = chosen_categories(options.categories);
  if (!chosen.ok()) return chosen.error();
  auto is_chosen = [&](std::string_view c) { return std::find(chosen->begin(), chosen->end(), c) != chosen->end(); };
  const std::string surface = options.surface.empty() ? "engine" : options.surface;
  build::BuildOutcome outcome = build_quiet(repo_paths);
  if (!outcome) return outcome.error();
  const auto& built = outcome.value();
  gaps::Roots roots(built.roots.begin(), built.roots.end());
  gaps::GapsOptions gopts;
  gopts.top_k = options.top_k;
  gopts.surface = surface;
  auto report = gaps::gaps_report(built.graph, roots, gopts);
  if (!report.ok()) return report.error();

  Proposal p;
  for (const auto& [category, count] : report->counts)
    if (is_chosen(category)) p.counts.emplace(category, count);
  SnippetReader reader(repo_paths, options.snippet_lines);
  for (const gaps::GapRow& row : report->rows) {
    if (!is_chosen(row.category)) continue;
    ProposedGap g{row, reader.snippet(row)};
    if (g.snippet) ++p.snippets;
    p.rows.push_back(std::move(g));
  }
  p.ambiguous_root = reader.ambiguous();
  tarv_core::diag::linef("[overlay] propose repo={} rows={} snippets={} ambiguous_root={} surface={}",
                         repo_paths.front(), p.rows.size(), p.snippets, p.ambiguous_root, surface);
  return p;
}

}  // namespace tarv_engine::overlay_loop::propose
