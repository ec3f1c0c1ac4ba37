// The HTTP receiver gate: the call-site walk records every
// receiver.verb(url) call, so `this.cache.get(key)` is a candidate just like
// `this.http.get(url)`. Candidates whose URL could not be read and whose
// receiver field has a known type that is not an HTTP client are dropped.
#include <array>
#include <map>
#include <string>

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
  if (it == nav.field_types.end()) return std::nullopt;
  auto f = it->second.find(absl::string_view(field.data(), field.size()));
  if (f == it->second.end()) return std::nullopt;
  return f->second;
}

}  // namespace

void gate_non_http_receivers(Acc& acc) {
  absl::flat_hash_set<std::string> inject_names = inject_import_bindings(acc.imports);
  absl::flat_hash_map<IdName, std::string> inject_types;
  if (!inject_names.empty()) {
    for (const InjectFnCandidate& c : acc.inject_fn_candidates) {
      if (!inject_names.contains(c.callee) || !c.field_type) continue;
      inject_types[IdName{c.class_id, c.field_type->first}] = c.field_type->second;
    }
  }
  std::map<std::string, uint64_t> dropped_types;
  uint64_t dropped = 0;
  std::vector<EndpointCandidate> kept;
  kept.reserve(acc.endpoint_candidates.size());
  for (EndpointCandidate& c : acc.endpoint_candidates) {
    if (!c.class_id || !c.receiver_field || c.path != "<unresolved>") {
      kept.push_back(std::move(c));
      continue;
    }
    IdName key{*c.class_id, *c.receiver_field};
    std::optional<std::string_view> type;
    if (auto it = inject_types.find(key); it != inject_types.end()) {
      type = it->second;
    } else if (auto t = nav_field_type(acc.nav, *c.class_id, *c.receiver_field)) {
      type = t;
    } else if (auto m = acc.member_types.find(key); m != acc.member_types.end()) {
      type = m->second;
    }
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
