// Queue sites extracted again with a constant resolver, and swapped into the
// file's record in place of the first pass's.
#include "code-domain/src/node_kind.h"
#include "parsers/code/extractors/src/kit/marker_swap.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_code_extractors::queues {

namespace nk = tarv_code_domain::node_kind;

ConstFold extract_queue_nodes_with_consts(std::string_view text, std::string_view path, tarv_core::NodeId module,
                                          tarv_core::RepoId repo, const ConstResolver* resolver) {
  FoldCounters counters;
  ConstFold out;
  out.consumers = emit_queue_nodes(text, path, module, repo, consumer_mode(), resolver, counters);
  out.producers = emit_queue_nodes(text, path, module, repo, producer_mode(), resolver, counters);
  out.path = std::string(path);
  out.folded = counters.folded;
  out.unresolved = counters.unresolved;
  return out;
}

void replace_queue_nodes(tarv_code_domain::FileParse& record, tarv_core::NodeId module, std::string_view language,
                         ConstFold fold) {
  absl::flat_hash_set<tarv_core::NodeId> markers;
  for (const auto& [id, kind] : record.nav.node_kinds)
    if (kind == nk::QUEUE_CONSUMER || kind == nk::QUEUE_PRODUCER) markers.insert(id);
  marker_swap::NewSites fresh;
  for (QueueNodes* part : {&fold.consumers, &fold.producers}) {
    fresh.nodes.insert(fresh.nodes.end(), std::make_move_iterator(part->nodes.begin()),
                       std::make_move_iterator(part->nodes.end()));
    fresh.edges.insert(fresh.edges.end(), std::make_move_iterator(part->edges.begin()),
                       std::make_move_iterator(part->edges.end()));
    fresh.anchors.insert(fresh.anchors.end(), part->anchors.begin(), part->anchors.end());
    fresh.navs.push_back(std::move(part->nav));
  }
  std::vector<ConsumerCallback> callbacks = std::move(fold.consumers.callbacks);
  marker_swap::swap(record, module, language, markers, std::move(fresh), fold.path,
                    [&](tarv_code_domain::FileParse& r) { bind_consumer_callbacks(r, module, callbacks); });
}

}  // namespace tarv_code_extractors::queues
