#pragma once
// A small repository for the graft tests: walked files, their module plan,
// and parse records whose first node is the file's module node.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"
#include "engine/src/pipeline/steps/route.h"
#include "engine/src/pipeline/steps/walk.h"

namespace tarv_engine::testing_grafts {

using tarv_code_domain::FileParse;
using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::NodeId;
namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;

using Texts = std::vector<std::pair<std::string, std::string>>;

struct Repo {
  tarv_core::RepoId repo{7};
  std::vector<std::pair<std::string, std::string>> owned;
  std::vector<std::pair<std::string_view, std::string_view>> files;
  route::ModuleQnames plan;

  explicit Repo(std::vector<std::pair<std::string, std::string>> f) : owned(std::move(f)) {
    std::vector<walk::WalkedFile> walked;
    for (const auto& [path, text] : owned) {
      files.emplace_back(path, text);
      walked.emplace_back(path, text);
    }
    plan = route::ModuleQnames::plan(walked);
  }

  // `files` views `owned`: a copy would view the original's texts.
  Repo(const Repo&) = delete;
  Repo& operator=(const Repo&) = delete;

  NodeId module(std::string_view path) const { return route::ModuleQnames::module_id(plan, path, repo); }

  // A record of `path` holding only its module node.
  FileParse record(std::string_view path) const {
    FileParse fp;
    fp.nodes.push_back({module(path), repo, tarv_core::Confidence::Strong, {}});
    fp.nav.record(module(path), std::string(path), std::string(path), nk::MODULE, std::nullopt);
    return fp;
  }
};

// Adds a node of `kind` under `parent` with a POSITION cell of `file`.
inline void add_node(FileParse& fp, NodeId id, tarv_core::NodeKindId kind, std::string_view qname, NodeId parent,
                     std::string_view file = {}) {
  tarv_core::Node n{id, tarv_core::RepoId(7), tarv_core::Confidence::Strong, {}};
  if (!file.empty())
    n.cells.push_back(Cell{ct::POSITION, CellPayload::json("{\"file\":\"" + std::string(file) + "\",\"line\":1}")});
  fp.nodes.push_back(std::move(n));
  fp.nav.record(id, qname, qname, kind, parent);
}

inline const tarv_core::Node* find_node(const FileParse& fp, NodeId id) {
  for (const auto& n : fp.nodes)
    if (n.id == id) return &n;
  return nullptr;
}

}  // namespace tarv_engine::testing_grafts
