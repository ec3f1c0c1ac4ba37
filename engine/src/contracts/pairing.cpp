// Which contracts of a revision and of the working tree are the same
// contract, and what the change of each one means by its format's rules.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "engine/src/contracts/avro_rules.h"
#include "engine/src/contracts/contract_breaks.h"
#include "engine/src/contracts/json_rules.h"
#include "engine/src/contracts/proto_rules.h"

namespace tarv_engine::contract_breaks {

using contract_fields::FieldChange;
using contract_fields::Schema;
using contract_fields::SchemaError;
using contract_fields::SchemaResult;

Holders contract_holders(const MergedGraph& graph) {
  Holders all = contract_fields::collect_holders(graph);
  for (auto it = all.begin(); it != all.end();) {
    const std::string* source = it->second.meta("source");
    bool keep = it->second.is_message || (source && (*source == "openapi" || *source == "asyncapi"));
    it = keep ? std::next(it) : all.erase(it);
  }
  return all;
}

namespace {

// An operation's method and path with every path parameter's name dropped
// (`GET /orders/{}`), with its repository and source; nothing for a message
// or a channel.
std::optional<std::string> shape_of(const Holder& h) {
  if (h.is_message) return std::nullopt;
  const std::string* method = h.meta("method");
  const std::string* path = h.meta("path");
  if (!method || !path) return std::nullopt;
  const std::string* source = h.meta("source");
  std::string out = std::to_string(h.repo.value) + " " + (source ? *source : std::string()) + " " + *method + " ";
  for (size_t i = 0; i < path->size(); ++i) {
    const char c = (*path)[i];
    if (c != '{') {
      out.push_back(c);
      continue;
    }
    const size_t close = path->find('}', i);
    if (close == std::string::npos) return std::nullopt;
    out += "{}";
    i = close;
  }
  return out;
}

// Renaming a path parameter (`/orders/{id}` to `/orders/{orderId}`), or
// renaming or moving the document itself without telling git, changes the
// operation's node but not the URL a client calls: an operation left unpaired
// on each side with one shape, and only one on each side, is one contract
// that moved.
void pair_renamed_parameters(const Holders& old_holders, const Holders& new_holders, std::set<NodeId>& claimed,
                             Pairs& out) {
  if (out.removed.empty() || claimed.size() == new_holders.size()) return;
  struct Sides {
    std::vector<NodeId> old_ids, new_ids;
  };
  std::map<std::string, Sides> by_shape;
  for (NodeId id : out.removed)
    if (auto shape = shape_of(old_holders.at(id))) by_shape[*shape].old_ids.push_back(id);
  if (by_shape.empty()) return;
  for (const auto& [new_id, h] : new_holders) {
    if (claimed.contains(new_id)) continue;
    if (auto shape = shape_of(h))
      if (auto it = by_shape.find(*shape); it != by_shape.end()) it->second.new_ids.push_back(new_id);
  }
  std::set<NodeId> renamed;
  for (const auto& [shape, sides] : by_shape) {
    if (sides.old_ids.size() != 1 || sides.new_ids.size() != 1) continue;
    out.pairs.push_back(Pairing{sides.old_ids[0], sides.new_ids[0], true});
    claimed.insert(sides.new_ids[0]);
    renamed.insert(sides.old_ids[0]);
  }
  std::erase_if(out.removed, [&](NodeId id) { return renamed.contains(id); });
}

}  // namespace

Pairs pair(const Holders& old_holders, const Holders& new_holders,
           const std::vector<std::pair<NodeId, NodeId>>& moves) {
  Pairs out;
  std::set<NodeId> claimed;
  std::map<NodeId, NodeId> moved_to;
  if (!moves.empty()) {
    std::map<NodeId, NodeId> target;
    for (const auto& [from, to] : moves) target.emplace(from, to);
    for (const auto& [old_id, h] : old_holders) {
      auto t = target.find(old_id);
      if (t == target.end() || !new_holders.contains(t->second)) continue;
      if (claimed.insert(t->second).second) moved_to.emplace(old_id, t->second);
    }
  }
  for (const auto& [old_id, h] : old_holders) {
    if (auto m = moved_to.find(old_id); m != moved_to.end()) {
      out.pairs.push_back(Pairing{old_id, m->second, true});
    } else if (new_holders.contains(old_id) && claimed.insert(old_id).second) {
      out.pairs.push_back(Pairing{old_id, old_id, false});
    } else {
      out.removed.push_back(old_id);
    }
  }
  pair_renamed_parameters(old_holders, new_holders, claimed, out);
  for (const auto& [new_id, h] : new_holders)
    if (!claimed.contains(new_id)) out.added.push_back(new_id);
  return out;
}

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

FieldSide side_of(const Holder& h, const answers::Locator& locator) {
  answers::Located l = locator.locate(h.id);
  return FieldSide{h.repo.value, l.qname, h.format(), l.file, l.line};
}

// The changes of a forward run read from the backward point of view.
FieldChange reversed(FieldChange c) {
  std::swap(c.producer, c.consumer);
  if (c.change == "producer_only")
    c.change = "consumer_only";
  else if (c.change == "consumer_only")
    c.change = "producer_only";
  return c;
}

Diff judge_avro(const Schema& o, const Schema& n, std::string_view mode) {
  if (mode == "backward") return contract_fields::avro_rules(o, n);
  Diff fwd = contract_fields::avro_rules(n, o);
  Diff rev;
  rev.truncated = fwd.truncated;
  for (FieldChange& c : fwd.changes) rev.changes.push_back(reversed(std::move(c)));
  if (mode == "forward") return rev;
  Diff out = contract_fields::avro_rules(o, n);
  size_t backward = out.changes.size();
  for (FieldChange& c : rev.changes) {
    auto end = out.changes.begin() + static_cast<std::ptrdiff_t>(backward);
    if (std::find(out.changes.begin(), end, c) == end) out.changes.push_back(std::move(c));
  }
  out.truncated = out.truncated || rev.truncated;
  return out;
}

Diff judge_proto(const Schema& o, const Schema& n) {
  Diff d = contract_fields::proto_rules(o, n);
  const FieldList* old_fields = o.section("fields");
  for (FieldChange& c : d.changes) {
    if (c.change == "reserved" && c.rule == "proto_reserved_reused" && c.consumer == "reserved") {
      c.rule = "field_removed_reserved";
      c.breaking = false;
    } else if (c.change == "producer_only" && c.rule == "proto_unknown_field" && old_fields) {
      bool numbered = std::any_of(old_fields->begin(), old_fields->end(),
                                  [&](const contract_fields::Field& f) { return f.name == c.field && f.number; });
      if (numbered) c.rule = "field_removed_unreserved";
    }
  }
  return d;
}

Diff judge_openapi(const Schema& o, const Schema& n) {
  Diff d;
  static const FieldList kNone;
  std::set<std::string> names;
  for (const auto& [name, f] : o.sections) names.insert(name);
  for (const auto& [name, f] : n.sections) names.insert(name);
  for (const std::string& name : names) {
    const FieldList* of = o.section(name);
    const FieldList* nf = n.section(name);
    if (name == "request") {
      evolve_section(d, name, {of ? *of : kNone, o.truncated}, {nf ? *nf : kNone, n.truncated}, REQUEST_RULES);
    } else if (of && nf) {
      evolve_section(d, name, {*of, o.truncated}, {*nf, n.truncated}, RESPONSE_RULES);
    } else if (of) {
      if (n.truncated)
        d.truncated = true;
      else
        d.push(name, "", "section", std::string("declared"), std::nullopt, "response_removed", true);
    } else {
      if (o.truncated)
        d.truncated = true;
      else
        d.push(name, "", "section", std::nullopt, std::string("declared"), "response_added", false);
    }
  }
  return d;
}

Diff judge_asyncapi(const Schema& o, const Schema& n) {
  Diff d;
  static const FieldList kNone;
  std::set<std::string> names;
  for (const auto& [name, f] : o.sections) names.insert(name);
  for (const auto& [name, f] : n.sections) names.insert(name);
  for (const std::string& name : names) {
    const FieldList* of = o.section(name);
    const FieldList* nf = n.section(name);
    evolve_section(d, name, {of ? *of : kNone, o.truncated}, {nf ? *nf : kNone, n.truncated}, PAYLOAD_RULES);
  }
  return d;
}

// The note of a pair one of whose schemas could not be read.
std::string read_failure_note(const SchemaResult& o, const SchemaResult& n) {
  auto err = [](const SchemaResult& r) -> std::optional<SchemaError> {
    if (const SchemaError* e = std::get_if<SchemaError>(&r)) return *e;
    return std::nullopt;
  };
  auto oe = err(o), ne = err(n);
  if (oe == SchemaError::NoFields) return "before_no_fields";
  if (ne == SchemaError::NoFields) return "after_no_fields";
  if (!oe) return ne == SchemaError::Conflicting ? "conflicting_fields" : "unparsable_fields";
  if (oe == SchemaError::Conflicting) return "conflicting_fields";
  return ne == SchemaError::Conflicting ? "conflicting_fields" : "unparsable_fields";
}

}  // namespace

