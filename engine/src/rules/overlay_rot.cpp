// Overlay rot: what a repository's own inputs say that the graph no longer
// bears out. Stanzas of `.tarv/overlay.toml` that name a vanished qname or
// declare an edge the build now extracts itself, and side-file rows whose
// node is gone. Nothing is written; unreadable inputs give no rows.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/external_inputs.h"
#include "code-domain/src/overlay/tarv_config.h"
#include "core/src/file_read.h"
#include "core/src/unicode.h"
#include "engine/src/rules/gap_view.h"

namespace tarv_engine::gaps {

namespace cfg = tarv_code_domain::tarv_config;
namespace ext = tarv_code_domain::external_inputs;
using tarv_graph::cells::QnameIndex;

namespace {

// Side files are the user's own and may be large; past this they are skipped.
constexpr size_t kMaxSideFileBytes = size_t{256} << 20;

std::string join_key(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out.push_back('\x1f');
    first = false;
    out.append(p);
  }
  return out;
}

// The lowest id a hintless lookup of `qname` weighs, bound or ambiguous.
std::optional<NodeId> lowest_in(const QnameIndex& index, std::string_view qname) {
  auto t = index.resolve(qname, std::nullopt, std::nullopt);
  if (auto* b = std::get_if<tarv_graph::cells::Bound>(&t)) return b->id;
  if (auto* a = std::get_if<tarv_graph::cells::Ambiguous>(&t)) return a->id;
  return std::nullopt;
}

bool is_overlay_edge(const tarv_core::Edge& e) {
  for (const tarv_core::Cell& c : e.cells) {
    if (c.cell_type != tarv_code_domain::cell_type::ORIGIN) continue;
    auto text = tarv_code_domain::cells::stored_text(c);
    if (text && text->find("\"provenance\":\"overlay:") != std::string_view::npos) return true;
  }
  return false;
}

// One parsed row of a side file, as the rot test needs it.
struct SideRow {
  uint32_t line;
  std::string cell;  // a cell type name, "CELL" or "VECTOR"
  std::string qname;
  std::optional<std::string> kind, hint;
};

std::vector<SideRow> parse_side_file(std::string_view text, bool vectors) {
  std::vector<SideRow> out;
  text = tarv_core::unicode::drop_bom(text);
  uint32_t line_no = 0;
  while (true) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    ++line_no;
    if (!tarv_core::unicode::is_blank(line) && tarv_core::unicode::is_valid_utf8(line)) {
      if (vectors) {
        if (auto row = ext::parse_vector_row(line); row.ok())
          out.push_back({line_no, "VECTOR", row->qname, row->kind, row->hint});
      } else if (auto row = ext::parse_cell_row(line); row.ok()) {
        bool known = tarv_code_domain::cell_type::cell_type_id(row->cell).has_value();
        out.push_back({line_no, known ? row->cell : std::string("CELL"), row->qname, row->kind, row->hint});
      }
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The rows of a side file, or none when it cannot be read. Side files are
// the user's own and may be large: a file is read and parsed once per graph
// and per version of the file (its size and modification time), not once per
// report.
std::shared_ptr<const std::vector<SideRow>> side_rows(const MergedGraph& graph, const std::filesystem::path& path,
                                                      bool vectors) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxSideFileBytes)
    return nullptr;
  std::string key = fmt::format("rules.side-file:{}:{}:{}.{}", path.string(), st.st_size, st.st_mtim.tv_sec,
                                st.st_mtim.tv_nsec);
  bool ok = true;
  auto rows = graph.derived().get<std::vector<SideRow>>(key, graph.shape(), [&] {
    auto read = tarv_core::file_read::read_regular_at(AT_FDCWD, path.c_str(), kMaxSideFileBytes, false);
    if (read.status != tarv_core::file_read::ReadStatus::Ok) {
      ok = false;
      return std::vector<SideRow>{};
    }
    return parse_side_file(read.text, vectors);
  });
  return ok ? rows : nullptr;
}

// A wildcard entrypoint's scan reads every node; up to this many scans cost
// less than sorting the qnames once.
constexpr uint32_t kPrefixScans = 8;

struct RootCtx {
  Collect& c;
  RepoId repo;
  std::string label;
  StanzaNames& own;
  // The repository's qname index with its hints, for the side files' rows.
  const QnameIndex* rows_index = nullptr;

  StanzaNames& all() {
    if (!c.all_names) c.all_names.emplace(c.graph, std::nullopt);
    return *c.all_names;
  }

  bool bind(std::string_view qname) { return own.lowest(qname) || all().lowest(qname); }

  void stanza_row(std::string_view category, std::string qname, std::string kind, uint32_t line,
                  std::string detail, std::string key) {
    GapRow row;
    row.id = c.ids.id(category, std::move(key));
    row.category = category;
    row.qname = std::move(qname);
    row.kind = std::move(kind);
    row.file = ".tarv/overlay.toml";
    row.line = line;
    row.detail = std::move(detail);
    row.suggest = "remove";
    row.tier = "fact";
    c.rows.push_back(std::move(row));
  }

