// The HTTP receiver gate: the call-site walk records every
// receiver.verb(url) call, so `this.cache.get(key)` is a candidate just like
// `this.http.get(url)`. Candidates whose URL could not be read and whose
// receiver field has a known type that is not an HTTP client are dropped.
#include <algorithm>
#include <array>
#include <map>
#include <string>

#include "core/src/ascii.h"
#include "core/src/diag.h"
#include "parsers/code/typescript/src/class_walk.h"
#include "parsers/code/typescript/src/resolve.h"

namespace tarv_parser_typescript {

using tarv_code_domain::ImportTarget;

bool is_http_client_type(std::string_view t) {
  static constexpr std::array<std::string_view, 10> kTypes = {
      "Ky", "Got", "Http", "Axios", "HttpClient", "KyInstance", "HttpService", "HttpHandler", "AxiosStatic",
      "AxiosInstance"};
  for (std::string_view k : kTypes)
    if (k == t) return true;
  return t.ends_with("HttpClient") || t.ends_with("HttpService");
}

absl::flat_hash_set<std::string> imported_names(const std::vector<tarv_code_domain::ImportStmt>& imports) {
  absl::flat_hash_set<std::string> out;
  for (const auto& imp : imports) {
    if (const auto* sym = std::get_if<ImportTarget::Symbol>(&imp.target.v)) {
      out.insert(sym->alias ? *sym->alias : sym->name);
    } else if (const auto* mod = std::get_if<ImportTarget::Module>(&imp.target.v)) {
      if (mod->alias) out.insert(*mod->alias);
    }
  }
  return out;
}

namespace {

std::optional<std::string_view> nav_field_type(const tarv_code_domain::CodeNav& nav, NodeId owner,
                                               std::string_view field) {
  auto it = nav.field_types.find(owner);
  return it == nav.field_types.end() ? std::nullopt : it->second.find_text(field);
}

// (class, field) -> the type an imported inject(...) gives the field.
absl::flat_hash_map<IdName, std::string> inject_field_types(const Acc& acc) {
  absl::flat_hash_set<std::string> inject_names = inject_import_bindings(acc.imports);
  absl::flat_hash_map<IdName, std::string> inject_types;
  if (inject_names.empty()) return inject_types;
  for (const InjectFnCandidate& c : acc.inject_fn_candidates) {
    if (!inject_names.contains(c.callee) || !c.field_type) continue;
    inject_types[IdName{c.class_id, c.field_type->first}] = c.field_type->second;
  }
  return inject_types;
}

// The type of a receiver field: injected, declared, or assigned.
std::optional<std::string_view> receiver_field_type(const Acc& acc,
                                                    const absl::flat_hash_map<IdName, std::string>& inject_types,
                                                    const IdName& key) {
  if (auto it = inject_types.find(key); it != inject_types.end()) return it->second;
  if (auto t = nav_field_type(acc.nav, key.first, key.second)) return t;
  if (auto m = acc.member_types.find(key); m != acc.member_types.end()) return m->second;
  return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A receiver named as HTTP clients are: `http`, `httpClient`, `api`,
// `axios`, `$fetch`, `client`, `ky`...
bool is_http_client_name(std::string_view name) {
  std::string lower = tarv_core::ascii::lower(name);
  for (std::string_view part : {"http", "api", "axios", "fetch"})
    if (lower.find(part) != std::string::npos) return true;
  for (std::string_view whole : {"client", "ky", "got", "superagent", "wretch", "needle"})
    if (lower == whole) return true;
  return false;
}

// A receiver named as a router or an app is (`app`, `server`, `fastify`,
// `routes`, `router`, `usersRouter`): its receiver.verb('/path', handler)
// calls register routes. Such a receiver is never an HTTP client.
bool is_router_name(std::string_view name) {
  std::string lower = tarv_core::ascii::lower(name);
  return lower == "app" || lower == "server" || lower == "fastify" || lower == "routes" || lower.ends_with("router");
}

// The local names the file binds to request-handler factories of the mock
// service worker (`import { http, rest } from 'msw'`): http.get('/users',
// resolver) declares how a mocked request is answered; it sends nothing.
absl::flat_hash_set<std::string> mock_handler_names(const std::vector<tarv_code_domain::ImportStmt>& imports) {
  absl::flat_hash_set<std::string> out;
  for (const auto& imp : imports) {
    const auto* sym = std::get_if<ImportTarget::Symbol>(&imp.target.v);
    if (sym && (sym->module == "msw" || sym->module.starts_with("msw/")))
      out.insert(sym->alias ? *sym->alias : sym->name);
  }
  return out;
}

}  // namespace

void drop_non_url_arguments(Acc& acc) {
  const absl::flat_hash_map<IdName, std::string> inject_types = inject_field_types(acc);
  auto is_url = [&](const EndpointCandidate& c) {
    if (c.path == "<unresolved>") return true;
    std::string_view text = c.raw ? std::string_view(*c.raw) : std::string_view(c.path);
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (std::any_of(text.begin(), text.end(), is_space)) return false;
    if (c.via == PathVia::Wrapper || (!c.receiver_local && !c.receiver_field)) return true;
    if (text.find_first_of("/:?$") != std::string_view::npos) return true;
    // A bare word ('window', 'trust-proxy') reads a setting or a key unless
    // the receiver is an HTTP client.
    if (c.receiver_local) return is_http_client_name(*c.receiver_local);
    if (is_http_client_name(*c.receiver_field)) return true;
    if (!c.class_id) return false;
    auto type = receiver_field_type(acc, inject_types, IdName{*c.class_id, *c.receiver_field});
    return type && is_http_client_type(*type);
  };
  // A call on a router or an app held in a field or imported registers a
  // route; taken for a request, it showed the server calling its own route.
  auto registers_route = [](const EndpointCandidate& c) {
    return (c.receiver_local && is_router_name(*c.receiver_local)) ||
           (c.receiver_field && is_router_name(*c.receiver_field));
  };
  const absl::flat_hash_set<std::string> mock_handlers = mock_handler_names(acc.imports);
  auto declares_mock = [&](const EndpointCandidate& c) {
    return c.receiver_local && mock_handlers.contains(*c.receiver_local);
  };
  std::erase_if(acc.endpoint_candidates,
                [&](const EndpointCandidate& c) { return registers_route(c) || declares_mock(c) || !is_url(c); });
}

void gate_non_http_receivers(Acc& acc) {
  const absl::flat_hash_map<IdName, std::string> inject_types = inject_field_types(acc);
  std::map<std::string, uint64_t> dropped_types;
  uint64_t dropped = 0;
  std::vector<EndpointCandidate> kept;
  kept.reserve(acc.endpoint_candidates.size());
  for (EndpointCandidate& c : acc.endpoint_candidates) {
    if (!c.class_id || !c.receiver_field || c.path != "<unresolved>") {
      kept.push_back(std::move(c));
      continue;
    }
    std::optional<std::string_view> type =
        receiver_field_type(acc, inject_types, IdName{*c.class_id, *c.receiver_field});
    if (!type || is_http_client_type(*type)) {
      kept.push_back(std::move(c));
      continue;
    }
    dropped += 1;
    dropped_types[std::string(*type)] += 1;
  }
  acc.endpoint_candidates = std::move(kept);
  if (dropped == 0) return;
  std::string types;
  for (const auto& [name, n] : dropped_types) {
    if (!types.empty()) types += ',';
    types += fmt::format("{}:{}", name, n);
  }
  tarv_core::diag::linef("[ts-endpoint-gate] dropped non-HTTP receivers={} (types={}) file={}", dropped, types,
                         acc.path);
}

void report_endpoint_args(const Acc& acc) {
  absl::flat_hash_set<std::string> names = imported_names(acc.imports);
  uint64_t wrapper = 0, local = 0, field = 0, method = 0, unresolved = 0;
  for (const EndpointCandidate& c : acc.endpoint_candidates) {
    if (c.receiver_local && !names.contains(*c.receiver_local)) continue;
    if (c.path == "<unresolved>") {
      unresolved += 1;
      continue;
    }
    switch (c.via) {
      case PathVia::Wrapper: wrapper += 1; break;
      case PathVia::LocalConst: local += 1; break;
      case PathVia::ClassMember: field += 1; break;
      case PathVia::MethodReturn: method += 1; break;
      case PathVia::Direct: break;
    }
  }
  if (wrapper + local + field + method == 0) return;
  tarv_core::diag::linef("[ts-endpoint-args] wrapper={} local={} field={} method={} unresolved={} file={}", wrapper,
                         local, field, method, unresolved, acc.path);
}

}  // namespace tarv_parser_typescript