std::string key_of(const Holder& h) {
  if (h.is_message) {
    std::string_view q = h.qname;
    if (q.starts_with("message:")) {
      size_t next = q.find(':', 8);
      if (next != std::string_view::npos) return std::string(q.substr(next + 1));
    }
    return h.qname;
  }
  const std::string* method = h.meta("method");
  const std::string* path = h.meta("path");
  if (method && path) return upper_ascii(*method) + " " + *path;
  const std::string* channel = h.meta("channel");
  const std::string* action = h.meta("action");
  if (action && channel) return *action + " " + trim_slashes(*channel);
  if (channel) return trim_slashes(*channel);
  return h.qname;
}

std::string kind_of(const Holder& h) {
  if (h.is_message) return "message";
  return h.meta("method") ? "operation" : "channel";
}

std::optional<Judgement> judge(const Holder& o, const Holder& n, std::string_view avro_mode) {
  std::vector<std::string> ot = o.payloads, nt = n.payloads;
  std::sort(ot.begin(), ot.end());
  std::sort(nt.begin(), nt.end());
  if (ot == nt) return std::nullopt;
  SchemaResult os = o.schema(), ns = n.schema();
  bool operations = !o.is_message && !n.is_message;
  if (operations) {
    // An operation that gained (or lost) its first body is judged against
    // an empty one.
    auto empty_like = [](const Schema& other) {
      Schema s;
      s.format = other.format;
      return s;
    };
    if (std::holds_alternative<SchemaError>(os) && std::get<SchemaError>(os) == SchemaError::NoFields &&
        std::holds_alternative<Schema>(ns))
      os = empty_like(std::get<Schema>(ns));
    else if (std::holds_alternative<SchemaError>(ns) && std::get<SchemaError>(ns) == SchemaError::NoFields &&
             std::holds_alternative<Schema>(os))
      ns = empty_like(std::get<Schema>(os));
  }
  Judgement j;
  if (!std::holds_alternative<Schema>(os) || !std::holds_alternative<Schema>(ns)) {
    j.status = "unknown";
    j.note = read_failure_note(os, ns);
    return j;
  }
  const Schema& a = std::get<Schema>(os);
  const Schema& b = std::get<Schema>(ns);
  if (a.format != b.format) {
    j.status = "unknown";
    j.note = "format_mismatch";
    return j;
  }
  if (a.format == "openapi") {
    j.diff = judge_openapi(a, b);
  } else if (a.format == "asyncapi") {
    j.diff = judge_asyncapi(a, b);
  } else if (a.format == "avro") {
    j.diff = judge_avro(a, b, avro_mode);
  } else if (a.format == "proto") {
    j.diff = judge_proto(a, b);
  } else {
    j.status = "unknown";
    j.note = "unsupported_format";
    return j;
  }
  const Diff& d = j.diff;
  std::optional<std::string> unreserved;
  if (d.any_rule("field_removed_unreserved")) unreserved = "field_removed_unreserved";
  if (d.any_breaking()) {
    j.status = "breaking";
    j.note = d.truncated ? std::optional<std::string>("truncated") : unreserved;
  } else if (d.truncated) {
    j.status = "unknown";
    j.note = "truncated";
  } else if (d.changes.empty()) {
    return std::nullopt;
  } else {
    j.status = d.any_change("unknown") ? "unknown" : "compatible";
    j.note = unreserved;
  }
  return j;
}

