#include "parsers/code/extractors/src/queues/handlers.h"

#include <algorithm>

#include <absl/container/flat_hash_map.h>
#include <fmt/format.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/evidence.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/anchor.h"
#include "parsers/code/extractors/src/kit/queue_topic.h"

namespace tarv_code_extractors::queues {

namespace ascii = tarv_core::ascii;
namespace uni = tarv_core::unicode;
namespace qt = queue_topic;
namespace nk = tarv_code_domain::node_kind;
using tarv_core::NodeId;

namespace {

constexpr size_t kClose = 2047;

bool word_char(char c) { return ascii::is_alnum(c) || c == '_' || c == '$'; }
bool callee_char(char c) { return word_char(c) || c == '.'; }

// Whether `t` starts with the keyword `w` followed by the end or a byte that
// cannot continue a name.
bool starts_with_word(std::string_view t, std::string_view w) {
  return t.starts_with(w) && (t.size() == w.size() || !word_char(t[w.size()]));
}

// The body of the bracket opened at t[0], when it closes within the cap:
// (body, offset just past the closer).
std::optional<std::pair<std::string_view, size_t>> closed_body(std::string_view t) {
  if (t.empty()) return std::nullopt;
  std::string_view body = qt::region_body(t.substr(1));
  if (body.size() >= kClose || 1 + body.size() >= t.size()) return std::nullopt;
  const char closer = t[1 + body.size()];
  if (closer != ')' && closer != ']' && closer != '}') return std::nullopt;
  return std::pair{body, body.size() + 2};
}

constexpr std::string_view kReserved[] = {"nil",   "new",  "this",  "self",  "null",   "None",
                                          "true",  "True", "func",  "super", "false",  "False",
                                          "async", "await", "return", "lambda", "function", "undefined"};
bool reserved(std::string_view w) { return std::find(std::begin(kReserved), std::end(kReserved), w) != std::end(kReserved); }

bool valid_piece(std::string_view p) {
  if (p.empty() || !(ascii::is_alpha(p[0]) || p[0] == '_' || p[0] == '$')) return false;
  return std::all_of(p.begin(), p.end(), word_char);
}

std::optional<std::string_view> single_call(std::string_view t) {
  t = uni::trim(t);
  for (std::string_view w : {std::string_view("return"), std::string_view("await")})
    if (starts_with_word(t, w)) t = uni::trim_start(t.substr(w.size()));
  size_t j = 0;
  while (j < t.size() && callee_char(t[j])) ++j;
  if (j == 0 || j >= t.size() || t[j] != '(') return std::nullopt;
  auto args = closed_body(t.substr(j));
  if (!args) return std::nullopt;
  std::string_view rest = t.substr(j + args->second);
  if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c == ';' || ascii::is_space(c) || c == '\f'; }))
    return std::nullopt;
  return t.substr(0, j);
}

std::optional<std::string_view> block_call(std::string_view t) {
  t = uni::trim(t);
  if (!t.starts_with('{')) return std::nullopt;
  auto body = closed_body(t);
  if (!body || !uni::is_blank(t.substr(body->second))) return std::nullopt;
  return single_call(body->first);
}

// The callee of an inline function, or nothing.
std::optional<std::string_view> inline_callee(std::string_view t) {
  if (starts_with_word(t, "lambda")) {
    size_t colon = t.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return single_call(t.substr(colon + 1));
  }
  if (starts_with_word(t, "async")) t = uni::trim_start(t.substr(5));
  if (t.size() > 8 && t.starts_with("function") && !word_char(t[8])) {
    t = uni::trim_start(t.substr(8));
    while (t.starts_with('*')) t = uni::trim_start(t.substr(1));
    size_t j = 0;
    while (j < t.size() && word_char(t[j])) ++j;
    t = uni::trim_start(t.substr(j));
    if (!t.starts_with('(')) return std::nullopt;
    auto params = closed_body(t);
    if (!params) return std::nullopt;
    return block_call(t.substr(params->second));
  }
  if (t.size() > 4 && t.starts_with("func") && !word_char(t[4])) {
    t = uni::trim_start(t.substr(4));
    if (!t.starts_with('(')) return std::nullopt;
    auto params = closed_body(t);
    if (!params) return std::nullopt;
    return block_call(t.substr(params->second));
  }
  size_t j = 0;
  if (t.starts_with('(')) {
    auto params = closed_body(t);
    if (!params) return std::nullopt;
    j = params->second;
  } else {
    while (j < t.size() && word_char(t[j])) ++j;
    if (j == 0) return std::nullopt;
  }
  std::string_view rest = uni::trim_start(t.substr(j));
  if (!rest.starts_with("=>")) return std::nullopt;
  rest = uni::trim_start(rest.substr(2));
  return rest.starts_with('{') ? block_call(rest) : single_call(rest);
}

