#include "engine/src/pipeline/steps/route_branches.h"

#include "code-domain/src/cells/position.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/pipeline/steps/route.h"

namespace tarv_engine::route {

namespace contracts = tarv_code_extractors::contracts;
using tarv_code_domain::FileParse;

namespace {

// The extension of the file name, after its last dot.
std::string_view extension(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

// The copy the counts keep: ids and counters, no cells.
contracts::ContractNodes tally_of(const contracts::ContractNodes& r) {
  contracts::ContractNodes t;
  t.nodes.reserve(r.nodes.size());
  for (const auto& n : r.nodes) t.nodes.push_back(tarv_core::Node{n.id, n.repo, n.confidence, {}});
  t.feature = r.feature;
  t.kind = r.kind;
  t.ops_with_fields = r.ops_with_fields;
  t.fields = r.fields;
  t.refs_resolved = r.refs_resolved;
  t.refs_external = r.refs_external;
  return t;
}

// The file's module node followed by what the extractors found.
FileParse synthetic_parse(const walk::WalkedFile& f, tarv_core::NodeId module, tarv_core::RepoId repo,
                          contracts::ContractNodes&& found, std::string_view lang) {
  namespace nk = tarv_code_domain::node_kind;
  FileParse fp;
  tarv_core::Node m{module, repo, tarv_core::Confidence::Strong, {}};
  m.cells.push_back(tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Position{f.path, 0, 0}));
  fp.nodes.push_back(std::move(m));
  const size_t slash = f.path.find_last_of('/');
  fp.nav.record(module, slash == std::string::npos ? std::string_view(f.path) : std::string_view(f.path).substr(slash + 1),
                extract::synthetic_module_qname(f.path), nk::MODULE, std::nullopt);
  for (auto& n : found.nodes) fp.nodes.push_back(std::move(n));
  fp.edges = std::move(found.edges);
  extract::merge_nav(fp.nav, found.nav);
  const std::string emitter = "extractor:" + std::string(lang);
  tarv_code_domain::evidence::stamp_missing(fp.nodes, emitter);
  tarv_code_domain::evidence::stamp_missing(fp.edges, emitter);
  return fp;
}

}  // namespace

std::optional<Branched> route_branches(const walk::WalkedFile& f, tarv_core::RepoId repo) {
  const std::string_view ext = extension(f.path);
  Branched out;
  const tarv_core::NodeId module = synthetic_module_id(repo, f.path);
  contracts::ContractNodes found;
  if (ext.size() == 4 && tarv_core::ascii::iequals(ext, "json")) {
    out.lang = "json";
    found = contracts::extract_json_contract(f.text(), f.path, module, repo);
  } else if (ext == "yaml" || ext == "yml") {
    out.lang = "yaml";
    found = contracts::extract_yaml_contracts(f.text(), f.path, module, repo);
  } else {
    return std::nullopt;
  }
  if (!found.nodes.empty()) {
    out.contract = tally_of(found);
    out.parse = synthetic_parse(f, module, repo, std::move(found), out.lang);
  }
  return out;
}

bool admit_json(std::string_view, std::string_view text) {
  return contracts::sniff_json_contract(text) != contracts::ContractKind::none;
}

}  // namespace tarv_engine::route
