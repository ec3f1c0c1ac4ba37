// gRPC servers: where a source file implements or registers one of the
// repository's known services. Code generators name a service's server base
// and registration call after the service ("UnimplementedGreeterServer",
// "GreeterImplBase", "add_GreeterServicer_to_server("), so a fixed prefix
// and suffix around a known name find them in any language. The server node
// is then anchored to the class that implements it and to the methods of
// that class that serve the service's rpcs.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/kit/code_guard.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/grpc/scan.h"

namespace tarv_code_extractors::grpc {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace uc = tarv_core::unicode;
using tarv_core::NodeId;

using KnownServices = std::map<std::string, std::set<std::string>, std::less<>>;

struct ServerPattern {
  std::string_view prefix;  // empty: none
  std::string_view suffix;
  bool registration = false;
  bool needs_context = false;
};

constexpr std::array<ServerPattern, 12> kPatterns{{
    {"Unimplemented", "Server", false, false},
    {"", "ImplBase", false, false},
    {"", "CoroutineImplBase", false, false},
    {"", "Servicer", false, false},
    {"", "Base", false, true},
    {"", "::Service", false, true},
    {"", "ServiceBase", false, true},
    {"Register", "Server(", true, true},
    {"add_", "Servicer_to_server(", true, false},
    {"", "Server::new(", true, true},
    {"", "Server::with_interceptor(", true, true},
    {"", "Grpc.bindService(", true, true},
}};

struct ServerHit {
  std::string service;
  std::optional<std::string> impl_type;
  size_t offset = 0;
  bool registration = false;
};


KnownServices known_services(std::span<const ProtoServiceRef> known) {
  KnownServices table;
  for (const auto& ref : known) {
    if (!is_ident_name(ref.service)) continue;
    auto& methods = table[ref.service];
    for (const auto& m : ref.methods) methods.insert(fold_rpc_name(m));
  }
  return table;
}

size_t ident_run_end(std::string_view text, size_t from) {
  while (from < text.size() && is_ident_byte(text[from])) ++from;
  return from;
}

size_t ident_run_start(std::string_view text, size_t end) {
  while (end > 0 && is_ident_byte(text[end - 1])) --end;
  return end;
}

void pattern_hits(std::string_view text, const ServerPattern& row, const KnownServices& table,
                  std::vector<ServerHit>& hits) {
  if (!row.prefix.empty()) {
    const size_t head_len = ident_run_end(row.suffix, 0);
    const std::string_view head = row.suffix.substr(0, head_len);
    const std::string_view tail = row.suffix.substr(head_len);
    for (size_t p = text.find(row.prefix); p != std::string_view::npos; p = text.find(row.prefix, p + row.prefix.size())) {
      if (p > 0 && is_ident_byte(text[p - 1])) continue;
      const size_t run_start = p + row.prefix.size();
      const size_t run_end = ident_run_end(text, run_start);
      const std::string_view run = text.substr(run_start, run_end - run_start);
      if (run.size() <= head.size() || !run.ends_with(head)) continue;
      if (!text.substr(run_end).starts_with(tail)) continue;
      const std::string_view name = run.substr(0, run.size() - head.size());
      if (table.contains(name)) hits.push_back({std::string(name), std::nullopt, p, row.registration});
    }
    return;
  }
  const bool word_end = is_ident_byte(row.suffix.back());
  for (size_t s = text.find(row.suffix); s != std::string_view::npos; s = text.find(row.suffix, s + row.suffix.size())) {
    const size_t after = s + row.suffix.size();
    if (word_end && after < text.size() && is_ident_byte(text[after])) continue;
    const size_t start = ident_run_start(text, s);
    const std::string_view name = text.substr(start, s - start);
    if (!name.empty() && table.contains(name)) hits.push_back({std::string(name), std::nullopt, start, row.registration});
  }
}

// "RouteGuide" -> "route_guide".
std::string snake_case(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (tarv_core::ascii::is_upper(name[i])) {
      if (i > 0) out.push_back('_');
      out.push_back(tarv_core::ascii::lower(name[i]));
    } else {
      out.push_back(name[i]);
    }
  }
  return out;
}

