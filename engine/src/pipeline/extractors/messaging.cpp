#include "engine/src/pipeline/extractors/messaging.h"

#include <memory>

#include "code-domain/src/evidence.h"
#include "core/src/diag.h"
#include "engine/src/pipeline/steps/extract.h"
#include "parsers/code/extractors/src/eventbus/eventbus.h"
#include "parsers/code/extractors/src/queues/queues.h"
#include "parsers/code/extractors/src/websocket/websocket.h"

namespace tarv_engine::build::messaging {

namespace ex = tarv_code_extractors;
namespace ev = tarv_code_domain::evidence;
using ex::prefilter::Family;
using tarv_core::NodeId;

namespace {

template <typename Item>
void append(std::vector<Item>& into, std::vector<Item>&& from) {
  into.insert(into.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// One extractor's nodes and navigation records into the record.
template <typename Nodes>
void take(tarv_code_domain::FileParse& parse, Nodes& r) {
  append(parse.nodes, std::move(r.nodes));
  tarv_engine::extract::merge_nav(parse.nav, r.nav);
}

// The queue and event refolders carry their extra lists (sites, navigation,
// callbacks) beside the nodes and edges the grafts step sees.
class QueueRefolder : public grafts::SiteRefolder {
 public:
  grafts::SiteFold extract(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
                           const grafts::ConstResolver& resolve) const override {
    ex::queues::ConstFold fold = ex::queues::extract_queue_nodes_with_consts(text, path, module, repo, &resolve);
    grafts::SiteFold out;
    out.folded = fold.folded;
    out.unresolved = fold.unresolved;
    for (auto* part : {&fold.consumers, &fold.producers}) {
      append(out.nodes, std::move(part->nodes));
      append(out.edges, std::move(part->edges));
    }
    out.detail = std::make_shared<ex::queues::ConstFold>(std::move(fold));
    return out;
  }

  void replace(tarv_code_domain::FileParse& record, NodeId module, std::string_view lang,
               grafts::SiteFold fold) const override {
    auto detail = std::static_pointer_cast<ex::queues::ConstFold>(fold.detail);
    ex::queues::ConstFold f = detail ? std::move(*detail) : ex::queues::ConstFold{};
    // The nodes and edges come back from the grafts step (with its
    // evidence); consumer and producer order is kept within the lists.
    f.consumers.nodes = std::move(fold.nodes);
    f.consumers.edges = std::move(fold.edges);
    f.producers.nodes.clear();
    f.producers.edges.clear();
    ex::queues::replace_queue_nodes(record, module, lang, std::move(f));
  }
};

class EventRefolder : public grafts::SiteRefolder {
 public:
  grafts::SiteFold extract(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
                           const grafts::ConstResolver& resolve) const override {
    ex::eventbus::EventFold fold = ex::eventbus::extract_event_nodes_with_consts(text, path, module, repo, &resolve);
    grafts::SiteFold out;
    out.folded = fold.folded;
    out.unresolved = fold.unresolved;
    for (auto* part : {&fold.emitters, &fold.handlers}) append(out.nodes, std::move(part->nodes));
    out.detail = std::make_shared<ex::eventbus::EventFold>(std::move(fold));
    return out;
  }

  void replace(tarv_code_domain::FileParse& record, NodeId module, std::string_view lang,
               grafts::SiteFold fold) const override {
    auto detail = std::static_pointer_cast<ex::eventbus::EventFold>(fold.detail);
    ex::eventbus::EventFold f = detail ? std::move(*detail) : ex::eventbus::EventFold{};
    f.emitters.nodes = std::move(fold.nodes);
    f.handlers.nodes.clear();
    ex::eventbus::replace_event_nodes(record, module, lang, std::move(f));
  }
};

}  // namespace

std::vector<ex::queues::ConsumerCallback> apply_extractors(tarv_code_domain::FileParse& parse,
                                                           std::string_view source, std::string_view path,
                                                           NodeId module, tarv_core::RepoId repo,
                                                           const ex::prefilter::FileNeedles& needles,
                                                           std::vector<ex::anchor::Anchor>& anchors) {
  std::vector<ex::queues::ConsumerCallback> callbacks;
  auto queue_pass = [&](Family family, bool consumer) {
    if (!needles.has(family)) return;
    ex::queues::RowPresence present = [&](size_t row) { return needles.has_at(family, row); };
    ex::queues::QueueNodes r = consumer ? ex::queues::extract_queue_consumer_nodes(source, path, module, repo, present)
                                        : ex::queues::extract_queue_producer_nodes(source, path, module, repo, present);
    ev::stamp_missing(r.edges, "extractor:queues");
    append(parse.nodes, std::move(r.nodes));
    append(parse.edges, std::move(r.edges));
    append(anchors, std::move(r.anchors));
    tarv_engine::extract::merge_nav(parse.nav, r.nav);
    if (consumer) callbacks = std::move(r.callbacks);
  };
  queue_pass(Family::QueueConsumer, true);
  queue_pass(Family::QueueProducer, false);
  if (needles.has(Family::WsHandler)) {
    auto r = ex::websocket::extract_ws_handler_nodes(source, path, module, repo);
    append(anchors, std::move(r.sites));
    take(parse, r);
  }
  if (needles.has(Family::WsClient)) {
    auto r = ex::websocket::extract_ws_client_nodes(source, path, module, repo);
    append(anchors, std::move(r.sites));
    take(parse, r);
  }
  if (needles.has(Family::EventEmitter)) {
    auto r = ex::eventbus::extract_event_emitter_nodes(source, path, module, repo);
    append(anchors, std::move(r.anchors));
    take(parse, r);
  }
  if (needles.has(Family::EventHandler)) {
    auto r = ex::eventbus::extract_event_handler_nodes(source, path, module, repo);
    append(anchors, std::move(r.anchors));
    take(parse, r);
  }
  return callbacks;
}

void bind_callbacks(tarv_code_domain::FileParse& parse, std::string_view path, NodeId module,
                    const std::vector<ex::queues::ConsumerCallback>& callbacks) {
  auto stats = ex::queues::bind_consumer_callbacks(parse, module, callbacks);
  if (auto line = stats.marker(path)) tarv_core::diag::line(*line);
}

grafts::Refolders refolders() {
  static const QueueRefolder queues;
  static const EventRefolder events;
  return grafts::Refolders{&queues, &events};
}

}  // namespace tarv_engine::build::messaging
