#include "projection-text/src/lib.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

#include <absl/container/flat_hash_map.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/split.h"
#include "core/src/unicode.h"
#include "graph/src/position.h"
#include "graph/src/roles.h"

namespace tarv_projection_text {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
namespace uni = tarv_core::unicode;
using tarv_core::NodeId;
using tarv_core::NodeKindId;

constexpr size_t kMaxScopes = 25;

std::string kind_label(NodeKindId kind) {
  static constexpr std::array<std::string_view, 10> kLabels{"",          "Module",  "Class",     "Function",
                                                            "Method",    "Route",   "Package",   "Interface",
                                                            "Struct",    "Endpoint"};
  if (kind.value >= 1 && kind.value <= 9) return std::string(kLabels[kind.value]);
  return std::string(nk::name(kind));
}

std::string_view confidence_name(tarv_core::Confidence c) {
  switch (c) {
    case tarv_core::Confidence::Strong: return "strong";
    case tarv_core::Confidence::Medium: return "medium";
    case tarv_core::Confidence::Weak: return "weak";
  }
  return "strong";
}

std::string_view cell_tag(tarv_core::CellTypeId type) {
  switch (type.value) {
    case 1: return "code";
    case 2: return "doc";
    case 3: return "position";
    case 4: return "intent";
    case 5: return "method";
    case 6: return "hit";
    case 7: return "test";
    case 8: return "attn";
    case 9: return "fail";
    case 10: return "constraint";
    case 11: return "decision";
    case 12: return "env";
    case 13: return "conv";
    case 14: return "vector";
    case 17: return "msgtype";
    case 23: return "coverage";
    case 24: return "entry";
    default: return "cell";
  }
}

bool dense_category(tarv_core::EdgeCategoryId c) {
  return c == ec::CALLS || c == ec::HANDLED_BY || c == ec::HTTP_CALLS;
}

// The code domain's entry rule: a COMPONENT role; an entry kind; or a
// FUNCTION or METHOD named main or starting with test / Test.
bool entry_rule(std::optional<NodeKindId> kind, std::string_view name, std::span<const NodeKindId> roles) {
  if (std::find(roles.begin(), roles.end(), nk::COMPONENT) != roles.end()) return true;
  if (!kind) return false;
  static constexpr std::array<NodeKindId, 11> kEntryKinds{nk::ROUTE,          nk::GRPC_SERVICE, nk::GRPC_SERVER,
                                                          nk::RPC_PROCEDURE,  nk::QUEUE_CONSUMER,
                                                          nk::GRAPHQL_RESOLVER, nk::WS_HANDLER, nk::EVENT_HANDLER,
                                                          nk::CLI_COMMAND,    nk::CRON_JOB,     nk::COMPONENT};
  if (std::find(kEntryKinds.begin(), kEntryKinds.end(), *kind) != kEntryKinds.end()) return true;
  if (*kind == nk::FUNCTION || *kind == nk::METHOD)
    return name == "main" || name.starts_with("test") || name.starts_with("Test");
  return false;
}

// The first character of `s` (empty when `s` is).
std::string_view first_char(std::string_view s, size_t skip = 0) {
  size_t i = 0;
  for (size_t n = 0; n <= skip; ++n) {
    if (i >= s.size()) return {};
    auto d = uni::decode(s, i);
    if (n == skip) return s.substr(i, d.len);
    i += d.len;
  }
  return {};
}

std::string ascii_upper(std::string_view c) {
  std::string s(c);
  if (s.size() == 1 && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 32);
  return s;
}

std::string ascii_lower(std::string_view c) {
  std::string s(c);
  if (s.size() == 1 && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] + 32);
  return s;
}

size_t count_separators(std::string_view s) {
  size_t n = 0;
  for (size_t at = s.find("::"); at != std::string_view::npos; at = s.find("::", at + 2)) ++n;
  return n;
}

std::string cell_line(std::string_view tag, std::string_view value) {
  std::string out = ":";
  out += tag;
  if (tag.size() < 10) out.append(10 - tag.size(), ' ');
  out += ' ';
  out += value;
  out += '\n';
  return out;
}

