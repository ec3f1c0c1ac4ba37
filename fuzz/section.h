#pragma once
// A layout-like section for the archive fuzzer: every list kind the readers
// know, with a root of list headers at the end of the buffer.
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "code-domain/src/call_archive.h"
#include "core/src/archive.h"

namespace tarv_fuzz {

inline constexpr size_t kRootLists = 11;
inline constexpr size_t kRootSize = kRootLists * 8;

struct SectionData {
  std::vector<tarv_core::Node> nodes;
  std::vector<tarv_core::Edge> edges;
  std::vector<tarv_core::NodeId> ids;
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeKindId>> kinds;
  std::vector<std::pair<tarv_core::NodeId, tarv_core::NodeId>> parents;
  std::vector<std::pair<tarv_core::NodeId, std::string>> qnames;
  std::vector<std::pair<std::string, tarv_core::NodeId>> by_name;
  std::vector<std::pair<tarv_core::NodeId, std::vector<tarv_core::NodeId>>> children;
  std::vector<std::pair<tarv_core::NodeId, std::vector<std::pair<std::string, tarv_core::NodeId>>>> scoped;
  std::vector<tarv_code_domain::CallSite> calls;
  std::vector<tarv_code_domain::UnresolvedRef> refs;
};

inline std::string write_section(const SectionData& d) {
  using namespace tarv_core;
  ArchiveWriter w;
  size_t first[kRootLists];
  size_t count[kRootLists] = {d.nodes.size(),   d.edges.size(),   d.ids.size(),    d.kinds.size(),
                              d.parents.size(), d.qnames.size(),  d.by_name.size(), d.children.size(),
                              d.scoped.size(),  d.calls.size(),   d.refs.size()};
  first[0] = archive_nodes(w, d.nodes);
  first[1] = archive_edges(w, d.edges);
  first[2] = archive_ids(w, d.ids);
  first[3] = archive_id_kind_pairs(w, d.kinds);
  first[4] = archive_id_id_pairs(w, d.parents);
  first[5] = archive_id_text_pairs(w, d.qnames);
  first[6] = archive_text_id_pairs(w, d.by_name);
  first[7] = archive_id_ids_pairs(w, d.children);
  first[8] = archive_id_text_ids_pairs(w, d.scoped);
  first[9] = tarv_code_domain::archive_call_sites(w, d.calls);
  first[10] = tarv_code_domain::archive_unresolved_refs(w, d.refs);
  w.pad_to(8);
  const size_t root = w.alloc(kRootSize);
  for (size_t i = 0; i < kRootLists; ++i) w.set_list(root + 8 * i, first[i], count[i]);
  if (!w.ok()) std::abort();
  return w.take();
}

inline bool validate_section(std::string_view buf, size_t root) {
  tarv_core::ArchiveValidator v(buf, root);
  return v.nodes(root) && v.edges(root + 8) && v.ids(root + 16) && v.id_kind_pairs(root + 24) &&
         v.id_id_pairs(root + 32) && v.id_text_pairs(root + 40) && v.text_id_pairs(root + 48) &&
         v.id_ids_pairs(root + 56) && v.id_text_ids_pairs(root + 64) &&
         tarv_code_domain::validate_call_sites(v, root + 72) &&
         tarv_code_domain::validate_unresolved_refs(v, root + 80);
}

}  // namespace tarv_fuzz
