#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "engine/src/contracts/avro_rules.h"
#include "engine/src/contracts/contract_fields.h"
#include "engine/src/contracts/json_rules.h"
#include "engine/src/contracts/proto_rules.h"
#include "graph/src/resolvers/http_path.h"

namespace tarv_engine::contract_fields {

namespace ec = tarv_code_domain::edge_category;

std::string schema_error_note(const SchemaResult& p, const SchemaResult& c) {
  auto err = [](const SchemaResult& r) -> std::optional<SchemaError> {
    if (const SchemaError* e = std::get_if<SchemaError>(&r)) return *e;
    return std::nullopt;
  };
  auto pe = err(p), ce = err(c);
  if (pe == SchemaError::NoFields && ce == SchemaError::NoFields) return "no_fields";
  if (pe == SchemaError::NoFields) return "producer_no_fields";
  if (ce == SchemaError::NoFields) return "consumer_no_fields";
  if (pe == SchemaError::Conflicting || ce == SchemaError::Conflicting) return "conflicting_fields";
  return "unparsable_fields";
}

Outcome judge_message(const SchemaResult& p, const SchemaResult& c) {
  const Schema* ps = std::get_if<Schema>(&p);
  const Schema* cs = std::get_if<Schema>(&c);
  if (!ps || !cs) return schema_error_note(p, c);
  if (ps->format == "avro" && cs->format == "avro") return avro_rules(*ps, *cs);
  if (ps->format == "proto" && cs->format == "proto") return proto_rules(*ps, *cs);
  if (ps->format == cs->format) return std::string("unsupported_format");
  return std::string("format_mismatch");
}

std::vector<std::tuple<std::string, std::string, std::string, bool>> signature(const Diff& diff) {
  std::vector<std::tuple<std::string, std::string, std::string, bool>> out;
  for (const FieldChange& c : diff.changes) out.emplace_back(c.section, c.field, c.rule, c.breaking);
  std::sort(out.begin(), out.end());
  out.emplace_back("", "", diff.truncated ? "truncated" : "", false);
  return out;
}

std::vector<std::pair<NodeId, NodeId>> schema_copies(const MergedGraph& graph, const Holders& holders) {
  auto message = [&](NodeId id) {
    auto it = holders.find(id);
    return it != holders.end() && it->second.is_message;
  };
  std::set<std::pair<NodeId, NodeId>> edges;
  for (const tarv_core::Edge& e : graph.all_edges())
    if (e.category == ec::SHARES_SCHEMA && e.from != e.to && message(e.from) && message(e.to))
      edges.emplace(e.from, e.to);
  std::vector<std::pair<NodeId, NodeId>> out;
  std::set<std::pair<NodeId, NodeId>> kept;
  for (const auto& [a, b] : edges) {
    auto unordered = a < b ? std::make_pair(a, b) : std::make_pair(b, a);
    if (kept.insert(unordered).second) out.emplace_back(a, b);
  }
  return out;
}

std::string_view message_key(std::string_view q) {
  if (q.starts_with("message:")) {
    size_t next = q.find(':', 8);
    if (next != std::string_view::npos) return q.substr(next + 1);
  }
  return q;
}

std::optional<uint64_t> match_score(std::string_view consumer_key, std::string_view provider_key) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i)
      if (i == s.size() || s[i] == '/') {
        out.push_back(s.substr(start, i - start));
        start = i + 1;
      }
    return out;
  };
  auto c = split(consumer_key), p = split(provider_key);
  if (c.size() != p.size()) return std::nullopt;
  uint64_t score = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (p[i] == "{}" && c[i] != "{}") {
      ++score;
    } else if (p[i] != c[i]) {
      return std::nullopt;
    }
  }
  return score;
}

void sort_field_rows(std::vector<FieldDiffRow>& rows) {
  auto file = [](const FieldSide& s) {
    return std::make_pair(s.file.has_value(), s.file ? std::string_view(*s.file) : std::string_view());
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const FieldDiffRow& a, const FieldDiffRow& b) {
    if (a.pairing != b.pairing) return a.pairing < b.pairing;
    if (a.key != b.key) return a.key < b.key;
    if (file(a.producer) != file(b.producer)) return file(a.producer) < file(b.producer);
    if (file(a.consumer) != file(b.consumer)) return file(a.consumer) < file(b.consumer);
    if (a.producer.qname != b.producer.qname) return a.producer.qname < b.producer.qname;
    if (a.consumer.qname != b.consumer.qname) return a.consumer.qname < b.consumer.qname;
    if (a.producer.repo_id != b.producer.repo_id) return a.producer.repo_id < b.producer.repo_id;
    return a.consumer.repo_id < b.consumer.repo_id;
  });
}

