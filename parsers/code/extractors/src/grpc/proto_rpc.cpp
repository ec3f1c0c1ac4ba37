// Connect and Twirp procedures and calls of the repository's known services.
// Their code generators name constructors after the service (Go:
// NewGreetServiceHandler, NewGreetServiceClient; TypeScript: the Connect
// client factories take the service itself), so a constructor binds to a
// known service by name. A server constructor yields one procedure per rpc
// of the service, tied to the method that implements it; a client
// constructor is followed through the variable it is stored in to the rpcs
// called on it. Procedure and call qnames differ only in their prefix, which
// is how the resolver pairs them.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <variant>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/grpc/grpc.h"
#include "parsers/code/extractors/src/grpc/scan.h"
#include "parsers/code/extractors/src/kit/bracket_memo.h"

namespace tarv_code_extractors::grpc {

namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
using tarv_core::Confidence;
using tarv_core::NodeId;

constexpr bool is_blank(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

size_t skip_blanks(std::string_view text, size_t i) {
  while (i < text.size() && is_blank(text[i])) ++i;
  return i;
}

size_t ident_end(std::string_view text, size_t i) {
  while (i < text.size() && is_ident_byte(text[i])) ++i;
  return i;
}

size_t rpc_ident_start(std::string_view text, size_t end) {
  while (end > 0 && is_ident_byte(text[end - 1])) --end;
  return end;
}


struct RpcService {
  std::vector<std::string_view> methods;
  std::optional<std::string_view> package;
};
struct Ambiguous {};
using ServiceEntry = std::variant<RpcService, Ambiguous>;
using ServiceTable = std::map<std::string_view, ServiceEntry>;

struct ProtoRpcHit {
  std::string service;
  size_t start = 0;
  size_t paren = 0;
  bool twirp = false;
  bool server = false;
};

using Groups = std::map<std::string, std::vector<ProtoRpcHit>>;

void add_methods(RpcService& s, const ProtoServiceRef& ref) {
  for (const auto& m : ref.methods)
    if (is_ident_name(m) && std::find(s.methods.begin(), s.methods.end(), m) == s.methods.end())
      s.methods.push_back(m);
}

ServiceTable service_table(std::span<const ProtoServiceRef> services) {
  ServiceTable table;
  for (const auto& ref : services) {
    if (!is_ident_name(ref.service)) continue;
    const std::optional<std::string_view> package =
        ref.package ? std::optional<std::string_view>(*ref.package) : std::nullopt;
    auto [it, fresh] = table.try_emplace(ref.service, RpcService{{}, package});
    auto* entry = std::get_if<RpcService>(&it->second);
    if (!entry) continue;
    if (!fresh && entry->package != package) {
      it->second = Ambiguous{};
      continue;
    }
    add_methods(*entry, ref);
  }
  return table;
}

struct GoRow {
  std::string_view suffix;
  bool twirp;
  bool server;
};
constexpr std::array<GoRow, 5> kGoRows{{
    {"ProtobufClient", true, false},
    {"JSONClient", true, false},
    {"Handler", false, true},
    {"Client", false, false},
    {"Server", true, true},
}};

void go_constructor_hits(std::string_view text, const ServiceTable& table, bool connect, bool twirp,
                         std::vector<ProtoRpcHit>& hits) {
  for (size_t p = text.find(".New"); p != std::string_view::npos; p = text.find(".New", p + 4)) {
    const size_t qualifier = rpc_ident_start(text, p);
    if (qualifier == p) continue;
    const size_t x_end = ident_end(text, p + 4);
    if (x_end >= text.size() || text[x_end] != '(') continue;
    const std::string_view x = text.substr(p + 4, x_end - p - 4);
    for (const auto& row : kGoRows) {
      if (!(row.twirp ? twirp : connect)) continue;
      if (x.size() <= row.suffix.size() || !x.ends_with(row.suffix)) continue;
      const std::string_view base = x.substr(0, x.size() - row.suffix.size());
      if (!table.contains(base)) continue;
      hits.push_back({std::string(base), qualifier, x_end, row.twirp, row.server});
      break;
    }
  }
}

void ts_factory_hits(std::string_view text, const ServiceTable& table, std::vector<ProtoRpcHit>& hits) {
  for (std::string_view needle : {"createClient(", "createPromiseClient(", "createCallbackClient("}) {
    for (size_t q = text.find(needle); q != std::string_view::npos; q = text.find(needle, q + needle.size())) {
      if (q > 0 && is_ident_byte(text[q - 1])) continue;
      const size_t run_start = skip_blanks(text, q + needle.size());
      size_t run_end = run_start;
      while (run_end < text.size() && (is_ident_byte(text[run_end]) || text[run_end] == '.')) ++run_end;
      const std::string_view run = text.substr(run_start, run_end - run_start);
      const size_t dot = run.rfind('.');
      const std::string_view candidate = dot == std::string_view::npos ? run : run.substr(dot + 1);
      const size_t next = skip_blanks(text, run_end);
      if (next >= text.size() || (text[next] != ',' && text[next] != ')')) continue;
      if (candidate.empty() || !table.contains(candidate)) continue;
      hits.push_back({std::string(candidate), q, q + needle.size() - 1, false, false});
    }
  }
}


// The type of the value a server constructor receives as its first argument.
std::optional<std::string_view> implementation_type(std::string_view text, size_t paren) {
  const size_t arg = skip_blanks(text, paren + 1);
  if (auto t = struct_literal_type(text, arg)) return t;
  const size_t end = ident_end(text, arg);
  if (end == arg) return std::nullopt;
  const size_t after = skip_blanks(text, end);
  if (after >= text.size() || (text[after] != ',' && text[after] != ')')) return std::nullopt;
  const std::string_view name = text.substr(arg, end - arg);
  for (size_t o = text.find(name); o != std::string_view::npos; o = text.find(name, o + 1)) {
    const size_t e = o + name.size();
    if ((o > 0 && is_ident_byte(text[o - 1])) || (e < text.size() && is_ident_byte(text[e]))) continue;
    size_t op = skip_blanks(text, e);
    if (text.substr(op).starts_with(":=")) {
      op += 2;
    } else if (op < text.size() && text[op] == '=' && !(op + 1 < text.size() && text[op + 1] == '=')) {
      op += 1;
    } else {
      continue;
    }
    if (auto t = struct_literal_type(text, skip_blanks(text, op))) return t;
  }
  return std::nullopt;
}

std::vector<NodeId> implementation_nodes(std::string_view text, const std::vector<ProtoRpcHit>& group,
                                         const FileRecord& record) {
  std::set<std::string_view> types;
  for (const auto& h : group)
    if (auto t = implementation_type(text, h.paren)) types.insert(*t);
  std::vector<NodeId> out;
  if (types.empty()) return out;
  for (const auto& n : record.nodes) {
    const auto* kind = lookup(record.nav.node_kinds, n.id);
    const auto name = lookup(record.nav.node_names, n.id);
    if (kind && (*kind == nk::STRUCT || *kind == nk::CLASS) && name && types.contains(*name)) out.push_back(n.id);
  }
  return out;
}

std::string procedure_name(const RpcService& s, std::string_view service, std::string_view method) {
  std::string out;
  if (s.package) out.append(*s.package).push_back('.');
  out.append(service).push_back('.');
  out.append(method);
  return out;
}

std::string nav_name(std::string_view service, std::string_view method) {
  return std::string(service) + "." + std::string(method);
}

// The method node that implements `method`, among the methods of `impls`.
const tarv_core::Node* implementing_method(std::string_view method, const std::vector<NodeId>& impls,
                                           const FileRecord& record) {
  if (impls.empty()) return nullptr;
  const std::string fold = fold_rpc_name(method);
  for (const auto& n : record.nodes) {
    const auto* kind = lookup(record.nav.node_kinds, n.id);
    if (!kind || *kind != nk::METHOD) continue;
    const auto* owner = lookup(record.nav.parents, n.id);
    if (!owner || std::find(impls.begin(), impls.end(), *owner) == impls.end()) continue;
    const auto name = lookup(record.nav.node_names, n.id);
    if (name && fold_rpc_name(*name) == fold) return &n;
  }
  return nullptr;
}

struct Emit {
  std::string_view text;
  std::string_view path;
  NodeId module;
  tarv_core::RepoId repo;
  const FileRecord& record;
  const LineIndex& lines;
  ProtoRpcNodes& out;
};

void emit_procedures(const Emit& e, const ServiceTable& table, const Groups& servers) {
  for (const auto& [service, group] : servers) {
    const auto* s = std::get_if<RpcService>(&table.find(service)->second);
    if (!s || s->methods.empty() || group.empty()) continue;
    const std::vector<NodeId> impls = implementation_nodes(e.text, group, e.record);
    const uint32_t fallback = e.lines.line_of(group.front().start);
    for (std::string_view method : s->methods) {
      const std::string qname = "rpc:" + procedure_name(*s, service, method);
      const NodeId id = NodeId::from_parts("code", e.repo, nk::RPC_PROCEDURE, qname);
      tarv_core::Node node{id, e.repo, Confidence::Medium, {}};
      if (const tarv_core::Node* impl = implementing_method(method, impls, e.record)) {
        const tarv_core::Cell* pos = impl->cell(tarv_code_domain::cell_type::POSITION);
        node.cells.push_back(pos ? *pos : anchor::position_cell(e.path, fallback));
        e.out.edges.push_back(tarv_core::Edge{id, impl->id, ec::HANDLED_BY, Confidence::Medium, {}});
      } else {
        node.cells.push_back(anchor::position_cell(e.path, fallback));
        e.out.edges.push_back(tarv_core::Edge{e.module, id, ec::CONTAINS, Confidence::Medium, {}});
        ++e.out.unowned;
      }
      e.out.nodes.push_back(std::move(node));
      e.out.nav.record(id, nav_name(service, method), qname, nk::RPC_PROCEDURE, e.module);
      ++(group.front().twirp ? e.out.twirp_procedures : e.out.connect_procedures);
    }
  }
}

// The variable a client constructor is stored in: `c :=`, `c =`, `c:`,
// `const c: T =`; none after a comparison.
std::optional<std::string_view> bound_variable(std::string_view text, size_t start) {
  const size_t nl = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
  const size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
  std::string_view before = uc::trim_end(text.substr(begin, start - begin));
  if (before.ends_with(":=")) {
    before.remove_suffix(2);
  } else if (before.ends_with(':')) {
    before.remove_suffix(1);
  } else if (before.ends_with('=')) {
    before.remove_suffix(1);
    if (!before.empty() && std::string_view("<=!>").find(before.back()) != std::string_view::npos)
      return std::nullopt;
    before = before.substr(0, before.find(':'));
  } else {
    return std::nullopt;
  }
  before = uc::trim_end(before);
  const size_t run = rpc_ident_start(before, before.size());
  const std::string_view name = before.substr(run);
  if (name.empty() || tarv_core::ascii::is_digit(name.front())) return std::nullopt;
  return name;
}

// Quoted strings, as the ")" closing a constructor call is looked for: a
// backslash hides the next byte, and a string that never closes runs to the
// end of the text.
kit::Opaque quoted(std::string_view text, size_t i) {
  const char q = text[i];
  if (q != '"' && q != '\'' && q != '`') return {};
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\\') {
      ++j;
    } else if (text[j] == q) {
      return {true, j + 1};
    }
  }
  return {true, std::nullopt};
}

