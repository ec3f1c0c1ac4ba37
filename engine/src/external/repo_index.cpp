#include "engine/src/external/repo_index.h"

#include <algorithm>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/cells/position.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "graph/src/view.h"

namespace tarv_engine::external::test_reports {

namespace cells = tarv_code_domain::cells;
namespace kind = tarv_code_domain::node_kind;

namespace {

std::optional<uint32_t> row(const std::optional<int64_t>& v) {
  if (!v || *v < 0) return std::nullopt;
  return *v >= int64_t{UINT32_MAX} ? UINT32_MAX : static_cast<uint32_t>(*v);
}

std::optional<cells::Position> read_position(const tarv_core::Cell& c) {
  if (c.cell_type != tarv_code_domain::cell_type::POSITION || c.payload.is_bytes()) return std::nullopt;
  std::optional<cells::Position> p = cells::read<cells::Position>(c);
  if (!p || !p->file || p->file->empty()) return std::nullopt;
  return p;
}

std::string_view tail_of(std::string_view qname) {
  const size_t at = qname.rfind("::");
  return at == std::string_view::npos ? qname : qname.substr(at + 2);
}

}  // namespace

std::vector<NodePosition> positions(std::span<const tarv_core::Cell> cs) {
  std::vector<NodePosition> out;
  for (const tarv_core::Cell& c : cs) {
    std::optional<cells::Position> p = read_position(c);
    if (!p) continue;
    std::optional<uint32_t> s = row(p->start_line), e = row(p->end_line);
    std::optional<std::pair<uint32_t, uint32_t>> range;
    if (s && e) range = std::make_pair(*s, *e);
    out.emplace_back(*p->file, range);
  }
  return out;
}

RepoIndex RepoIndex::make(const tarv_graph::merged::MergedGraph& graph, tarv_core::RepoId repo) {
  RepoIndex ix;
  const tarv_graph::view::GraphView view(graph);
  for (size_t gi = 0; gi < view.graph_count(); ++gi) {
    if (view.repo_of(gi) != repo) continue;
    for (const tarv_graph::view::NodeRef n : view.nodes_of(gi)) {
      if (ix.facts.contains(n.id())) continue;
      Facts f;
      f.kind = n.kind();
      f.qname = n.qname();
      if (!f.qname.empty()) ix.by_tail[tail_of(f.qname)].push_back(n.id());
      const bool callable = f.kind == kind::FUNCTION || f.kind == kind::METHOD;
      if (callable) {
        if (std::optional<std::string_view> nm = n.name_if()) ix.by_name[*nm].push_back(n.id());
      }
      if (callable || f.kind == kind::MODULE || f.kind == kind::CLASS) f.positions = positions(n.cells());
      if (const tarv_core::Cell* c = n.cell(tarv_code_domain::cell_type::POSITION)) {
        if (std::optional<cells::Position> p = read_position(*c)) f.file = *p->file;
      }
      f.is_fixture = cells::any_origin_says(n.cells(), "provenance", "test_fixture");
      ix.facts.emplace(n.id(), std::move(f));
    }
  }
  for (auto* m : {&ix.by_tail, &ix.by_name})
    for (auto& [key, ids] : *m) std::sort(ids.begin(), ids.end());
  return ix;
}

const Facts* RepoIndex::find(NodeId n) const {
  auto it = facts.find(n);
  return it == facts.end() ? nullptr : &it->second;
}

bool RepoIndex::file_is(NodeId n, std::string_view reported) const {
  const Facts* f = find(n);
  if (!f || !f->file) return false;
  std::string r(tarv_core::unicode::trim(reported));
  for (char& c : r)
    if (c == '\\') c = '/';
  std::string_view rv = r;
  while (rv.starts_with("./")) rv.remove_prefix(2);
  if (rv.empty()) return false;
  const std::string_view file = *f->file;
  auto ends_at_slash = [](std::string_view longer, std::string_view shorter) {
    return longer.size() > shorter.size() && longer.ends_with(shorter) && longer[longer.size() - shorter.size() - 1] == '/';
  };
  return rv == file || ends_at_slash(file, rv) || ends_at_slash(rv, file);
}

}  // namespace tarv_engine::external::test_reports