namespace {

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// Letters and digits in the Unicode sense, '.', ':' and '_'.
bool plain_type_name(std::string_view t) {
  for (size_t i = 0; i < t.size();) {
    auto d = tarv_core::unicode::decode(t, i);
    if (!d.ok) return false;
    i += d.len;
    char32_t cp = d.cp;
    if (cp == '.' || cp == ':' || cp == '_') continue;
    std::string_view cat = tarv_core::unicode::general_category(cp);
    if (cat.empty() || (cat[0] != 'L' && cat[0] != 'N')) return false;
  }
  return true;
}

// One answer's working state: the holders, the locator and the side cache.
class Analysis {
 public:
  explicit Analysis(const MergedGraph& graph) : graph_(graph), holders_(collect_holders(graph)), locator_(graph) {}

  std::vector<FieldDiffRow> run() {
    schema_copy_rows();
    topic_rows();
    channel_rows();
    route_rows();
    sort_field_rows(rows_);
    return std::move(rows_);
  }

 private:
  FieldSide side_of(NodeId id) {
    auto it = sides_.find(id);
    if (it != sides_.end()) return it->second;
    answers::Located l = locator_.locate(id);
    FieldSide s{0, l.qname, "", l.file, l.line};
    if (auto h = holders_.find(id); h != holders_.end()) {
      s.repo_id = h->second.repo.value;
      s.format = h->second.format();
    }
    sides_.emplace(id, s);
    return s;
  }

  void add(std::string_view pairing, std::string key, FieldSide producer, FieldSide consumer, Outcome outcome) {
    FieldDiffRow row;
    row.pairing = std::string(pairing);
    row.key = std::move(key);
    row.producer = std::move(producer);
    row.consumer = std::move(consumer);
    if (std::string* note = std::get_if<std::string>(&outcome)) {
      row.status = "unknown";
      row.note = std::move(*note);
    } else {
      Diff& d = std::get<Diff>(outcome);
      if (d.any_breaking()) {
        row.status = "breaking";
        if (d.truncated) row.note = "truncated";
      } else if (d.truncated) {
        row.status = "unknown";
        row.note = "truncated";
      } else if (d.changes.empty()) {
        row.status = "identical";
      } else {
        row.status = d.any_change("unknown") ? "unknown" : "compatible";
      }
      row.changes = std::move(d.changes);
    }
    rows_.push_back(std::move(row));
  }

  void schema_copy_rows() {
    for (const auto& [a, b] : schema_copies(graph_, holders_)) {
      const Holder& ha = holders_.at(a);
      const Holder& hb = holders_.at(b);
      std::string key(message_key(ha.qname));
      SchemaResult sa = ha.schema(), sb = hb.schema();
      const Schema* xa = std::get_if<Schema>(&sa);
      const Schema* xb = std::get_if<Schema>(&sb);
      if (xa && xb && xa->format == "avro" && xb->format == "avro") {
        Diff fwd = avro_rules(*xa, *xb), bwd = avro_rules(*xb, *xa);
        bool same = signature(fwd) == signature(bwd);
        add("schema_copy", key, side_of(a), side_of(b), std::move(fwd));
        if (!same) add("schema_copy", key, side_of(b), side_of(a), std::move(bwd));
        continue;
      }
      add("schema_copy", key, side_of(a), side_of(b), judge_message(sa, sb));
    }
  }