// Where each name is followed by "." (`c.` of `c.Greet(`), the name
// starting a word: built once per file on the first client stored in a
// variable, so a file with many clients reads its text once rather than once
// per client.
class MemberUses {
 public:
  explicit MemberUses(std::string_view text) : text_(text) {}

  // The offsets, in text order, where `name` and a "." follow a byte that is
  // not an identifier character.
  std::span<const size_t> of(std::string_view name) {
    if (!built_) build();
    const auto it = uses_.find(name);
    return it == uses_.end() ? std::span<const size_t>() : std::span<const size_t>(it->second);
  }

 private:
  void build() {
    built_ = true;
    for (size_t i = 0; i < text_.size();) {
      if (!is_ident_byte(text_[i])) {
        ++i;
        continue;
      }
      const size_t end = ident_end(text_, i);
      if (end < text_.size() && text_[end] == '.') uses_[text_.substr(i, end - i)].push_back(i);
      i = end;
    }
  }

  std::string_view text_;
  bool built_ = false;
  absl::flat_hash_map<std::string_view, std::vector<size_t>> uses_;
};

void emit_calls(const Emit& e, const ServiceTable& table, const Groups& clients) {
  static constexpr std::array<tarv_core::NodeKindId, 2> kScopes{nk::METHOD, nk::FUNCTION};
  const anchor::SpanIndex spans = anchor::build_span_index(e.record.nodes, e.record.nav.node_kinds, kScopes);
  const std::string_view text = e.text;
  MemberUses member_uses(text);
  kit::BracketMemo call_close(text, quoted, "(", ")");
  for (const auto& [service, group] : clients) {
    const auto* s = std::get_if<RpcService>(&table.find(service)->second);
    if (!s || group.empty()) continue;
    std::vector<std::string> folds;
    for (std::string_view m : s->methods) folds.push_back(fold_rpc_name(m));
    std::vector<std::vector<size_t>> sites(s->methods.size());
    auto offer = [&](size_t offset, std::string_view name) {
      const std::string fold = fold_rpc_name(name);
      auto it = std::find(folds.begin(), folds.end(), fold);
      if (it != folds.end() && !e.lines.in_comment_line(offset)) sites[it - folds.begin()].push_back(offset);
    };
    // Clients stored in one variable reach the same member calls.
    absl::flat_hash_set<std::string_view> variables;
    for (const auto& hit : group) {
      if (auto v = bound_variable(text, hit.start); v && variables.insert(*v).second) {
        for (const size_t o : member_uses.of(*v)) {
          const size_t m = o + v->size() + 1;
          const size_t m_end = ident_end(text, m);
          if (m_end > m && m_end < text.size() && text[m_end] == '(') offer(o, text.substr(m, m_end - m));
        }
      }
      if (auto c = call_close.of(hit.paren); c && *c + 1 < text.size() && text[*c + 1] == '.') {
        const size_t m = *c + 2;
        const size_t m_end = ident_end(text, m);
        if (m_end > m && m_end < text.size() && text[m_end] == '(') offer(*c + 1, text.substr(m, m_end - m));
      }
    }
    for (size_t i = 0; i < s->methods.size(); ++i) {
      auto& offsets = sites[i];
      if (offsets.empty()) continue;
      std::sort(offsets.begin(), offsets.end());
      offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
      const std::string qname = "rpc_call:" + procedure_name(*s, service, s->methods[i]);
      const NodeId id = NodeId::from_parts("code", e.repo, nk::RPC_CALL, qname);
      std::vector<NodeId> owners;
      for (size_t offset : offsets) {
        const NodeId owner = anchor::owner_of_line(spans, e.lines.line_of(offset)).value_or(e.module);
        if (std::find(owners.begin(), owners.end(), owner) != owners.end()) continue;
        owners.push_back(owner);
        e.out.edges.push_back(owner == e.module
                                  ? tarv_core::Edge{e.module, id, ec::CONTAINS, Confidence::Medium, {}}
                                  : tarv_core::Edge{owner, id, ec::USES, Confidence::Medium, {}});
      }
      tarv_core::Node node{id, e.repo, Confidence::Medium, {}};
      node.cells.push_back(anchor::position_cell(e.path, e.lines.line_of(offsets.front())));
      e.out.nodes.push_back(std::move(node));
      e.out.nav.record(id, nav_name(service, s->methods[i]), qname, nk::RPC_CALL, e.module);
      ++(group.front().twirp ? e.out.twirp_calls : e.out.connect_calls);
    }
  }
}

}  // namespace