std::string last_segment(std::string_view file) {
  size_t slash = file.rfind('/');
  return std::string(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

}  // namespace

// The lines of a POSITION within u32; none for a missing or unreadable one.
std::optional<uint32_t> position_row(const std::optional<int64_t>& line) {
  if (!line || *line < 0 || *line > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(*line);
}

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out;
}

std::string one_line_preview(std::string_view text) {
  size_t nl = text.find('\n');
  std::string_view first = text.substr(0, nl);
  if (first.ends_with('\r')) first.remove_suffix(1);
  if (uni::char_count(first) > 120 || nl != std::string_view::npos)
    return std::string(uni::prefix_chars(first, 120)) + "\u2026";
  return std::string(first);
}

void write_cell_block(std::string& out, std::string_view tag, std::string_view text) {
  out += ':';
  out += tag;
  out += '\n';
  for (auto line : split_lines(text)) {
    out += "  ";
    out += line;
    out += '\n';
  }
}

void render_cell(std::string& out, const tarv_core::Cell& cell, bool full) {
  std::string_view tag = cell_tag(cell.cell_type);
  const auto& p = cell.payload;
  if (cell.cell_type == ct::POSITION && p.is_json()) {
    auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(cell);
    std::string file = tarv_code_domain::cells::position_file(cell).value_or("");
    uint32_t start = pos ? position_row(pos->start_line).value_or(0) : 0;
    uint32_t end = pos ? position_row(pos->end_line).value_or(0) : 0;
    std::string value = uni::on_one_line(file) + ":" + std::to_string(start);
    if (end > start) value += "-" + std::to_string(end);
    out += cell_line(tag, value);
  } else if (p.is_bytes()) {
    out += cell_line(tag, "<" + std::to_string(p.size()) + " bytes>");
  } else if (full) {
    write_cell_block(out, tag, *tarv_code_domain::cells::stored_text(cell));
  } else {
    out += cell_line(tag, one_line_preview(*tarv_code_domain::cells::stored_text(cell)));
  }
}

Scopes build_scopes(const RepoRefs& repos) {
  absl::flat_hash_map<std::string, uint64_t> uses;
  for (const auto* g : repos) {
    for (const auto& [id, qname] : g->nav.node_qnames) {
      size_t at = qname.rfind("::");
      if (at == std::string::npos || at < 10) continue;
      ++uses[std::string(qname.substr(0, at))];
    }
  }
  struct Scored {
    int64_t savings;
    std::string prefix;
  };
  std::vector<Scored> kept;
  for (const auto& [prefix, n] : uses) {
    if (n < 3) continue;
    int64_t len = static_cast<int64_t>(prefix.size());
    size_t seps = count_separators(prefix);
    int64_t l = seps == 0 ? 2 : static_cast<int64_t>(seps) + 1;
    int64_t savings = static_cast<int64_t>(n) * (len - l) - (len + l + 3);
    kept.push_back(Scored{std::max<int64_t>(savings, 0), prefix});
  }
  std::sort(kept.begin(), kept.end(), [](const Scored& a, const Scored& b) {
    if (a.savings != b.savings) return a.savings > b.savings;
    return a.prefix < b.prefix;
  });
  if (kept.size() > kMaxScopes) kept.resize(kMaxScopes);
  Scopes table;
  absl::flat_hash_set<std::string> given;
  for (const auto& s : kept) {
    auto parts = tarv_core::text::split(s.prefix, "::");
    std::string alias;
    if (parts.size() == 1) {
      std::string_view c0 = first_char(parts[0]);
      std::string_view c1 = first_char(parts[0], 1);
      alias = c0.empty() ? "X" : ascii_upper(c0);
      alias += c1.empty() ? "x" : ascii_lower(c1);
    } else {
      for (auto part : parts)
        if (!part.empty()) alias += ascii_upper(first_char(part));
    }
    if (given.contains(alias)) {
      std::string_view last = parts.back();
      std::string second(first_char(last, 1));
      std::string chosen;
      if (!second.empty() && !given.contains(alias + ascii_lower(second))) chosen = alias + ascii_lower(second);
      for (int n = 2; chosen.empty() && n <= 99; ++n)
        if (!given.contains(alias + std::to_string(n))) chosen = alias + std::to_string(n);
      if (!chosen.empty()) alias = chosen;
    }
    given.insert(alias);
    table.emplace_back(alias, s.prefix);
  }
  std::sort(table.begin(), table.end(), [](const auto& a, const auto& b) {
    if (a.second.size() != b.second.size()) return a.second.size() > b.second.size();
    return a.second < b.second;
  });
  return table;
}

// A qname as the text prints it: its scope's alias in place of the scope,
// and kept on its own line whatever its characters.
std::string abbreviate(std::string_view text, const Scopes& scopes) {
  for (const auto& [alias, prefix] : scopes) {
    if (!text.starts_with(prefix)) continue;
    std::string_view rest = text.substr(prefix.size());
    if (rest.empty()) return uni::on_one_line(alias);
    if (rest.starts_with("::")) return uni::on_one_line(alias + std::string(rest));
  }
  return uni::on_one_line(text);
}

bool is_entry_node(const RepoGraph& graph, const tarv_core::Node& node) {
  std::optional<NodeKindId> kind;
  if (auto k = graph.nav.node_kinds.find(node.id); k != graph.nav.node_kinds.end()) kind = k->second;
  std::string_view name;
  if (auto n = graph.nav.node_names.find(node.id); n != graph.nav.node_names.end()) name = n.text();
  auto roles = tarv_graph::roles::roles_in(kind.has_value(), kind.value_or(NodeKindId{0}), node.cells);
  if (entry_rule(kind, name, roles)) return true;
  return std::any_of(node.cells.begin(), node.cells.end(),
                     [](const tarv_core::Cell& c) { return c.cell_type == ct::ENTRYPOINT; });
}

absl::flat_hash_set<NodeId> entry_nodes(const RepoRefs& repos) {
  absl::flat_hash_set<NodeId> out;
  for (const auto* g : repos)
    for (const auto& n : g->nodes)
      if (is_entry_node(*g, n)) out.insert(n.id);
  return out;
}

std::optional<std::string> edge_line(const RepoRefs& repos, const RepoGraph& from_graph, const tarv_core::Edge& edge,
                                     const Scopes& scopes, const absl::flat_hash_set<NodeId>& entry_set) {
  auto from = from_graph.nav.node_qnames.find(edge.from);
  if (from == from_graph.nav.node_qnames.end()) return std::nullopt;
  std::string line = abbreviate(from.text(), scopes);
  if (entry_set.contains(edge.from)) line += " *";
  line += " > ";
  for (const auto* g : repos) {
    if (auto to = g->nav.node_qnames.find(edge.to); to != g->nav.node_qnames.end()) {
      line += abbreviate(to.text(), scopes);
      return line;
    }
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(edge.to.value));
  line += "@unresolved#";
  line += hex;
  return line;
}

std::string render(const RepoRefs& repos, std::span<const tarv_core::Edge> cross_edges, bool full) {
  Scopes scopes = build_scopes(repos);
  uint64_t total = 0;
  std::map<uint32_t, uint64_t> kinds;
  std::array<uint64_t, 3> confidences{};
  for (const auto* g : repos) {
    for (const auto& n : g->nodes) {
      ++total;
      if (auto k = g->nav.node_kinds.find(n.id); k != g->nav.node_kinds.end()) ++kinds[k->second.value];
      ++confidences[static_cast<size_t>(n.confidence)];
    }
  }
  std::optional<NodeKindId> default_kind;
  for (const auto& [k, n] : kinds)
    if (n > total / 2) default_kind = NodeKindId{k};
  std::optional<tarv_core::Confidence> default_conf;
  for (size_t i = 0; i < confidences.size(); ++i)
    if (confidences[i] > total / 2) default_conf = static_cast<tarv_core::Confidence>(i);

  std::string out = "[LEGEND]\n> depends    * entry point    @ external\n";
  if (!scopes.empty()) {
    out += "\n[SCOPES]\n";
    for (const auto& [alias, prefix] : scopes) out += uni::on_one_line(alias) + " = " + uni::on_one_line(prefix) + "\n";
  }
  if (default_kind || default_conf) {
    out += "\n[DEFAULTS]\n";
    if (default_kind) out += ":kind       " + kind_label(*default_kind) + "\n";
    if (default_conf) out += ":confidence " + std::string(confidence_name(*default_conf)) + "\n";
  }
  out += "\n[TOPOLOGY]\n";
  auto entries = entry_nodes(repos);
  std::vector<std::string> lines;
  for (const auto* g : repos)
    for (const auto& e : g->edges)
      if (dense_category(e.category))
        if (auto l = edge_line(repos, *g, e, scopes, entries)) lines.push_back(std::move(*l));
  for (const auto& e : cross_edges) {
    if (!dense_category(e.category)) continue;
    for (const auto* g : repos) {
      if (!g->nav.node_qnames.contains(e.from)) continue;
      if (auto l = edge_line(repos, *g, e, scopes, entries)) lines.push_back(std::move(*l));
      break;
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  for (const auto& l : lines) out += l + "\n";
  out += "\n";

  struct Entry {
    std::string_view qname;
    const tarv_core::Node* node;
    const RepoGraph* graph;
  };
  std::vector<Entry> nodes;
  for (const auto* g : repos)
    for (const auto& n : g->nodes)
      if (auto q = g->nav.node_qnames.find_text(n.id)) nodes.push_back({*q, &n, g});
  std::stable_sort(nodes.begin(), nodes.end(), [](const Entry& a, const Entry& b) { return a.qname < b.qname; });
  for (const auto& [qname, node, g] : nodes) {
    out += "[" + abbreviate(qname, scopes) + "]";
    if (is_entry_node(*g, *node)) out += " *";
    out += "\n";
    std::optional<NodeKindId> kind;
    if (auto k = g->nav.node_kinds.find(node->id); k != g->nav.node_kinds.end()) kind = k->second;
    if (kind && kind != default_kind) out += ":kind       " + kind_label(*kind) + "\n";
    if (!default_conf || node->confidence != *default_conf)
      out += ":confidence " + std::string(confidence_name(node->confidence)) + "\n";
    size_t code_cells = 0;
    for (const auto& c : node->cells) code_cells += c.cell_type == ct::CODE;
    if (kind == nk::MODULE && code_cells >= 2) {
      std::vector<std::string> files;
      std::vector<const tarv_core::Cell*> rest;
      for (const auto& c : node->cells) {
        if (c.cell_type == ct::CODE) continue;
        if (c.cell_type == ct::POSITION && c.payload.is_json()) {
          if (auto f = tarv_code_domain::cells::position_file(c)) {
            files.push_back(uni::on_one_line(last_segment(*f)));
            continue;
          }
        }
        rest.push_back(&c);
      }
      if (!files.empty()) {
        out += ":files      ";
        for (size_t i = 0; i < files.size(); ++i) out += (i ? ", " : "") + files[i];
        out += "\n";
      }
      for (const auto* c : rest) render_cell(out, *c, full);
    } else {
      for (const auto& c : node->cells) render_cell(out, c, full);
    }
    out += "\n";
  }
  return out;
}

std::string render_merged(const MergedGraph& graph) {
  RepoRefs repos;
  for (const auto& g : graph.repos) repos.push_back(&g);
  return render(repos, graph.cross_edges, false);
}

std::string render_merged_full(const MergedGraph& graph) {
  RepoRefs repos;
  for (const auto& g : graph.repos) repos.push_back(&g);
  return render(repos, graph.cross_edges, true);
}

std::optional<NodePosition> node_position(const tarv_core::Node& node) {
  for (const auto& c : node.cells) {
    if (c.cell_type != ct::POSITION || !c.payload.is_json()) continue;
    auto pos = tarv_code_domain::cells::read<tarv_code_domain::cells::Position>(c);
    auto file = tarv_code_domain::cells::position_file(c);
    auto start = pos ? position_row(pos->start_line) : std::nullopt;
    auto end = pos ? position_row(pos->end_line) : std::nullopt;
    if (!file || !start || !end) return std::nullopt;
    return NodePosition{std::move(*file), *start, *end};
  }
  return std::nullopt;
}

std::string render_prose(const MergedGraph& graph) {
  std::string out;
  for (const auto& g : graph.repos) {
    for (const auto& node : g.nodes) {
      auto k = g.nav.node_kinds.find(node.id);
      out += k == g.nav.node_kinds.end() ? std::string("NODE") : std::string(nk::name(k->second));
      out += ' ';
      if (auto q = g.nav.node_qnames.find(node.id); q != g.nav.node_qnames.end()) out += uni::on_one_line(q.text());
      if (auto pos = node_position(node)) {
        out += " [" + uni::on_one_line(pos->file) + ":" + std::to_string(uint64_t{pos->start_line} + 1) + "-" +
               std::to_string(uint64_t{pos->end_line} + 1) + "]";
      }
      out += '\n';
      const tarv_core::Cell* body = nullptr;
      for (const auto& c : node.cells)
        if (c.cell_type == ct::DOC && c.payload.is_text()) {
          body = &c;
          break;
        }
      if (!body)
        for (const auto& c : node.cells)
          if (c.cell_type == ct::CODE && c.payload.is_text()) {
            body = &c;
            break;
          }
      if (body) {
        auto lines = split_lines(*tarv_code_domain::cells::text_of(*body));
        for (size_t i = 0; i < lines.size() && i < 3; ++i) out += "    " + std::string(uni::trim_end(lines[i])) + "\n";
      }
      out += '\n';
    }
  }
  return out;
}

}  // namespace tarv_projection_text