  void topic_rows() {
    absl::flat_hash_map<std::pair<uint64_t, std::string>, std::vector<NodeId>> index;
    for (const auto& [id, h] : holders_)
      if (h.is_message) index[{h.repo.value, std::string(last_segment(message_key(h.qname)))}].push_back(id);
    auto resolve = [&](const answers::MessageContractSide& s) {
      TypeResolution r;
      if (!s.message_type || s.message_type->empty() || !plain_type_name(*s.message_type)) return r;
      auto it = index.find(std::make_pair(s.repo_id, std::string(last_segment(*s.message_type))));
      if (it == index.end() || it->second.empty()) return r;
      if (it->second.size() > 1) {
        r.kind = Resolution::Ambiguous;
        return r;
      }
      r.kind = Resolution::Resolved;
      r.holder = it->second.front();
      return r;
    };
    std::set<std::tuple<std::string, uint64_t, std::string, uint64_t, std::string>> seen;
    for (const answers::MessageContractRow& row : answers::message_contracts(graph_)) {
      if (!row.producer || !row.consumer) continue;
      TypeResolution p = resolve(*row.producer), c = resolve(*row.consumer);
      if (p.kind == Resolution::Resolved && c.kind == Resolution::Resolved && p.holder == c.holder) continue;
      if (p.kind == Resolution::Unresolved && c.kind == Resolution::Unresolved) continue;
      auto queue_side = [](const answers::MessageContractSide& s) {
        return FieldSide{s.repo_id, s.qname, "", s.file, s.line};
      };
      FieldSide ps = p.kind == Resolution::Resolved ? side_of(p.holder) : queue_side(*row.producer);
      FieldSide cs = c.kind == Resolution::Resolved ? side_of(c.holder) : queue_side(*row.consumer);
      if (!seen.emplace(row.topic, ps.repo_id, ps.qname, cs.repo_id, cs.qname).second) continue;
      Outcome outcome;
      if (p.kind == Resolution::Resolved && c.kind == Resolution::Resolved)
        outcome = judge_message(holders_.at(p.holder).schema(), holders_.at(c.holder).schema());
      else if (p.kind == Resolution::Unresolved)
        outcome = std::string("producer_message_type_unresolved");
      else if (p.kind == Resolution::Ambiguous)
        outcome = std::string("producer_message_type_ambiguous");
      else if (c.kind == Resolution::Unresolved)
        outcome = std::string("consumer_message_type_unresolved");
      else
        outcome = std::string("consumer_message_type_ambiguous");
      add("topic", row.topic, std::move(ps), std::move(cs), std::move(outcome));
    }
  }

  void channel_rows() {
    std::map<std::string, std::vector<NodeId>> publishers, subscribers;
    for (const auto& [id, h] : holders_) {
      if (h.is_message || !h.provenance || h.meta("method")) continue;
      const std::string* channel = h.meta("channel");
      if (!channel) continue;
      std::string name = trim_slashes(*channel);
      if (name.empty()) continue;
      const std::string* action = h.meta("action");
      if (!action) continue;
      if (*action == "publish")
        publishers[name].push_back(id);
      else if (*action == "subscribe")
        subscribers[name].push_back(id);
    }
    for (const auto& [channel, pubs] : publishers) {
      auto subs = subscribers.find(channel);
      if (subs == subscribers.end()) continue;
      for (NodeId sub : subs->second)
        for (NodeId pub : pubs) {
          FieldSide ps = side_of(pub), cs = side_of(sub);
          if (ps.repo_id == cs.repo_id && ps.file == cs.file) continue;
          add("channel", channel, std::move(ps), std::move(cs), judge_channel(holders_.at(pub), holders_.at(sub)));
        }
    }
  }

  static Outcome judge_channel(const Holder& pub, const Holder& sub) {
    SchemaResult pr = pub.schema(), cr = sub.schema();
    const Schema* p = std::get_if<Schema>(&pr);
    const Schema* c = std::get_if<Schema>(&cr);
    if (!p || !c) return schema_error_note(pr, cr);
    if (p->format != "asyncapi" || c->format != "asyncapi") return std::string("format_mismatch");
    Diff d;
    for (const auto& [name, fields] : c->sections) {
      if (const FieldList* pf = p->section(name))
        json_section(d, name, {*pf, p->truncated}, {fields, c->truncated}, MESSAGE_RULES);
      else
        d.push(name, "", "unknown", std::nullopt, std::nullopt, "section_undeclared", false);
    }
    return d;
  }