// `impl Greeter for MyGreeter` where the generated greeter_server module is
// in view.
void rust_impl_hits(std::string_view text, const KnownServices& table, std::vector<ServerHit>& hits) {
  // Whether the text names a service's generated server module, looked for
  // once per service however many of its impl lines the file holds.
  std::map<std::string_view, bool> module_named;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    const std::string_view raw = text.substr(start, nl - start);
    const size_t line_start = start;
    start = nl + 1;
    const std::string_view line = uc::trim_start(raw);
    if (line.size() <= 4 || !line.starts_with("impl") || (line[4] != '<' && line[4] != ' ')) continue;
    const size_t for_at = line.find(" for ", 4);
    if (for_at == std::string_view::npos) continue;
    const std::string_view trait = last_path_segment(uc::trim(line.substr(4, for_at - 4)));
    auto known = table.find(trait);
    if (known == table.end()) continue;
    auto [named, fresh] = module_named.try_emplace(known->first, false);
    if (fresh) named->second = text.find(snake_case(known->first) + "_server") != std::string_view::npos;
    if (!named->second) continue;
    std::string_view rest = line.substr(for_at + 5);
    while (!rest.empty()) {
      if (rest.front() == '&') {
        rest.remove_prefix(1);
        continue;
      }
      const auto d = uc::decode(rest, 0);
      if (!uc::is_white_space(d.cp)) break;
      rest.remove_prefix(std::max<size_t>(d.len, 1));
    }
    size_t n = 0;
    while (n < rest.size() && (is_ident_byte(rest[n]) || rest[n] == ':')) ++n;
    const std::string_view impl = last_path_segment(rest.substr(0, n));
    if (impl.empty()) continue;
    hits.push_back({known->first, std::string(impl), line_start + (raw.size() - line.size()), false});
  }
}

// Node.js: `server.addService(proto.helloworld.Greeter.service, ...)`.
// Only the last two "."-separated pieces of the first argument are read. The
// calls before one "," or ")" all end their first argument there, so that
// end and the two dots before it are looked for once per end, not once per
// call: a file of calls that never reach one is read once.
void add_service_hits(std::string_view text, const KnownServices& table, std::vector<ServerHit>& hits) {
  constexpr std::string_view kNeedle = "addService(";
  constexpr size_t npos = std::string_view::npos;
  std::optional<size_t> stop;  // the "," or ")" ending the current calls' argument, npos for none
  size_t last_dot = npos, prev_dot = npos;
  for (size_t p = text.find(kNeedle); p != npos; p = text.find(kNeedle, p + kNeedle.size())) {
    const size_t start = p + kNeedle.size();
    if (!stop || (*stop != npos && *stop < start)) {
      stop = text.find_first_of(",)", start);
      const size_t end = *stop == npos ? text.size() : *stop;
      last_dot = end == 0 ? npos : text.rfind('.', end - 1);
      prev_dot = last_dot == npos || last_dot == 0 ? npos : text.rfind('.', last_dot - 1);
    }
    const size_t end = *stop == npos ? text.size() : *stop;
    const bool dotted = last_dot != npos && last_dot >= start;
    const std::string_view last = uc::trim(dotted ? text.substr(last_dot + 1, end - last_dot - 1)
                                                  : text.substr(start, end - start));
    std::string_view candidate = last;
    if (last == "service" && dotted) {
      const size_t from = prev_dot != npos && prev_dot >= start ? prev_dot + 1 : start;
      candidate = uc::trim(text.substr(from, last_dot - from));
    } else if (last.size() >= 7 && last.ends_with("Service")) {
      const std::string_view bare = last.substr(0, last.size() - 7);
      candidate = table.contains(bare) ? bare : last;
    }
    if (table.contains(candidate)) hits.push_back({std::string(candidate), std::nullopt, p, true});
  }
}

