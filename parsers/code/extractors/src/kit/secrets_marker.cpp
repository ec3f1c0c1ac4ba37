#include "parsers/code/extractors/src/kit/secrets_marker.h"

#include <set>

#include "code-domain/src/edge_category.h"

namespace tarv_code_extractors::secrets_flags {

std::optional<std::string> marker(std::initializer_list<const config::ConfigNodes*> results, std::string_view label) {
  namespace ec = tarv_code_domain::edge_category;
  std::set<std::string> refs, providers, flags_read, flags_defined;
  for (const config::ConfigNodes* r : results) {
    for (const tarv_core::Edge& e : r->edges) {
      auto q = r->nav.node_qnames.find(e.to);
      if (q == r->nav.node_qnames.end()) continue;
      std::string_view qname = q.text();
      if (qname.starts_with("config:secret:")) {
        refs.emplace(qname);
        std::string_view rest = qname.substr(14);
        providers.emplace(rest.substr(0, rest.find('/')));
      } else if (qname.starts_with("config:flag:")) {
        (e.category == ec::DEFINES_CONFIG ? flags_defined : flags_read).emplace(qname);
      }
    }
  }
  if (refs.empty() && flags_read.empty() && flags_defined.empty()) return std::nullopt;
  return "[secrets] refs=" + std::to_string(refs.size()) + " providers=" + std::to_string(providers.size()) +
         " flags=" + std::to_string(flags_read.size()) + " flag_defs=" + std::to_string(flags_defined.size()) +
         " src=" + std::string(label);
}

}  // namespace tarv_code_extractors::secrets_flags
