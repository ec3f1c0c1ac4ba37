#include "parsers/code/typescript/src/client_calls.h"

#include <array>
#include <utility>
#include <variant>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "parsers/code/typescript/src/local_const.h"
#include "parsers/code/typescript/src/readers.h"
#include "parsers/code/typescript/src/resolve.h"
#include "parsers/code/typescript/src/shared_helpers.h"
#include "parsers/code/typescript/src/url_classify.h"

namespace tarv_parser_typescript {

namespace {

constexpr std::array<std::string_view, 7> kVerbs = {"get", "put", "post", "head", "patch", "delete", "options"};

std::string upper_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

Confidence lowered(Confidence c) { return c == Confidence::Strong ? Confidence::Medium : Confidence::Weak; }

bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// For each callee, the names the text assigns a call of it to: `http =
// inject(` and `http: HttpClient = inject(`, in one pass over the text.
absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> names_assigned_calls(std::string_view src) {
  absl::flat_hash_map<std::string, absl::flat_hash_set<std::string>> out;
  auto ident_before = [&](size_t end) {
    while (end > 0 && is_blank(src[end - 1])) --end;
    size_t begin = end;
    while (begin > 0 && is_ident_char(src[begin - 1])) --begin;
    return std::pair<size_t, size_t>{begin, end};
  };
  for (size_t i = src.find('='); i != std::string_view::npos; i = src.find('=', i + 1)) {
    if (i + 1 < src.size() && (src[i + 1] == '=' || src[i + 1] == '>')) continue;
    if (i > 0 && std::string_view("=!<>+-*/%&|^?").find(src[i - 1]) != std::string_view::npos) continue;
    size_t j = i + 1;
    while (j < src.size() && is_blank(src[j])) ++j;
    size_t k = j;
    while (k < src.size() && is_ident_char(src[k])) ++k;
    size_t open = k;
    while (open < src.size() && is_blank(src[open])) ++open;
    if (k == j || open >= src.size() || src[open] != '(') continue;
    std::pair<size_t, size_t> span = ident_before(i);
    if (span.first == span.second) continue;
    // A type annotation stands between the name and the '='.
    size_t colon = span.first;
    while (colon > 0 && is_blank(src[colon - 1])) --colon;
    if (colon > 0 && src[colon - 1] == ':') span = ident_before(colon - 1);
    if (span.first != span.second)
      out[std::string(src.substr(j, k - j))].insert(std::string(src.substr(span.first, span.second - span.first)));
  }
  return out;
}

// Whether the local `name`, used in the code of `from`, is a constant
// initialised by the file's imported inject of an HTTP client type: const
// http = inject(HttpClient). The text is read once for the names such a
// call is assigned to, and each local is looked up once per calling node.
bool is_injected_client(Node name, std::string_view source, NodeId from, Acc& acc) {
  std::vector<std::string> added;
  for (; acc.inject_imports_seen < acc.imports.size(); ++acc.inject_imports_seen) {
    const auto* sym = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&acc.imports[acc.inject_imports_seen].target.v);
    if (!sym || sym->name != "inject") continue;
    std::string local = sym->alias ? *sym->alias : sym->name;
    if (acc.inject_locals.insert(local).second) added.push_back(std::move(local));
  }
  if (acc.inject_locals.empty()) return false;
  if (!acc.assigned_calls_read) {
    acc.assigned_calls = names_assigned_calls(source);
    acc.assigned_calls_read = true;
    added.assign(acc.inject_locals.begin(), acc.inject_locals.end());
  }
  for (const std::string& local : added)
    if (auto calls = acc.assigned_calls.find(local); calls != acc.assigned_calls.end())
      acc.inject_assigned.insert(calls->second.begin(), calls->second.end());
  std::string text(text_of(name, source));
  if (!acc.inject_assigned.contains(text)) return false;
  auto [at, fresh] = acc.injected_clients.try_emplace(std::pair<NodeId, std::string>{from, std::move(text)}, false);
  if (!fresh) return at->second;
  std::optional<Node> value = local_const_value(name, source, &acc.url_lookups.scopes);
  if (!value || value->kind() != "call_expression") return false;
  Node f = value->field("function"), args = value->field("arguments");
  if (f.is_null() || f.kind() != "identifier" || args.is_null() || args.kind() != "arguments") return false;
  Node type = tarv_ts::first_named_non_comment(args);
  if (type.is_null() || type.kind() != "identifier" || !is_http_client_type(text_of(type, source))) return false;
  at->second = acc.inject_locals.contains(std::string(text_of(f, source)));
  return at->second;
}

}  // namespace