std::vector<ServerHit> filtered(std::string_view text, std::string_view path, const LineIndex& lines,
                                std::vector<ServerHit> hits) {
  code_guard::LazyGuard guard(path, text);
  std::vector<ServerHit> kept;
  for (auto& h : hits) {
    if (!guard.check(h.offset, code_guard::Predicate::IsCode)) continue;
    if (lines.in_comment_line(h.offset) || follows_decl_keyword(text, h.offset)) continue;
    kept.push_back(std::move(h));
  }
  guard.report("grpc_server");
  std::stable_sort(kept.begin(), kept.end(), [](const ServerHit& a, const ServerHit& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    return a.service < b.service;
  });
  kept.erase(std::unique(kept.begin(), kept.end(),
                         [](const ServerHit& a, const ServerHit& b) {
                           return a.offset == b.offset && a.service == b.service;
                         }),
             kept.end());
  return kept;
}


// The file's declarations that the groups look up, read once per file: its
// classes and structs by name, and its functions and methods by folded name,
// each list in parse order. A file that serves many services would otherwise
// walk all its declarations once per service.
struct Declarations {
  struct Callable {
    size_t order = 0;  // place in the parse's node list
    std::optional<NodeId> parent;
    std::optional<uint32_t> start;  // start line of its first readable span
  };
  std::map<std::string_view, std::vector<NodeId>, std::less<>> holders;
  std::map<std::string, std::vector<Callable>, std::less<>> callables;
  // The callables with a parent, by (parent, folded name).
  std::map<std::pair<NodeId, std::string>, std::vector<Callable>> members;

  explicit Declarations(const FileRecord& record) {
    for (size_t i = 0; i < record.nodes.size(); ++i) {
      const auto& n = record.nodes[i];
      const auto* kind = lookup(record.nav.node_kinds, n.id);
      if (!kind) continue;
      const auto name = lookup(record.nav.node_names, n.id);
      if (*kind == nk::CLASS || *kind == nk::STRUCT) {
        if (name) holders[*name].push_back(n.id);
      } else if (*kind == nk::FUNCTION || *kind == nk::METHOD) {
        if (!name) continue;
        const auto* parent = lookup(record.nav.parents, n.id);
        const auto span = anchor::position_span(n.cells);
        const Callable c{i, parent ? std::optional<NodeId>(*parent) : std::nullopt,
                         span ? std::optional<uint32_t>(span->first) : std::nullopt};
        std::string fold = fold_rpc_name(*name);
        if (parent) members[{*parent, fold}].push_back(c);
        callables[std::move(fold)].push_back(c);
      }
    }
  }
};

