#include "engine/src/contracts/message_contracts.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/text.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/json_reader.h"
#include "graph/src/view.h"
#include "parsers/code/extractors/src/queues/queues.h"

namespace tarv_engine::answers {

namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
namespace nk = tarv_code_domain::node_kind;
namespace json = tarv_core::json;
using tarv_code_extractors::queues::is_framework_tag;

namespace {

constexpr size_t kPrefixLen = 15;  // "queue_producer:" and "queue_consumer:"

std::optional<std::string> opt_string(const json::Value& obj, std::string_view key) {
  const json::Value* v = obj.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->text;
}

}  // namespace

bool is_primitive_payload(std::string_view t) {
  static constexpr std::array<std::string_view, 10> kWords{"str",    "Null",   "byte",   "bytes",  "Bytes",
                                                           "string", "String", "Ignore", "object", "Object"};
  return std::find(kWords.begin(), kWords.end(), t) != kWords.end();
}

std::vector<ParsedType> parsed_types(std::span<const tarv_core::Cell* const> cells) {
  std::vector<ParsedType> out;
  for (const tarv_core::Cell* c : cells) {
    auto text = tarv_code_domain::cells::stored_text(*c);
    if (!text) continue;
    auto v = json::parse(*text);
    if (!v.ok() || !v->is_object()) continue;
    auto type = opt_string(*v, "type");
    if (!type) continue;
    out.push_back(ParsedType{std::move(*type), opt_string(*v, "raw"), opt_string(*v, "form"),
                             opt_string(*v, "window")});
  }
  return out;
}

std::map<NodeId, QueueNodeAcc> gather_queue_nodes(const MergedGraph& graph) {
  std::map<NodeId, QueueNodeAcc> out;
  for (const tarv_graph::view::NodeRef node : tarv_graph::view::GraphView(graph).nodes()) {
    const std::optional<tarv_core::NodeKindId> kind = node.kind();
    if (!kind) continue;
    bool producer = *kind == nk::QUEUE_PRODUCER;
    if (!producer && *kind != nk::QUEUE_CONSUMER) continue;
    const std::optional<std::string_view> qname = node.qname_if();
    if (!qname) continue;
    std::string_view base = tarv_code_domain::endpoint::split_owner(*qname).route;
    std::string_view prefix = producer ? "queue_producer:" : "queue_consumer:";
    if (base.size() < kPrefixLen || !base.starts_with(prefix)) continue;
    auto [it, fresh] = out.try_emplace(node.id());
    QueueNodeAcc& acc = it->second;
    if (fresh) {
      acc.qname = *qname;
      acc.topic = std::string(base.substr(kPrefixLen));
      acc.repo = node.repo();
      acc.producer = producer;
    }
    if (!acc.parent) acc.parent = node.parent();
    for (const tarv_core::Cell& c : node.cells())
      if (c.cell_type == ct::MESSAGE_TYPE) acc.cells.push_back(&c);
  }
  if (out.empty()) return out;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::CONTAINS) continue;
    auto it = out.find(e.to);
    if (it != out.end()) it->second.containers.push_back(e.from);
  }
  return out;
}

