#include "parsers/code/extractors/src/eventbus/eventbus.h"

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/origin.h"
#include "code-domain/src/naming/cross_service.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/eventbus/gates.h"
#include "parsers/code/extractors/src/kit/marker_swap.h"
#include "parsers/code/extractors/src/kit/queue_frameworks.h"

namespace tarv_code_extractors::eventbus {

namespace nk = tarv_code_domain::node_kind;
namespace naming = tarv_code_domain::naming;
using tarv_core::Confidence;
using tarv_core::NodeId;
using tarv_core::diag::linef;

namespace {

using G = VerbGate;

constexpr EventVerb kEmitterVerbs[] = {
    {".emit(", false, false, G::EmitterReceiver},
    {".dispatch(", false, false, G::EmitterReceiver},
    {"Subject.next(", false, false, G::Open},
    {"EventBridge.putEvents", true, false, G::Open},
    {"eventBridge.putEvents", true, false, G::Open},
    {"publish(", false, true, G::Bus},
    {".trigger(", false, false, G::EmitterReceiver},
    {"dispatchEvent(", false, false, G::EmitterReceiver},
    {".Publish(", false, true, G::Bus},
};

constexpr EventVerb kHandlerVerbs[] = {
    {".on(", false, true, G::EmitterReceiver},
    {".addEventListener(", false, false, G::EmitterReceiver},
    {".subscribe(", false, true, G::Bus},
    {"@EventPattern(", false, false, G::Open},
    {"@OnEvent(", false, false, G::Open},
    {"def handle_event(", false, false, G::Open},
    {".addListener(", false, false, G::EmitterReceiver},
    {".Subscribe(", false, true, G::Bus},
    {".SubscribeAsync(", false, true, G::Bus},
    {".SubscribeOnce(", false, true, G::Bus},
    {".SubscribeOnceAsync(", false, true, G::Bus},
};

struct Scan {
  EventNodes out;
  absl::flat_hash_set<std::string> seen;
};

std::pair<NodeId, bool> push_event_node(Scan& s, std::string_view name, const EventMode& mode, Confidence confidence,
                                        NodeId module, tarv_core::RepoId repo) {
  const std::string qname = std::string(mode.id_prefix) + std::string(name);
  const NodeId id = NodeId::from_parts("code", repo, mode.kind, qname);
  if (!s.seen.insert(std::string(name)).second) return {id, false};
  s.out.nodes.push_back({id, repo, confidence, {}});
  s.out.nav.record(id, name, qname, mode.kind, module);
  return {id, true};
}

tarv_core::Cell origin_cell(std::string_view via) {
  return tarv_code_domain::cells::to_cell(
      tarv_code_domain::cells::Origin{{"provenance", "synthetic"}, {"delivery", "transport"}, {"via", via}});
}

struct VerbCounts {
  uint64_t decl = 0, no_bus = 0, type_site = 0, bad = 0, unnamed = 0, constant = 0;
  std::optional<std::string_view> via;
  bool kept = false;
};

void report_verb(const EventVerb& verb, const VerbCounts& c) {
  if (verb.gate != G::Open && (c.kept || c.decl || c.no_bus || c.type_site || c.bad || c.unnamed))
    linef("[eventbus] verb-gate needle='{}' kept={} rejected decl={} no_bus={} type_site={} via={}", verb.needle,
          c.kept ? 1 : 0, c.decl, c.no_bus, c.type_site, c.via.value_or("-"));
  if (c.bad) linef("[eventbus] bad-name needle='{}' skipped={} kept={}", verb.needle, c.bad, c.kept ? 1 : 0);
  if (c.unnamed + c.constant)
    linef("[eventbus] unnamed needle='{}' skipped={} constant={}", verb.needle, c.unnamed, c.constant);
}

constexpr std::string_view kBrokerPublishers[] = {"nc.publish(", "channel.publish(", "channel.basic_publish(",
                                                  "basic_publish("};

}  // namespace

bool event_debug() {
  static const bool on = tarv_core::diag::debug_switch("EVENT", tarv_core::diag::SwitchRule::NotZero);
  return on;
}

bool is_event_site(tarv_core::NodeKindId kind, std::string_view qname) {
  return (kind == nk::EVENT_HANDLER && qname.starts_with(naming::kEventHandlePrefix)) ||
         (kind == nk::EVENT_EMITTER && qname.starts_with(naming::kEventEmitPrefix));
}

const EventMode& emitter_mode() {
  static const EventMode m{"emitter", "event_emitter", naming::kEventEmitPrefix, typed_emitters, kEmitterVerbs,
                           nk::EVENT_EMITTER};
  return m;
}

const EventMode& handler_mode() {
  static const EventMode m{"handler", "event_handler", naming::kEventHandlePrefix, typed_handlers, kHandlerVerbs,
                           nk::EVENT_HANDLER};
  return m;
}

EventNodes emit_event_nodes(std::string_view text, std::string_view path, NodeId module, tarv_core::RepoId repo,
                            const EventMode& mode, const ConstResolver* resolver, FoldCounters& counters) {
  Scan s;
  code_guard::LazyGuard guard(path, text);
  VerbCtx ctx;
  const bool debug = event_debug();
  // Sites come in text order per needle: counting lines on from the last
  // site keeps a file of thousands of sites linear.
  anchor::LineCounter lines(text);

  for (auto& [name, offset] : mode.typed(text)) {
    if (!guard.check(offset, code_guard::Predicate::IsCode)) continue;
    auto [id, fresh] = push_event_node(s, name, mode, Confidence::Medium, module, repo);
    (void)fresh;
    s.out.anchors.push_back({id, lines.line_of(offset)});
  }

  for (const EventVerb& verb : mode.verbs) {
    VerbCounts c;
    for (size_t at = text.find(verb.needle); at != std::string_view::npos;
         at = text.find(verb.needle, at + verb.needle.size())) {
      if (!guard.check(at, code_guard::Predicate::IsCode)) continue;
      const size_t end = at + verb.needle.size();
      if (verb.needle == "publish(") {
        std::string_view upto = text.substr(0, end);
        if (std::any_of(std::begin(kBrokerPublishers), std::end(kBrokerPublishers),
                        [&](std::string_view p) { return upto.ends_with(p); }))
          continue;
      }
      std::optional<std::string_view> gate_via;
      if (verb.gate != G::Open) {
        GateResult g = verb.gate == G::Bus ? bus_gate(ctx, text, at, verb.needle)
                                           : receiver_gate(ctx, text, at, verb.needle);
        if (!g.accept) {
          switch (g.reject) {
            case Reject::Decl: ++c.decl; break;
            case Reject::NoBus: ++c.no_bus; break;
            case Reject::TypeSite: ++c.type_site; break;
          }
          continue;
        }
        gate_via = g.accept;
      }
      std::string name;
      bool from_constant = false;
      if (verb.detail_type) {
        LiteralRead r = detail_type_after(text, end);
        if (r.kind == LiteralRead::Kind::Bad) ++c.bad;
        if (r.kind != LiteralRead::Kind::Literal) {
          if (r.kind == LiteralRead::Kind::None) ++c.unnamed;
          continue;
        }
        name = std::move(r.text);
      } else {
        LiteralRead r = literal_after(text, end);
        if (r.kind == LiteralRead::Kind::Bad) {
          ++c.bad;
          continue;
        }
        if (r.kind == LiteralRead::Kind::Literal) {
          name = std::move(r.text);
        } else if (auto ref = constant_reference(text, end)) {
          name = std::string(*ref);
          from_constant = true;
          c.constant = 1;
        } else {
          ++c.unnamed;
          continue;
        }
      }
      // The reason word belongs to the site kept: a gated site dropped for its name leaves none.
      c.kept = true;
      c.via = gate_via;
      if (debug) report_verb(verb, c);
      if (verb.broker_sensitive && ctx.has_broker(text)) {
        if (queues::debug_enabled())
          linef("[queues] broker-event suppressed {}='{}' name={}", mode.role, verb.needle, name);
        break;
      }
      if (from_constant && resolver) {
        auto value = (*resolver)(name);
        const bool ok = value && is_event_name(*value);
        if (debug)
          linef("[eventbus] const-fold {} needle='{}' path={} -> {}", mode.role, verb.needle, name,
                ok ? *value : std::string("(unresolved)"));
        if (ok) {
          name = std::move(*value);
          ++counters.folded;
        } else {
          ++counters.unresolved;
        }
      }
      auto [id, fresh] = push_event_node(s, name, mode, Confidence::Weak, module, repo);
      if (fresh) s.out.anchors.push_back({id, lines.line_of(at)});
      std::optional<std::string_view> via;
      if ((verb.needle == ".emit(" && ctx.microservices(text)) || verb.needle == "@EventPattern(")
        via = "nestjs-microservices";
      else if (verb.detail_type)
        via = "aws-eventbridge";
      if (via)
        for (auto& node : s.out.nodes)
          if (node.id == id) {
            if (!node.cell(tarv_code_domain::cell_type::ORIGIN)) node.cells.push_back(origin_cell(*via));
            break;
          }
      break;
    }
    if (debug && !c.kept) report_verb(verb, c);
  }
  if (!resolver) guard.report(mode.role_tag);
  return std::move(s.out);
}

EventNodes extract_event_emitter_nodes(std::string_view text, std::string_view path, NodeId module,
                                       tarv_core::RepoId repo) {
  FoldCounters unused;
  return emit_event_nodes(text, path, module, repo, emitter_mode(), nullptr, unused);
}

EventNodes extract_event_handler_nodes(std::string_view text, std::string_view path, NodeId module,
                                       tarv_core::RepoId repo) {
  FoldCounters unused;
  return emit_event_nodes(text, path, module, repo, handler_mode(), nullptr, unused);
}

EventFold extract_event_nodes_with_consts(std::string_view text, std::string_view path, NodeId module,
                                          tarv_core::RepoId repo, const ConstResolver* resolver) {
  FoldCounters counters;
  EventFold out;
  out.emitters = emit_event_nodes(text, path, module, repo, emitter_mode(), resolver, counters);
  out.handlers = emit_event_nodes(text, path, module, repo, handler_mode(), resolver, counters);
  out.path = std::string(path);
  out.folded = counters.folded;
  out.unresolved = counters.unresolved;
  return out;
}

void replace_event_nodes(tarv_code_domain::FileParse& record, NodeId module, std::string_view language,
                         EventFold fold) {
  absl::flat_hash_set<NodeId> markers;
  for (const auto& [id, kind] : record.nav.node_kinds) {
    auto q = record.nav.node_qnames.find(id);
    if (q != record.nav.node_qnames.end() && is_event_site(kind, q.text())) markers.insert(id);
  }
  marker_swap::NewSites fresh;
  for (EventNodes* part : {&fold.emitters, &fold.handlers}) {
    fresh.nodes.insert(fresh.nodes.end(), std::make_move_iterator(part->nodes.begin()),
                       std::make_move_iterator(part->nodes.end()));
    fresh.anchors.insert(fresh.anchors.end(), part->anchors.begin(), part->anchors.end());
    fresh.navs.push_back(std::move(part->nav));
  }
  marker_swap::swap(record, module, language, markers, std::move(fresh), fold.path, {});
}

}  // namespace tarv_code_extractors::eventbus