  void rule_rows(std::string qname, std::string kind, uint32_t line, std::string_view stanza, std::string key) {
    stanza_row("orphaned_rule", std::move(qname), std::move(kind), line, fmt::format("repo={} {}", label, stanza),
               std::move(key));
  }

  // Whether an edge the overlay did not add runs from `from` to `to` in `category`.
  bool extracted(NodeId from, NodeId to, tarv_core::EdgeCategoryId category) {
    if (!c.by_source) c.by_source = tarv_graph::edge_index::edges_by_source(c.graph);
    for (const tarv_core::Edge* e : c.by_source->from(from))
      if (e->to == to && e->category == category && !is_overlay_edge(*e)) return true;
    return false;
  }

  std::optional<NodeId> node_of(std::string_view qname) {
    if (auto id = own.lowest(qname)) return id;
    return all().lowest(qname);
  }

  void edges(const cfg::LoadedConfig& loaded) {
    std::string repo_text = std::to_string(repo.value);
    auto rejected = rejected_edge_lines(loaded.errors);
    const auto& list = loaded.config.edge;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& e = list[i].value;
      uint32_t line = loaded.line_of(list[i].start);
      size_t ordinal = i + 1 + std::count_if(rejected.begin(), rejected.end(), [&](uint32_t l) { return l < line; });
      std::string key = join_key({repo_text, "edge", e.from, e.to, e.category});
      bool from_ok = bind(e.from), to_ok = bind(e.to);
      if (from_ok && to_ok) {
        auto category = e.category_id();
        if (!c.computes("redundant_rule") || !category) continue;
        auto from = node_of(e.from), to = node_of(e.to);
        if (from && to && extracted(*from, *to, *category))
          stanza_row("redundant_rule", e.from, "edge", line,
                     fmt::format("repo={} edge#{} {} -> {} category={} (already extracted)", label, ordinal, e.from,
                                 e.to, e.category),
                     std::move(key));
        continue;
      }
      if (!c.computes("orphaned_rule")) continue;
      std::string_view missing = !from_ok && !to_ok ? "from,to" : !from_ok ? "from" : "to";
      rule_rows(!from_ok ? e.from : e.to, "edge", line,
                fmt::format("edge#{} from={} to={} category={} (no node: {})", ordinal, e.from, e.to, e.category,
                            missing),
                std::move(key));
    }
  }

  void anchored(const cfg::LoadedConfig& loaded) {
    struct Anchored {
      std::string label, anchor, kind, key;
      uint32_t line;
    };
    std::string repo_text = std::to_string(repo.value);
    std::vector<Anchored> list;
    for (const auto& s : loaded.config.constraint)
      if (s.value.anchor)
        list.push_back({"constraint " + s.value.id, *s.value.anchor, "constraint",
                        join_key({repo_text, "constraint", s.value.id}), loaded.line_of(s.start)});
    for (const auto& s : loaded.config.decision)
      if (s.value.anchor)
        list.push_back({"decision " + s.value.id, *s.value.anchor, "decision",
                        join_key({repo_text, "decision", s.value.id}), loaded.line_of(s.start)});
    size_t pos = 0;
    for (const auto& s : loaded.config.note) {
      ++pos;
      const auto& n = s.value;
      std::string name = n.id ? *n.id : fmt::format("note#{}", pos);
      std::string key = n.id ? join_key({repo_text, "note", *n.id}) : join_key({repo_text, "note", n.anchor, n.text});
      list.push_back({"note " + name, n.anchor, "note", std::move(key), loaded.line_of(s.start)});
    }
    for (Anchored& a : list)
      if (!own.lowest(a.anchor))
        rule_rows(a.anchor, a.kind, a.line, fmt::format("{} anchor={} (no node)", a.label, a.anchor),
                  std::move(a.key));
  }

  bool prefix_present(std::string_view prefix) {
    if (!c.sorted_qnames && c.prefix_scans < kPrefixScans) {
      ++c.prefix_scans;
      return std::any_of(c.view.nodes.begin(), c.view.nodes.end(),
                         [&](const NodeView& n) { return n.qname.starts_with(prefix); });
    }
    if (!c.sorted_qnames) {
      c.sorted_qnames.emplace();
      for (const NodeView& n : c.view.nodes) c.sorted_qnames->push_back(n.qname);
      std::sort(c.sorted_qnames->begin(), c.sorted_qnames->end());
    }
    auto it = std::lower_bound(c.sorted_qnames->begin(), c.sorted_qnames->end(), prefix);
    return it != c.sorted_qnames->end() && it->starts_with(prefix);
  }

  void entrypoints(const cfg::LoadedConfig& loaded) {
    std::string repo_text = std::to_string(repo.value);
    for (const auto& e : loaded.config.entrypoints.qnames) {
      const std::string& q = e.value;
      bool ok = q.ends_with("::*") ? prefix_present(std::string_view(q).substr(0, q.size() - 1)) : bind(q);
      if (!ok)
        rule_rows(q, "entrypoint", loaded.line_of(e.start), fmt::format("entrypoints qname={} (no node)", q),
                  join_key({repo_text, "entrypoints", q}));
    }
  }

