#include "engine/src/questions/names.h"

#include "core/src/ascii.h"

namespace tarv_engine::questions {

const std::string& QnameMemo::of(NodeId id) {
  auto it = memo_.find(id);
  if (it == memo_.end()) it = memo_.emplace(id, locator_.locate(id).qname).first;
  return it->second;
}

bool is_exact(const find::FoundNode& row) { return row.match == "exact_qname" || row.match == "exact_name"; }

bool ascii_iequal(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (tarv_core::ascii::upper(text[i]) != tarv_core::ascii::upper(upper[i])) return false;
  return true;
}

}  // namespace tarv_engine::questions