// The implementing classes or structs a group's hits point at.
std::vector<NodeId> implementation_nodes(const LineIndex& lines, const std::vector<const ServerHit*>& group,
                                         const anchor::SpanIndex& spans, const Declarations& decls) {
  std::vector<NodeId> out;
  for (const ServerHit* h : group) {
    if (h->registration) continue;
    if (!h->impl_type) {
      if (auto owner = anchor::owner_of_line(spans, lines.line_of(h->offset))) out.push_back(*owner);
      continue;
    }
    if (auto it = decls.holders.find(*h->impl_type); it != decls.holders.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

// Start lines of the functions and methods that serve the service's rpcs.
// Without an implementing type of its own, a service may take any function
// of the file, but not a method of a type that implements another service.
std::vector<uint32_t> method_lines(const std::set<std::string>& methods, const std::vector<NodeId>& impls,
                                   const std::set<NodeId>& others, const Declarations& decls) {
  const std::set<NodeId> own(impls.begin(), impls.end());
  std::vector<std::pair<size_t, uint32_t>> found;  // (parse order, start line)
  for (const std::string& fold : methods) {
    if (!own.empty()) {
      for (const NodeId parent : own) {
        const auto it = decls.members.find({parent, fold});
        if (it == decls.members.end()) continue;
        for (const auto& c : it->second)
          if (c.start) found.emplace_back(c.order, *c.start);
      }
      continue;
    }
    const auto it = decls.callables.find(fold);
    if (it == decls.callables.end()) continue;
    for (const auto& c : it->second)
      if (c.start && !(c.parent && others.contains(*c.parent))) found.emplace_back(c.order, *c.start);
  }
  std::sort(found.begin(), found.end());
  std::vector<uint32_t> out;
  out.reserve(found.size());
  for (const auto& f : found) out.push_back(f.second);
  return out;
}

}  // namespace

GrpcNodes extract_grpc_server_nodes(std::string_view text, std::string_view path, NodeId module,
                                    tarv_core::RepoId repo, std::span<const ProtoServiceRef> known,
                                    const FileRecord& record) {
  GrpcNodes out;
  if (known.empty() || !may_hold_grpc_server(text) || is_generated_source(text)) return out;
  const KnownServices table = known_services(known);
  const bool context = file_has_grpc_context(text);

  std::vector<ServerHit> hits;
  for (const auto& row : kPatterns)
    if (!row.needs_context || context) pattern_hits(text, row, table, hits);
  if (context) {
    rust_impl_hits(text, table, hits);
    add_service_hits(text, table, hits);
  }
  if (hits.empty()) return out;
  const LineIndex lines(text);
  hits = filtered(text, path, lines, std::move(hits));
  if (hits.empty()) return out;

  const std::optional<tarv_core::Cell> evidence = client_evidence_cell(text);
  static constexpr std::array<tarv_core::NodeKindId, 2> kHolders{nk::CLASS, nk::STRUCT};
  const anchor::SpanIndex spans = anchor::build_span_index(record.nodes, record.nav.node_kinds, kHolders);

  // A registration call inside a function only hands the service to the
  // server: that function handles none of its rpcs.
  const anchor::SpanIndex callables = anchor::build_owner_index(record.nodes, record.nav.node_kinds);

  std::map<std::string_view, std::vector<const ServerHit*>> groups;
  for (const auto& h : hits) groups[h.service].push_back(&h);
  const Declarations decls(record);
  std::map<std::string_view, std::vector<NodeId>> impls_of;
  std::set<NodeId> all_impls;
  for (const auto& [service, group] : groups) {
    auto& impls = impls_of[service];
    impls = implementation_nodes(lines, group, spans, decls);
    all_impls.insert(impls.begin(), impls.end());
  }
  for (const auto& [service, group] : groups) {
    const std::vector<NodeId>& impls = impls_of[service];
    const std::vector<uint32_t> method_starts = method_lines(table.find(service)->second, impls, all_impls, decls);
    const std::string qname = "grpc_server:" + std::string(service);
    const NodeId id = NodeId::from_parts("code", repo, nk::GRPC_SERVER, qname);
    tarv_core::Node node{id, repo, tarv_core::Confidence::Medium, {}};
    if (evidence) node.cells.push_back(*evidence);
    const size_t first_anchor = out.anchors.size();
    std::optional<uint32_t> registered_in_function;
    for (const ServerHit* h : group) {
      const uint32_t line = lines.line_of(h->offset);
      if (!h->registration) {
        out.anchors.push_back({id, line});
      } else if (method_starts.empty()) {
        if (!anchor::owner_of_line(callables, line)) out.anchors.push_back({id, line});
        else if (!registered_in_function) registered_in_function = line;
      }
    }
    for (uint32_t line : method_starts) out.anchors.push_back({id, line});
    // Only registered from inside functions: the node still sits at its
    // first registration, with no owner.
    if (out.anchors.size() == first_anchor && registered_in_function)
      node.cells.push_back(anchor::position_cell(path, *registered_in_function));
    out.nodes.push_back(std::move(node));
    out.nav.record(id, service, qname, nk::GRPC_SERVER, module);
  }
  return out;
}

}  // namespace tarv_code_extractors::grpc