  void side_file(const std::filesystem::path& root, std::string_view rel) {
    auto rows = side_rows(c.graph, root / rel, rel == ".tarv/vectors.jsonl");
    if (!rows) return;
    std::string repo_text = std::to_string(repo.value);
    for (const SideRow& r : *rows) cell_row(rel, r.line, r.cell, r.qname, r.kind, r.hint, repo_text);
  }

  void cell_row(std::string_view rel, uint32_t line, std::string cell, const std::string& qname,
                const std::optional<std::string>& kind, const std::optional<std::string>& hint,
                const std::string& repo_text) {
    auto t = rows_index->resolve(qname, kind ? std::optional<std::string_view>(*kind) : std::nullopt,
                                 hint ? std::optional<std::string_view>(*hint) : std::nullopt);
    if (!std::holds_alternative<tarv_graph::cells::Orphaned>(t)) return;
    std::string detail = fmt::format("repo={} cell={}", label, cell);
    if (kind) detail += " kind=" + *kind;
    if (hint) detail += " hint=" + *hint;
    GapRow row;
    row.id = c.ids.id("orphaned_cell",
                      join_key({repo_text, rel, cell, qname, kind.value_or(""), hint.value_or("")}));
    row.category = "orphaned_cell";
    row.qname = qname;
    row.kind = std::move(cell);
    row.file = std::string(rel);
    row.line = line;
    row.detail = std::move(detail);
    row.suggest = "tarv cell ls --check --rekey";
    row.tier = "fact";
    c.rows.push_back(std::move(row));
  }
};

bool is_regular(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::optional<NodeId> StanzaNames::lowest(std::string_view qname) {
  if (repo_index_) return lowest_in(*repo_index_, qname);
  // Ascending, an id once per table that gives it the qname.
  const std::vector<NodeId> ids = graph_->qnames_exact(qname);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0 && ids[i] == ids[i - 1]) continue;
    const std::optional<tarv_graph::view::NodeRef> n = view_.node(ids[i]);
    if (!n) continue;
    if (only_ && view_.repo_of(n->graph()) != *only_) {
      // Its first record in the repository lies behind one elsewhere.
      repo_index_ = QnameIndex::build(*graph_, true, *only_, /*hints=*/false);
      return lowest_in(*repo_index_, qname);
    }
    if (n->kind() && n->qname_if() == qname) return ids[i];
  }
  return std::nullopt;
}

std::vector<uint32_t> rejected_edge_lines(std::span<const std::string> messages) {
  std::vector<uint32_t> out;
  constexpr std::string_view kHead = ".tarv/overlay.toml:";
  for (std::string_view m : messages) {
    if (!m.starts_with(kHead)) continue;
    m.remove_prefix(kHead.size());
    size_t digits = 0;
    uint64_t n = 0;
    while (digits < m.size() && m[digits] >= '0' && m[digits] <= '9' && digits < 10) n = n * 10 + (m[digits++] - '0');
    if (digits == 0 || n > UINT32_MAX) continue;
    if (!m.substr(digits).starts_with(": [[edge]] ")) continue;
    out.push_back(static_cast<uint32_t>(n));
  }
  return out;
}

Wrappers declared_wrappers(const Roots& roots) {
  Wrappers out;
  for (const auto& [repo, root] : roots) {
    auto loaded = cfg::load(root);
    if (!loaded) continue;
    for (const auto& w : loaded->config.wrapper) {
      if (w.value.kind != "http") continue;
      const std::string& call = w.value.call;
      size_t cut = call.find_last_of(".:");
      std::string name = cut == std::string::npos ? call : call.substr(cut + 1);
      if (name.empty()) continue;
      out[repo].emplace(std::move(name), call);
    }
  }
  return out;
}

void overlay_rot(Collect& c, RepoId repo, const std::string& root) {
  std::filesystem::path dir(root);
  std::string label = c.label(repo);
  auto loaded = cfg::load(dir);
  // Only a side file's hints read the identities, which hash every node of
  // the repository: the overlay's stanzas are looked up without them.
  const bool side_files = c.computes("orphaned_cell") &&
                          (is_regular(dir / ".tarv/cells.jsonl") || is_regular(dir / ".tarv/vectors.jsonl"));
  StanzaNames own(c.graph, repo);
  if (loaded) {
    RootCtx ctx{c, repo, label, own};
    if (c.computes("orphaned_rule") || c.computes("redundant_rule")) ctx.edges(*loaded);
    if (c.computes("orphaned_rule")) {
      ctx.anchored(*loaded);
      ctx.entrypoints(*loaded);
    }
  }
  if (!side_files) return;
  const QnameIndex rows_index = QnameIndex::build(c.graph, true, repo);
  RootCtx ctx{c, repo, label, own, &rows_index};
  ctx.side_file(dir, ".tarv/cells.jsonl");
  ctx.side_file(dir, ".tarv/vectors.jsonl");
}

}  // namespace tarv_engine::gaps