std::optional<std::string_view> member_value(std::string_view arg, std::string_view key) {
  std::string_view t = uni::trim(arg);
  char quote = 0;
  if (!t.empty() && qt::is_quote(t[0])) {
    quote = t[0];
    t.remove_prefix(1);
  }
  if (t.size() < key.size() || !ascii::iequals(t.substr(0, key.size()), key)) return std::nullopt;
  t.remove_prefix(key.size());
  if (quote) {
    if (t.empty() || t[0] != quote) return std::nullopt;
    t.remove_prefix(1);
  } else if (!t.empty() && word_char(t[0])) {
    return std::nullopt;
  }
  t = uni::trim_start(t);
  if (t.empty()) return std::nullopt;
  if (t[0] == ':' && !(t.size() > 1 && t[1] == ':')) return uni::trim(t.substr(1));
  if (t[0] == '=' && !(t.size() > 1 && (t[1] == '=' || t[1] == '>'))) return uni::trim(t.substr(1));
  return std::nullopt;
}

std::optional<std::string_view> keyed_value(std::string_view region, std::span<const std::string_view> keys) {
  const auto args = call_args(region);
  for (std::string_view key : keys) {
    for (std::string_view arg : args) {
      if (auto v = member_value(arg, key)) return v;
      std::string_view t = uni::trim(arg);
      if (!t.starts_with('{')) continue;
      auto body = closed_body(t);
      if (!body) continue;
      for (std::string_view inner : call_args(body->first))
        if (auto v = member_value(inner, key)) return v;
    }
  }
  return std::nullopt;
}

void add_handler(std::vector<FoundHandler>& out, uint32_t line, std::string_view arg) {
  if (auto h = handler_expr(arg)) out.push_back({line, std::move(h->first), h->second});
}

constexpr std::string_view kRunKeys[] = {"eachMessage", "eachBatch"};
constexpr std::string_view kCallbackKey[] = {"callback"};
constexpr std::string_view kOnMessageKey[] = {"on_message_callback"};

struct SlotRow {
  std::string_view needle;
  HandlerSlot slot;
};

constexpr SlotRow kSlots[] = {
    {"consumer.subscribe", {HandlerSlot::Kind::RunCall, 0, kRunKeys}},
    {"channel.consume", {HandlerSlot::Kind::Positional, 1, {}}},
    {"new Worker(", {HandlerSlot::Kind::Positional, 1, {}}},
    {"nc.subscribe", {HandlerSlot::Kind::KeyOrIndex, 1, kCallbackKey}},
    {"nc.Subscribe", {HandlerSlot::Kind::Positional, 1, {}}},
    {"nc.QueueSubscribe", {HandlerSlot::Kind::Positional, 2, {}}},
    {"basic_consume(", {HandlerSlot::Kind::KeyOrIndex, 1, kOnMessageKey}},
    {".HandleFunc(", {HandlerSlot::Kind::Positional, 1, {}}},
    {".Handle(", {HandlerSlot::Kind::Positional, 1, {}}},
};

// The names by which the file's imports are known locally.
absl::flat_hash_set<std::string> import_binds(const std::vector<tarv_code_domain::ImportStmt>& imports) {
  absl::flat_hash_set<std::string> out;
  for (const auto& imp : imports) {
    if (const auto* sym = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&imp.target.v)) {
      out.insert(sym->alias ? *sym->alias : sym->name);
      continue;
    }
    const auto& mod = std::get<tarv_code_domain::ImportTarget::Module>(imp.target.v);
    if (mod.alias) {
      out.insert(*mod.alias);
      continue;
    }
    std::string_view path = mod.path;
    size_t s = 0;
    while (s < path.size()) {
      size_t e = path.find_first_of("/:.\\\"'", s);
      if (e == std::string_view::npos) e = path.size();
      if (e > s) {
        out.insert(std::string(path.substr(s, e - s)));
        break;
      }
      s = e + 1;
    }
    size_t cut = path.find_last_of("/:\\");
    std::string_view last = cut == std::string_view::npos ? path : path.substr(cut + 1);
    std::string_view stem = last.substr(0, last.find('.'));
    if (!stem.empty()) out.insert(std::string(stem));
  }
  return out;
}