MessageContractSide contract_side(const Locator& locator, NodeId id, const QueueNodeAcc& acc) {
  MessageContractSide s;
  s.node_id = id;
  s.repo_id = acc.repo.value;
  s.qname = acc.qname;
  s.topic = acc.topic;
  std::vector<ParsedType> types = parsed_types(acc.cells);
  // Read beside the call site beats read from the whole file, then a real
  // type beats a primitive one, then the earlier cell.
  const ParsedType* chosen = nullptr;
  std::pair<bool, bool> best{true, true};
  for (const ParsedType& t : types) {
    std::pair<bool, bool> key{t.window != "near", is_primitive_payload(t.type)};
    if (!chosen || key < best) {
      chosen = &t;
      best = key;
    }
  }
  if (chosen) {
    s.message_type = chosen->type;
    s.message_type_raw = chosen->raw;
    s.form = chosen->form;
    s.window = chosen->window;
  }
  for (const ParsedType& t : types)
    if (std::find(s.types_seen.begin(), s.types_seen.end(), t.type) == s.types_seen.end())
      s.types_seen.push_back(t.type);
  bool any_near = std::any_of(types.begin(), types.end(), [](const ParsedType& t) { return t.window == "near"; });
  std::set<std::string_view> distinct;
  for (const ParsedType& t : types)
    if ((!any_near || t.window == "near") && !is_primitive_payload(t.type)) distinct.insert(t.type);
  s.conflicting = distinct.size() > 1;
  Located here = locator.locate(id);
  if (!here.file && acc.parent) {
    Located up = locator.locate(*acc.parent);
    s.file = up.file;
    s.line = up.line;
  } else {
    s.file = here.file;
    s.line = here.line;
  }
  // Sites of one topic in several files make one node, located at its
  // first file's site; its parent is the module of whichever file was
  // merged last. The module named is the one that holds the located site.
  std::optional<NodeId> module = acc.parent;
  if (module && s.file && locator.file_of(*module) != s.file) {
    auto home = std::find_if(acc.containers.begin(), acc.containers.end(),
                             [&](NodeId c) { return locator.file_of(c) == s.file; });
    if (home != acc.containers.end()) module = *home;
  }
  if (module)
    if (const std::optional<std::string_view> q = tarv_graph::view::GraphView(locator.graph()).qname_of(*module))
      s.module = std::string(*q);
  return s;
}

std::vector<std::pair<NodeId, NodeId>> producer_consumer_pairs(const MergedGraph& graph,
                                                               const std::map<NodeId, QueueNodeAcc>& nodes) {
  std::vector<std::pair<NodeId, NodeId>> out;
  for (const tarv_core::Edge& e : graph.all_edges()) {
    if (e.category != ec::QUEUE_FLOWS) continue;
    auto p = nodes.find(e.from);
    auto c = nodes.find(e.to);
    if (p == nodes.end() || c == nodes.end() || !p->second.producer || c->second.producer) continue;
    if (is_framework_tag(p->second.topic) || is_framework_tag(c->second.topic)) continue;
    out.emplace_back(e.from, e.to);
  }
  return out;
}

void sort_message_rows(std::vector<MessageContractRow>& rows) {
  // Absent side first; then the file (absent first), then the node id.
  auto side_key = [](const std::optional<MessageContractSide>& s) {
    return s ? std::make_tuple(true, s->file.has_value(), s->file ? std::string_view(*s->file) : std::string_view(),
                               s->node_id.value)
             : std::make_tuple(false, false, std::string_view(), uint64_t{0});
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const MessageContractRow& a, const MessageContractRow& b) {
    if (a.topic != b.topic) return a.topic < b.topic;
    auto ap = side_key(a.producer), bp = side_key(b.producer);
    if (ap != bp) return ap < bp;
    return side_key(a.consumer) < side_key(b.consumer);
  });
}

namespace {

constexpr std::string_view kWholeFile = "a side's type was read from the whole file, not beside the call site";

void judge_pair(MessageContractRow& row) {
  const MessageContractSide& p = *row.producer;
  const MessageContractSide& c = *row.consumer;
  auto verdict = [&](const char* status, const char* confidence, std::optional<std::string_view> note) {
    row.status = status;
    row.confidence = confidence;
    if (note) row.note = std::string(*note);
  };
  if (!p.message_type) {
    verdict("unknown", "none",
            c.message_type ? "producer side has no detectable message type"
                           : "neither side has a detectable message type");
    return;
  }
  if (!c.message_type) return verdict("unknown", "none", "consumer side has no detectable message type");
  if (p.conflicting || c.conflicting)
    return verdict("unknown", "none", "a side carries conflicting message types across its call sites — see types_seen");
  bool primitive = is_primitive_payload(*p.message_type) || is_primitive_payload(*c.message_type);
  bool near = p.window == "near" && c.window == "near";
  if (*p.message_type != *c.message_type) {
    if (primitive)
      return verdict("unknown", "none",
                     "a side carries a primitive payload (a serialised body) — the types are not comparable");
    if (near) return verdict("mismatch", "strong", std::nullopt);
    return verdict("mismatch", "weak", kWholeFile);
  }
  if (primitive)
    return verdict("match", "weak", "both sides carry the same primitive payload — the real schema is serialised inside it");
  if (near) return verdict("match", "strong", std::nullopt);
  verdict("match", "weak", kWholeFile);
}

}  // namespace

