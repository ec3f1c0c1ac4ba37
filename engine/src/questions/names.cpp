#include "engine/src/questions/names.h"

#include "core/src/ascii.h"

namespace tarv_engine::questions {

const std::string& QnameMemo::of(NodeId id) {
  auto it = memo_.find(id);
  if (it == memo_.end()) it = memo_.emplace(id, locator_.locate(id).qname).first;
  return it->second;
}

bool is_exact(const find::FoundNode& row) { return row.match == "exact_qname" || row.match == "exact_name"; }

void write_opt_string(tarv_core::json::Writer& w, const std::optional<std::string>& v) {
  if (v)
    w.string(*v);
  else
    w.null();
}

void write_opt_i64(tarv_core::json::Writer& w, const std::optional<int64_t>& v) {
  if (v)
    w.i64(*v);
  else
    w.null();
}

bool ascii_iequal(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (tarv_core::ascii::upper(text[i]) != tarv_core::ascii::upper(upper[i])) return false;
  return true;
}

}  // namespace tarv_engine::questions