std::optional<NodeId> own_method(const tarv_code_domain::FileParse& record, const anchor::SpanIndex& index,
                                 std::string_view name, uint32_t line) {
  auto symbol = anchor::owner_of_line(index, line);
  if (!symbol) return std::nullopt;
  const auto& nav = record.nav;
  NodeId at = *symbol;
  std::optional<NodeId> owner;
  for (int step = 0; step < 8; ++step) {
    auto p = nav.parents.find(at);
    if (p == nav.parents.end()) break;
    at = p->second;
    auto k = nav.node_kinds.find(at);
    if (k != nav.node_kinds.end() && (k->second == nk::CLASS || k->second == nk::STRUCT)) {
      owner = at;
      break;
    }
  }
  if (!owner) return std::nullopt;
  auto kids = nav.children.find(*owner);
  if (kids == nav.children.end()) return std::nullopt;
  for (NodeId kid : kids->second) {
    auto k = nav.node_kinds.find(kid);
    auto n = nav.node_names.find(kid);
    if (k != nav.node_kinds.end() && k->second == nk::METHOD && n != nav.node_names.end() && n.text() == name)
      return kid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<HandlerSlot> slot_for(std::string_view needle) {
  for (const SlotRow& r : kSlots)
    if (r.needle == needle) return r.slot;
  return std::nullopt;
}

std::vector<std::string_view> call_args(std::string_view region) {
  auto pieces = qt::split_args(region);
  std::vector<std::string_view> out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    size_t eq = piece.find('=');
    std::string_view value = uni::trim_start(eq == std::string_view::npos ? piece : piece.substr(eq + 1));
    const bool lambda = value.starts_with("lambda") && (value.size() == 6 || !word_char(value[6]));
    if (!lambda || value.find(':') != std::string_view::npos) {
      out.push_back(piece);
      continue;
    }
    size_t j = i + 1;
    while (j < pieces.size() && pieces[j].find(':') == std::string_view::npos) ++j;
    if (j >= pieces.size()) j = pieces.size() - 1;
    const char* begin = piece.data();
    const char* end = pieces[j].data() + pieces[j].size();
    out.emplace_back(begin, static_cast<size_t>(end - begin));
    i = j;
  }
  return out;
}

std::optional<HandlerExpr> reference(std::string_view text) {
  std::string_view t = uni::trim(text);
  if (size_t bind = t.rfind(".bind("); bind != std::string_view::npos) {
    auto args = closed_body(t.substr(bind + 5));
    if (args && bind + 5 + args->second == t.size()) t = uni::trim_end(t.substr(0, bind));
  }
  std::vector<std::string_view> pieces;
  size_t s = 0;
  while (true) {
    size_t dot = t.find('.', s);
    pieces.push_back(t.substr(s, dot == std::string_view::npos ? std::string_view::npos : dot - s));
    if (dot == std::string_view::npos) break;
    s = dot + 1;
  }
  if (pieces.size() >= 3 || !std::all_of(pieces.begin(), pieces.end(), valid_piece)) return std::nullopt;
  if (pieces.size() == 1) {
    if (reserved(pieces[0])) return std::nullopt;
    return HandlerExpr{HandlerExpr::Kind::Plain, {}, std::string(pieces[0])};
  }
  if (reserved(pieces[1])) return std::nullopt;
  if (pieces[0] == "this" || pieces[0] == "self")
    return HandlerExpr{HandlerExpr::Kind::SelfMember, {}, std::string(pieces[1])};
  if (reserved(pieces[0])) return std::nullopt;
  return HandlerExpr{HandlerExpr::Kind::Member, std::string(pieces[0]), std::string(pieces[1])};
}

std::optional<std::pair<HandlerExpr, bool>> handler_expr(std::string_view arg) {
  if (auto r = reference(arg)) return std::pair{std::move(*r), false};
  auto callee = inline_callee(uni::trim(arg));
  if (!callee) return std::nullopt;
  if (auto r = reference(*callee)) return std::pair{std::move(*r), true};
  return std::nullopt;
}

std::vector<FoundHandler> handlers_at(std::string_view text, size_t offset, std::string_view needle,
                                      const HandlerSlot& slot) {
  std::vector<FoundHandler> out;
  const uint32_t line = anchor::line_of(text, offset);
  switch (slot.kind) {
    case HandlerSlot::Kind::Positional: {
      auto region = qt::opened_region(text, offset + needle.size(), needle);
      if (!region) break;
      auto args = call_args(region->of(text));
      if (slot.index < args.size()) add_handler(out, line, args[slot.index]);
      break;
    }
    case HandlerSlot::Kind::KeyOrIndex: {
      auto region = qt::opened_region(text, offset + needle.size(), needle);
      if (!region) break;
      if (auto v = keyed_value(region->of(text), slot.keys)) {
        add_handler(out, line, *v);
        break;
      }
      auto args = call_args(region->of(text));
      if (slot.index < args.size()) add_handler(out, line, args[slot.index]);
      break;
    }
    case HandlerSlot::Kind::RunCall: {
      size_t dot = needle.rfind('.');
      if (dot == std::string_view::npos) break;
      const size_t dot_at = offset + dot;
      size_t s = dot_at;
      while (s > 0 && callee_char(text[s - 1])) --s;
      std::string_view receiver = text.substr(s, dot_at - s);
      if (receiver.empty()) break;
      const std::string call = std::string(receiver) + ".run(";
      size_t examined = 0;
      for (size_t at = text.find(call); at != std::string_view::npos && examined < 32; at = text.find(call, at + 1)) {
        ++examined;
        if (at > 0 && callee_char(text[at - 1])) continue;
        auto region = qt::opened_region(text, at + call.size(), "run(");
        if (!region) continue;
        const uint32_t run_line = anchor::line_of(text, at);
        for (std::string_view key : slot.keys)
          if (auto v = keyed_value(region->of(text), std::span<const std::string_view>(&key, 1)))
            add_handler(out, run_line, *v);
      }
      break;
    }
  }
  return out;
}

void push_row_callbacks(CallbackList& list, NodeId consumer, std::vector<FoundHandler> found, size_t row) {
  for (auto& f : found) {
    if (!list.seen.insert({consumer, f.handler}).second) continue;
    list.callbacks.push_back({std::move(f.handler), consumer, f.line, f.inline_fn});
  }
  list.rows.resize(list.callbacks.size(), row);
}

std::optional<std::string> CallbackStats::marker(std::string_view path) const {
  if (consumers == 0) return std::nullopt;
  return fmt::format("[queue-callbacks] consumers={} bound={} (direct={} refs={} inline={}) unbound={} path={}",
                     consumers, direct + refs, direct, refs, inline_fn, unbound, path);
}

CallbackStats bind_consumer_callbacks(tarv_code_domain::FileParse& record, NodeId module,
                                      std::span<const ConsumerCallback> callbacks) {
  namespace ev = tarv_code_domain::evidence;
  namespace ec = tarv_code_domain::edge_category;
  CallbackStats stats;
  if (callbacks.empty()) return stats;
  const anchor::SpanIndex index = anchor::build_owner_index(record.nodes, record.nav.node_kinds);
  std::optional<std::string> file;
  for (const auto& n : record.nodes)
    if (n.id == module) {
      if (auto loc = ev::locate(n.cells)) file = loc->file;
      break;
    }
  std::optional<absl::flat_hash_set<std::string>> binds;
  absl::flat_hash_set<std::string> existing_refs;
  for (const auto& r : record.unresolved)
    if (r.category == ec::HANDLED_BY)
      existing_refs.insert(fmt::format("{}|{}", r.from.value, tarv_code_domain::debug_text(r.qualifier)));
  absl::flat_hash_set<std::pair<NodeId, NodeId>> edged;
  absl::flat_hash_set<NodeId> consumers;

  for (const ConsumerCallback& cb : callbacks) {
    consumers.insert(cb.consumer);
    std::optional<std::pair<NodeId, std::string_view>> direct;
    bool as_ref = false;
    const HandlerExpr& h = cb.handler;
    switch (h.kind) {
      case HandlerExpr::Kind::SelfMember:
        if (auto m = own_method(record, index, h.name, cb.line)) direct = {{*m, "self"}};
        break;
      case HandlerExpr::Kind::Member: {
        if (!binds) binds = import_binds(record.imports);
        if (binds->contains(h.receiver)) {
          as_ref = true;
        } else if (auto m = own_method(record, index, h.name, cb.line)) {
          direct = {{*m, "method_value"}};
        } else {
          as_ref = true;
        }
        break;
      }
      case HandlerExpr::Kind::Plain: as_ref = true; break;
    }
    if (direct) {
      if (edged.insert({cb.consumer, direct->first}).second) {
        ev::Evidence e("extractor:queue_callbacks");
        e.with_rule(direct->second);
        e.file = file;
        e.line = cb.line;
        e.basis = ev::Basis::site;
        record.edges.push_back(tarv_core::Edge{cb.consumer, direct->first, ec::HANDLED_BY,
                                               tarv_core::Confidence::Medium, {}}
                                   .with_cell(e.to_cell()));
      }
      ++stats.direct;
    } else if (as_ref) {
      tarv_code_domain::CallQualifier q =
          h.kind == HandlerExpr::Kind::Member
              ? tarv_code_domain::CallQualifier(tarv_code_domain::CallQualifier::Attribute{h.receiver, h.name})
              : tarv_code_domain::CallQualifier(tarv_code_domain::CallQualifier::Bare{h.name});
      if (existing_refs.insert(fmt::format("{}|{}", cb.consumer.value, tarv_code_domain::debug_text(q))).second)
        record.unresolved.push_back({cb.consumer, module, std::move(q), ec::HANDLED_BY, cb.line});
      ++stats.refs;
    } else {
      ++stats.unbound;
      continue;
    }
    if (cb.inline_fn) ++stats.inline_fn;
  }
  stats.consumers = consumers.size();
  return stats;
}

}  // namespace tarv_code_extractors::queues