std::string fold_rpc_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name)
    if (c != '_') out.push_back(tarv_core::ascii::lower(c));
  return out;
}

std::optional<std::string_view> struct_literal_type(std::string_view text, size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == '&') pos = skip_blanks(text, pos + 1);
  size_t end = pos;
  while (end < text.size() && (is_ident_byte(text[end]) || text[end] == '.')) ++end;
  const std::string_view run = text.substr(std::min(pos, end), end - std::min(pos, end));
  const size_t dot = run.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? run : run.substr(dot + 1);
  if (last.empty()) return std::nullopt;
  const size_t brace = skip_blanks(text, end);
  if (brace >= text.size() || text[brace] != '{') return std::nullopt;
  return last;
}

ProtoRpcNodes extract_proto_rpc_nodes(std::string_view text, std::string_view path, std::string_view language,
                                      NodeId module, tarv_core::RepoId repo,
                                      std::span<const ProtoServiceRef> services, const FileRecord& record,
                                      bool twirp) {
  ProtoRpcNodes out;
  if (services.empty() || is_generated_source(text)) return out;
  const bool go = language == "go";
  bool connect = false;
  if (go) {
    connect = text.find(kConnectGoImport) != std::string_view::npos ||
              text.find(kConnectGoLegacyImport) != std::string_view::npos;
    if (!connect && !twirp) return out;
  } else if (language == "typescript" || language == "vue" || language == "angular") {
    if (text.find("@connectrpc/connect") == std::string_view::npos &&
        text.find("@bufbuild/connect") == std::string_view::npos)
      return out;
    connect = true;
  } else {
    return out;
  }

  const ServiceTable table = service_table(services);
  std::vector<ProtoRpcHit> hits;
  if (go)
    go_constructor_hits(text, table, connect, twirp, hits);
  else
    ts_factory_hits(text, table, hits);
  const LineIndex lines(text);
  std::erase_if(hits, [&](const ProtoRpcHit& h) {
    return lines.in_comment_line(h.start) || follows_decl_keyword(text, h.start);
  });
  std::stable_sort(hits.begin(), hits.end(), [](const ProtoRpcHit& a, const ProtoRpcHit& b) { return a.start < b.start; });

  Groups servers, clients;
  for (auto& h : hits) {
    auto entry = table.find(h.service);
    if (entry == table.end() || std::holds_alternative<Ambiguous>(entry->second)) {
      ++out.ambiguous;
      continue;
    }
    (h.server ? servers : clients)[h.service].push_back(std::move(h));
  }
  const Emit e{text, path, module, repo, record, lines, out};
  emit_procedures(e, table, servers);
  emit_calls(e, table, clients);
  return out;
}

}  // namespace tarv_code_extractors::grpc
