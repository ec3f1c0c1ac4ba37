#include "parsers/code/typescript/src/client_calls.h"

#include <array>

#include "code-domain/src/naming/endpoint.h"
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
  Node f = call.field("function");
  if (f.is_null()) return;
  if (f.kind() == "identifier" && text_of(f, source) == "fetch") {
    Node args = call.field("arguments");
    if (args.is_null()) return;
    tarv_ts::Kids list = named_children(args);
    if (list.empty()) return;
    PathArg path = classify_at(list[0], source, true);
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
  PathArg path = classify_at(url, source, true);
  push_endpoint(call, from, class_id, upper_ascii(method), std::move(path), std::move(receiver), acc);
}

}  // namespace tarv_parser_typescript