void sort_schema_rows(std::vector<SchemaChange>& rows) {
  auto rank = [](const std::string& s) { return s == "breaking" ? 0 : s == "unknown" ? 1 : 2; };
  auto qn = [](const std::optional<FieldSide>& s) {
    return s ? std::optional<std::string_view>(s->qname) : std::nullopt;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const SchemaChange& a, const SchemaChange& b) {
    if (rank(a.status) != rank(b.status)) return rank(a.status) < rank(b.status);
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.key != b.key) return a.key < b.key;
    if (a.change != b.change) return a.change < b.change;
    if (qn(a.before) != qn(b.before)) return qn(a.before) < qn(b.before);
    return qn(a.after) < qn(b.after);
  });
}

tarv_core::Result<SchemaRows> schema_rows(const MergedGraph& old_graph, const MergedGraph& new_graph,
                                          const GraphDelta& delta, std::string_view avro_mode) {
  Holders old_h = contract_holders(old_graph), new_h = contract_holders(new_graph);
  answers::Locator old_loc(old_graph), new_loc(new_graph);
  Pairs p = pair(old_h, new_h, delta.moved);
  SchemaRows out;
  out.any_holder = !old_h.empty() || !new_h.empty();
  out.pairs = p.pairs.size();
  for (const Pairing& pr : p.pairs) {
    auto o = old_h.find(pr.old_id);
    auto n = new_h.find(pr.new_id);
    if (o == old_h.end() || n == new_h.end())
      return tarv_core::Result<SchemaRows>::failure("internal error: no holder for a paired contract");
    auto j = judge(o->second, n->second, avro_mode);
    if (!j) continue;
    SchemaChange row;
    row.kind = kind_of(n->second);
    row.key = key_of(n->second);
    row.before = side_of(o->second, old_loc);
    row.after = side_of(n->second, new_loc);
    row.format = row.after->format.empty() ? row.before->format : row.after->format;
    row.status = std::move(j->status);
    row.change = pr.moved ? "moved" : "modified";
    row.tier = pr.moved ? "derived" : "fact";
    row.note = std::move(j->note);
    row.changes = std::move(j->diff.changes);
    out.rows.push_back(std::move(row));
  }
  for (NodeId id : p.removed) {
    const Holder& h = old_h.at(id);
    SchemaChange row{kind_of(h), key_of(h), h.format(), side_of(h, old_loc), std::nullopt, "breaking", "removed",
                     "fact", std::nullopt, {}};
    out.rows.push_back(std::move(row));
  }
  for (NodeId id : p.added) {
    const Holder& h = new_h.at(id);
    SchemaChange row{kind_of(h), key_of(h), h.format(), std::nullopt, side_of(h, new_loc), "compatible", "added",
                     "fact", std::nullopt, {}};
    out.rows.push_back(std::move(row));
  }
  sort_schema_rows(out.rows);
  return out;
}

}  // namespace tarv_engine::contract_breaks
