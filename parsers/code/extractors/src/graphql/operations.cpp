// The operations a client file sends: one GRAPHQL_OPERATION node per
// distinct name, from call sites, `gql` templates and request objects, in
// that order of precedence.
#include <algorithm>
#include <array>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/node_kind.h"
#include "core/src/diag.h"
#include "core/src/unicode.h"
#include "parsers/code/extractors/src/graphql/client_hosts.h"
#include "parsers/code/extractors/src/graphql/graphql.h"
#include "parsers/code/extractors/src/graphql/operations.h"
#include "parsers/code/extractors/src/graphql/scan.h"
#include "parsers/code/extractors/src/kit/trpc_calls.h"

namespace tarv_code_extractors::graphql {

namespace uni = tarv_core::unicode;
namespace nk = tarv_code_domain::node_kind;

namespace {

using code_guard::Predicate;

// How far after a call needle its first argument is looked for.
constexpr size_t kArgumentWindow = 512;

enum class CallKind : uint8_t { Hook, Client, Request };

struct CallNeedle {
  std::string_view needle;
  CallKind kind;
};

constexpr std::array<CallNeedle, 8> kCallNeedles{{
    {"useQuery(", CallKind::Hook},
    {"useMutation(", CallKind::Hook},
    {"useSubscription(", CallKind::Hook},
    {"useLazyQuery(", CallKind::Hook},
    {"client.query(", CallKind::Client},
    {"client.mutate(", CallKind::Client},
    {"client.subscribe(", CallKind::Client},
    {"request(", CallKind::Request},
}};

// Where a call site's operation name is read from: the first of these that
// occurs in the file at all.
constexpr std::array<std::string_view, 5> kTemplateMarkers{"gql`", "gql(`", "gql(\"", "graphql(`", "graphql(\""};

enum class Shape : uint8_t { Options, Identifier, Other };

Shape argument_shape(std::string_view text, size_t after) {
  const size_t end = std::min(text.size(), after + kArgumentWindow);
  const std::string_view w = text.substr(0, end);
  size_t p = skip_ws(w, after);
  if (p >= end) return Shape::Other;
  const char c = w[p];
  if (c == '{') {
    const size_t k = skip_ws(w, p + 1);
    size_t e = k;
    while (e < end && is_word(w[e])) ++e;
    const std::string_view key = w.substr(k, e - k);
    const size_t sep = skip_ws(w, e);
    if ((key == "query" || key == "mutation" || key == "document" || key == "subscription") && sep < end &&
        (w[sep] == ',' || w[sep] == ':' || w[sep] == '}'))
      return Shape::Options;
    return Shape::Other;
  }
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '$' || c == '_') return Shape::Identifier;
  return Shape::Other;
}

bool accepts(CallKind kind, Shape shape, const GqlContext& ctx, bool bounded) {
  switch (kind) {
    case CallKind::Hook: return shape != Shape::Other && !(ctx.tanstack && !ctx.client);
    case CallKind::Client:
      return shape == Shape::Options || (shape == Shape::Identifier && (ctx.client || ctx.gql_tag));
    case CallKind::Request: return bounded && ctx.graphql_request;
  }
  return false;
}

struct Record {
  std::string name;
  uint32_t line = 0;
  tarv_core::Confidence confidence = tarv_core::Confidence::Medium;
};

// The operation name of the file's first template, by marker priority.
std::optional<std::string> template_name(std::string_view text) {
  for (std::string_view marker : kTemplateMarkers) {
    const size_t m = text.find(marker);
    if (m != std::string_view::npos) return extract_operation_from_body(text.substr(m + marker.size()));
  }
  return std::nullopt;
}

// The operation of a template starting at `pos`, when one of the markers
// stands there.
std::optional<std::string> template_at(std::string_view text, size_t pos) {
  for (std::string_view marker : kTemplateMarkers)
    if (text.substr(pos, marker.size()) == marker) return extract_operation_from_body(text.substr(pos + marker.size()));
  return std::nullopt;
}

// The identifier ending just before `end`, after white space.
std::optional<std::pair<size_t, size_t>> name_before(std::string_view text, size_t end) {
  while (end > 0 && is_ws(text[end - 1])) --end;
  size_t start = end;
  while (start > 0 && is_word(text[start - 1])) --start;
  if (start == end || (text[start] >= '0' && text[start] <= '9')) return std::nullopt;
  return std::pair{start, end};
}

// The name bound to the value that starts at `value` ("NAME = value" or
// "NAME: Type = value" on one line), read back from the value and confirmed
// forward by `binding_value`.
std::optional<std::pair<size_t, size_t>> bound_name(std::string_view text, size_t value) {
  size_t eq = value;
  while (eq > 0 && is_ws(text[eq - 1])) --eq;
  if (eq == 0 || text[--eq] != '=') return std::nullopt;
  auto confirmed = [&](std::optional<std::pair<size_t, size_t>> name) {
    return name && binding_value(text, text.size(), name->second) == value;
  };
  static constexpr std::string_view kTypeBytes = "\t $&,.<>?[]_|";
  for (size_t q = eq; q > 0; --q) {
    const char c = text[q - 1];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kTypeBytes.find(c) != std::string_view::npos) continue;
    if (c != ':') break;
    if (auto annotated = name_before(text, q - 1); confirmed(annotated)) return annotated;
    break;
  }
  if (auto plain = name_before(text, eq); confirmed(plain)) return plain;
  return std::nullopt;
}