std::vector<MessageContractRow> message_contracts(const MergedGraph& graph) {
  std::map<NodeId, QueueNodeAcc> nodes = gather_queue_nodes(graph);
  auto raw_pairs = producer_consumer_pairs(graph, nodes);
  std::set<std::pair<NodeId, NodeId>> pairs(raw_pairs.begin(), raw_pairs.end());
  Locator locator(graph);
  std::map<NodeId, MessageContractSide> sides;
  for (const auto& [id, acc] : nodes) sides.emplace(id, contract_side(locator, id, acc));

  std::vector<MessageContractRow> rows;
  std::set<NodeId> paired;
  for (const auto& [from, to] : pairs) {
    paired.insert(from);
    paired.insert(to);
    MessageContractRow row;
    row.producer = sides.at(from);
    row.consumer = sides.at(to);
    row.topic = row.producer->topic;
    row.pattern = row.producer->topic != row.consumer->topic;
    judge_pair(row);
    rows.push_back(std::move(row));
  }
  std::set<std::string_view> produced, consumed;
  for (const auto& [id, acc] : nodes) (acc.producer ? produced : consumed).insert(acc.topic);
  for (const auto& [id, acc] : nodes) {
    if (paired.contains(id)) continue;
    MessageContractRow row;
    (acc.producer ? row.producer : row.consumer) = sides.at(id);
    row.topic = acc.topic;
    row.status = "unknown";
    row.confidence = "none";
    row.topic_is_tag = is_framework_tag(acc.topic);
    if (row.topic_is_tag)
      row.note = "topic is a framework tag, not a literal — no trustworthy pairing";
    else if ((acc.producer ? consumed : produced).contains(acc.topic))
      row.note = "a counterpart names this topic but the resolver did not pair them (broker family differs)";
    else
      row.note = "no counterpart for this topic";
    rows.push_back(std::move(row));
  }
  sort_message_rows(rows);
  if (!rows.empty()) {
    std::set<std::pair<std::string_view, bool>> topics;
    uint64_t m = 0, x = 0, u = 0;
    for (const MessageContractRow& r : rows) {
      topics.insert({r.topic, r.topic_is_tag});
      m += r.status == "match";
      x += r.status == "mismatch";
      u += r.status == "unknown";
    }
    uint64_t tags = std::count_if(topics.begin(), topics.end(), [](const auto& t) { return t.second; });
    tarv_core::diag::line(fmt::format("[contracts] topics={} match={} mismatch={} unknown={} literal={} tag={} rows={}",
                                      topics.size(), m, x, u, topics.size() - tags, tags, rows.size()));
  }
  return rows;
}

void write_message_side(tarv_core::json::Writer& w, const MessageContractSide& s) {
  w.begin_object()
      .member_u64("node_id", s.node_id.value)
      .member_u64("repo_id", s.repo_id)
      .member("qname", s.qname)
      .member("topic", s.topic);
  w.member_or_null("module", s.module);
  w.member_or_null("file", s.file);
  w.member_or_null("line", s.line);
  w.member_or_null("message_type", s.message_type);
  w.member_or_null("message_type_raw", s.message_type_raw);
  w.member_or_null("form", s.form);
  w.member_or_null("window", s.window);
  w.key("types_seen").begin_array();
  for (const std::string& t : s.types_seen) w.string(t);
  w.end_array().member_bool("conflicting", s.conflicting).end_object();
}

void write_message_row(tarv_core::json::Writer& w, const MessageContractRow& r) {
  w.begin_object().member("topic", r.topic).member_bool("topic_is_tag", r.topic_is_tag).member_bool("pattern",
                                                                                                   r.pattern);
  w.key("producer");
  if (r.producer)
    write_message_side(w, *r.producer);
  else
    w.null();
  w.key("consumer");
  if (r.consumer)
    write_message_side(w, *r.consumer);
  else
    w.null();
  w.member("status", r.status).member("confidence", r.confidence).key("note");
  w.value_or_null(r.note);
  w.end_object();
}

std::string message_rows_json(const std::vector<MessageContractRow>& rows) {
  tarv_core::json::Writer w;
  w.begin_array();
  for (const MessageContractRow& r : rows) write_message_row(w, r);
  w.end_array();
  return w.take();
}

}  // namespace tarv_engine::answers