std::optional<std::string> fetch_method_from_opts(std::optional<Node> second, std::string_view source) {
  if (!second || second->kind() != "object") return std::nullopt;
  for (Node pair : named_children(*second)) {
    if (pair.kind() != "pair") continue;
    Node key = pair.field("key");
    if (key.is_null()) continue;
    std::string_view k;
    if (key.kind() == "property_identifier") {
      k = text_of(key, source);
    } else if (key.kind() == "string") {
      k = text_of(key, source);
      k = k.size() >= 2 ? k.substr(1, k.size() - 2) : std::string_view();
    } else {
      continue;
    }
    if (k != "method") continue;
    Node value = pair.field("value");
    if (value.is_null() || value.kind() != "string") return std::nullopt;
    return upper_ascii(strip_string_quotes(text_of(value, source)));
  }
  return std::nullopt;
}

void push_endpoint(Node call, NodeId from, std::optional<NodeId> class_id, std::string verb, PathArg path,
                   ClientReceiver receiver, Acc& acc) {
  namespace endpoint = tarv_code_domain::endpoint;
  EndpointCandidate c;
  c.line = static_cast<uint64_t>(call.start().row) + 1;
  c.col = static_cast<uint64_t>(call.start().column) + 1;
  endpoint::ClientPath normalised = endpoint::normalise_client_path(path.text);
  std::string canonical = endpoint::canonical_http_path(normalised.path);
  // Every URL text the candidate carries on is masked: user information in a
  // URL ("user:password@", "token@") is never recorded.
  if (normalised.changed || canonical != normalised.path) c.raw = endpoint::mask_url_credentials(path.text);
  c.path = endpoint::mask_url_credentials(canonical);
  c.file = acc.path;
  if (path.template_text) c.template_text = endpoint::mask_url_credentials(*path.template_text);
  c.wrapper = std::move(path.wrapper);
  c.wrapper_field = std::move(path.wrapper_field);
  c.confidence = path.confidence;
  c.via = path.via;
  if (receiver.kind == ClientReceiver::Kind::Local) c.receiver_local = std::move(receiver.name);
  if (receiver.kind == ClientReceiver::Kind::Field) c.receiver_field = std::move(receiver.name);
  c.class_id = class_id;
  c.from = from;
  c.method = std::move(verb);
  acc.endpoint_candidates.push_back(std::move(c));
}

void try_detect_endpoint(Node call, std::string_view source, NodeId from, std::optional<NodeId> class_id, Acc& acc) {
  Node f = call_function(call);
  if (f.is_null()) return;
  if (f.kind() == "identifier" && text_of(f, source) == "fetch") {
    Node args = call.field("arguments");
    if (args.is_null()) return;
    tarv_ts::Kids list = named_children(args);
    if (list.empty()) return;
    PathArg path = classify_at(list[0], source, true, &acc.url_lookups);
    std::optional<Node> second;
    if (list.size() > 1) second = list[1];
    std::optional<std::string> verb = fetch_method_from_opts(second, source);
    if (!verb) {
      verb = "GET";
      if (second) path.confidence = lowered(path.confidence);
    }
    push_endpoint(call, from, class_id, std::move(*verb), std::move(path), ClientReceiver{}, acc);
    return;
  }
  if (f.kind() != "member_expression") return;
  Node prop = f.field("property");
  if (prop.is_null()) return;
  std::string_view method = text_of(prop, source);
  bool is_verb = false;
  for (std::string_view v : kVerbs) is_verb = is_verb || v == method;
  if (!is_verb) return;
  ClientReceiver receiver;
  Node obj = f.field("object");
  if (obj.is_null()) return;
  if (obj.kind() == "identifier") {
    receiver = {ClientReceiver::Kind::Local, std::string(text_of(obj, source))};
  } else if (obj.kind() == "member_expression" && !obj.field("object").is_null() &&
             obj.field("object").kind() == "this" && !obj.field("property").is_null()) {
    receiver = {ClientReceiver::Kind::Field, std::string(text_of(obj.field("property"), source))};
  } else {
    return;
  }
  Node args = call.field("arguments");
  if (args.is_null() || args.named_child_count() == 0) return;
  Node url = named_children(args).front();
  PathArg path = classify_at(url, source, true, &acc.url_lookups);
  const bool injected_client =
      receiver.kind == ClientReceiver::Kind::Local && is_injected_client(obj, source, from, acc);
  push_endpoint(call, from, class_id, upper_ascii(method), std::move(path), std::move(receiver), acc);
  acc.endpoint_candidates.back().receiver_injected_client = injected_client;
}

}  // namespace tarv_parser_typescript