// Names bound to a template in the file's code, each to its operation; the
// first binding of a name holds. Built once per file, on the first call
// site whose argument is a name.
using Bindings = absl::flat_hash_map<std::string_view, std::string>;

Bindings template_bindings(std::string_view text, std::string_view path) {
  // A guard of its own: a binding left out drops nothing from the file's count.
  code_guard::LazyGuard guard(path, text);
  Bindings out;
  std::vector<std::pair<size_t, std::string_view>> found;
  for (std::string_view marker : kTemplateMarkers)
    for (size_t m = text.find(marker); m != std::string_view::npos; m = text.find(marker, m + 1))
      if (auto name = bound_name(text, m)) found.emplace_back(m, text.substr(name->first, name->second - name->first));
  std::sort(found.begin(), found.end());
  for (const auto& [m, name] : found) {
    if (out.contains(name) || !guard.check(m, Predicate::IsCode)) continue;
    if (auto op = template_at(text, m)) out.emplace(name, std::move(*op));
  }
  return out;
}

// The operation a call site's first argument names: an inline template, or
// a name (also the value of an options object's first key) bound to a
// template of the file. None sends the site to the file's first template.
std::optional<std::string> argument_operation(std::string_view text, std::string_view path, size_t after,
                                              std::optional<Bindings>& bindings) {
  const size_t end = std::min(text.size(), after + kArgumentWindow);
  const std::string_view w = text.substr(0, end);
  size_t p = skip_ws(w, after);
  if (p < end && w[p] == '{') {
    size_t k = skip_ws(w, p + 1);
    while (k < end && is_word(w[k])) ++k;
    k = skip_ws(w, k);
    if (k >= end || w[k] != ':') return std::nullopt;
    p = skip_ws(w, k + 1);
  }
  size_t e = p;
  while (e < end && is_word(w[e])) ++e;
  if (e == p || (w[p] >= '0' && w[p] <= '9')) return std::nullopt;
  if (auto inline_op = template_at(text, p)) return inline_op;
  if (!bindings) bindings = template_bindings(text, path);
  const auto it = bindings->find(w.substr(p, e - p));
  if (it == bindings->end()) return std::nullopt;
  return it->second;
}