  void route_rows() {
    std::vector<HttpOp> providers, consumers;
    for (const auto& [id, h] : holders_) {
      if (h.is_message || !h.provenance) continue;
      const std::string* method = h.meta("method");
      const std::string* path = h.meta("path");
      if (!method || !path) continue;
      HttpOp op{upper_ascii(*method), *path, {tarv_graph::resolvers::http::normalise_http_path(*path)}, id};
      const std::string* source = h.meta("source");
      if (source && *source == "pact") {
        consumers.push_back(std::move(op));
      } else if (source && *source == "openapi") {
        if (const std::string* raw = h.meta("raw_path")) {
          std::string k = tarv_graph::resolvers::http::normalise_http_path(*raw);
          if (std::find(op.keys.begin(), op.keys.end(), k) == op.keys.end()) op.keys.push_back(std::move(k));
        }
        providers.push_back(std::move(op));
      }
    }
    for (const HttpOp& c : consumers) {
      std::vector<std::pair<uint64_t, const HttpOp*>> candidates;
      for (const HttpOp& p : providers) {
        if (p.method != c.method) continue;
        std::optional<uint64_t> best;
        for (const std::string& k : p.keys)
          if (auto s = match_score(c.keys.front(), k); s && (!best || *s < *best)) best = s;
        if (best) candidates.emplace_back(*best, &p);
      }
      if (candidates.empty()) continue;
      uint64_t low = candidates.front().first;
      for (const auto& [s, p] : candidates) low = std::min(low, s);
      for (const auto& [s, p] : candidates) {
        if (s != low) continue;
        add("route", p->method + " " + p->path, side_of(p->id), side_of(c.id),
            judge_route(holders_.at(p->id), holders_.at(c.id)));
      }
    }
  }

  static Outcome judge_route(const Holder& provider, const Holder& consumer) {
    SchemaResult pr = provider.schema(), cr = consumer.schema();
    const Schema* p = std::get_if<Schema>(&pr);
    const Schema* c = std::get_if<Schema>(&cr);
    if (!p || !c) return schema_error_note(pr, cr);
    if (p->format != "openapi" || c->format != "pact") return std::string("format_mismatch");
    static const FieldList kNone;
    Diff d;
    if (const FieldList* req = p->section("request")) {
      const FieldList* creq = c->section("request");
      json_section(d, "request", {*req, p->truncated}, {creq ? *creq : kNone, c->truncated}, REQUEST_RULES);
    } else if (c->section("request")) {
      d.push("request", "", "unknown", std::nullopt, std::nullopt, "section_undeclared", false);
    }
    for (const auto& [name, fields] : c->sections) {
      if (name.size() < 8 || !name.starts_with("response")) continue;
      std::vector<std::string> tries{name};
      if (name.starts_with("response:") && name.size() == 12) {
        tries.push_back("response:" + name.substr(9, 1) + "XX");
        tries.push_back("response:" + name.substr(9, 1) + "xx");
      }
      tries.push_back("response:default");
      const FieldList* found = nullptr;
      for (const std::string& t : tries)
        if ((found = p->section(t))) break;
      if (found)
        json_section(d, name, {*found, p->truncated}, {fields, c->truncated}, RESPONSE_RULES);
      else
        d.push(name, "", "unknown", std::nullopt, std::nullopt, "section_undeclared", false);
    }
    return d;
  }

  const MergedGraph& graph_;
  Holders holders_;
  answers::Locator locator_;
  absl::flat_hash_map<NodeId, FieldSide> sides_;
  std::vector<FieldDiffRow> rows_;
};

}  // namespace

std::vector<FieldDiffRow> contract_fields(const MergedGraph& graph) {
  std::vector<FieldDiffRow> rows = Analysis(graph).run();
  if (!rows.empty()) {
    std::map<std::string, uint64_t> by;
    for (const FieldDiffRow& r : rows) {
      ++by[r.pairing];
      ++by[r.status];
    }
    tarv_core::diag::line(fmt::format(
        "[contract-fields] pairs={} schema_copy={} topic={} channel={} route={} identical={} compatible={} "
        "breaking={} unknown={}",
        rows.size(), by["schema_copy"], by["topic"], by["channel"], by["route"], by["identical"], by["compatible"],
        by["breaking"], by["unknown"]));
  }
  return rows;
}

void write_field_row(tarv_core::json::Writer& w, const FieldDiffRow& r) {
  w.begin_object().member("pairing", r.pairing).member("key", r.key).key("producer");
  write_side(w, r.producer);
  w.key("consumer");
  write_side(w, r.consumer);
  w.member("status", r.status).member("tier", r.tier).key("note");
  w.value_or_null(r.note);
  w.key("changes");
  write_changes(w, r.changes);
  w.end_object();
}

std::string field_rows_json(const std::vector<FieldDiffRow>& rows) {
  tarv_core::json::Writer w;
  w.begin_array();
  for (const FieldDiffRow& r : rows) write_field_row(w, r);
  w.end_array();
  return w.take();
}

}  // namespace tarv_engine::contract_fields