void call_sites(std::string_view text, std::string_view path, code_guard::LazyGuard& guard, std::vector<Record>& out) {
  std::optional<GqlContext> ctx;
  std::optional<std::optional<std::string>> named;  // computed on the first accepted site
  std::optional<Bindings> bindings;
  uint64_t kept = 0;
  std::array<uint64_t, 3> rejected{};
  size_t index = 0;
  for (size_t start = 0; start < text.size(); ++index) {
    size_t end = text.find('\n', start);
    const size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    const size_t line_start = start;
    start = next;
    const std::string_view trimmed = uni::trim(line);
    if (std::none_of(kCallNeedles.begin(), kCallNeedles.end(),
                     [&](const CallNeedle& n) { return trimmed.find(n.needle) != std::string_view::npos; }))
      continue;
    if (trpc::is_trpc_client_line(trimmed)) continue;
    if (!ctx) ctx = gql_context(text);
    for (const CallNeedle& n : kCallNeedles) {
      if (trimmed.find(n.needle) == std::string_view::npos) continue;
      bool accepted = false;
      for (size_t at = line.find(n.needle); at != std::string_view::npos; at = line.find(n.needle, at + 1)) {
        const size_t m = line_start + at;
        if (!guard.check(m, Predicate::IsCode)) continue;
        if (!accepts(n.kind, argument_shape(text, m + n.needle.size()), *ctx, word_bounded(text, m))) continue;
        std::optional<std::string> own = argument_operation(text, path, m + n.needle.size(), bindings);
        if (!own && !named) named = template_name(text);
        std::string name = own    ? std::move(*own)
                           : *named ? **named
                                    : std::string(n.needle.substr(0, n.needle.size() - 1));
        out.push_back({std::move(name), line_u32(index), tarv_core::Confidence::Medium});
        ++kept;
        accepted = true;
        break;
      }
      if (accepted) break;
      ++rejected[static_cast<size_t>(n.kind)];
    }
  }
  if (ctx && graphql_debug())
    tarv_core::diag::linef("[graphql-ops] kept={} rejected={} hook={} client={} request={} context={}", kept,
                           rejected[0] + rejected[1] + rejected[2], rejected[0], rejected[1], rejected[2],
                           ctx->label());
}

void templates(std::string_view text, code_guard::LazyGuard& guard, std::vector<Record>& out) {
  anchor::LineCounter lines(text);
  for (size_t m = text.find("gql`"); m != std::string_view::npos; m = text.find("gql`", m + 4)) {
    if (!guard.check(m, Predicate::IsCode)) continue;
    if (auto name = extract_operation_from_body(text.substr(m + 4)))
      out.push_back({std::move(*name), lines.line_of(m), tarv_core::Confidence::Strong});
  }
}

}  // namespace

GraphqlNodes extract_graphql_operation_nodes(std::string_view text, std::string_view path,
                                             tarv_core::NodeId module_id, tarv_core::RepoId repo) {
  code_guard::LazyGuard guard(path, text);
  std::vector<Record> records;
  call_sites(text, path, guard, records);
  templates(text, guard, records);
  RequestOperations requests = client_request_operations(text, guard);
  anchor::LineCounter lines(text);
  for (auto& [name, offset] : requests.named)
    records.push_back({std::move(name), lines.line_of(offset), tarv_core::Confidence::Medium});
  guard.report("graphql_op");
  if (requests.go_requests + requests.cs_requests != 0 && graphql_debug())
    tarv_core::diag::linef("[graphql-ops] client-request machinebox={} graphql-client={} named={} root_field={} unread={}",
                           requests.go_requests, requests.cs_requests, requests.by_operation,
                           requests.by_root_field, requests.unread);

  GraphqlNodes out;
  absl::flat_hash_set<std::string> emitted;
  for (Record& r : records) {
    if (!emitted.insert(r.name).second) continue;
    const std::string qname = "graphql_op:" + r.name;
    const tarv_core::NodeId id = tarv_core::NodeId::from_parts("code", repo, nk::GRAPHQL_OPERATION, qname);
    out.nodes.push_back(tarv_core::Node{id, repo, r.confidence, {}});
    out.nav.record(id, r.name, qname, nk::GRAPHQL_OPERATION, module_id);
    out.anchors.push_back({id, r.line});
  }
  return out;
}

}  // namespace tarv_code_extractors::graphql
