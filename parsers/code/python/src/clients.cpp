// Outgoing HTTP requests: module functions of requests and httpx
// (`requests.get(url)`, `httpx.request("POST", url)`), methods of their client
// objects (`requests.Session()`, `httpx.Client()`, `aiohttp.ClientSession()`,
// held in locals, module variables or fields), request functions imported by
// name, and literal URLs sent through an object named like a client. Each
// becomes an ENDPOINT node with a CALLS edge from the calling code, its URL
// split into host and path with the shared endpoint naming; interpolated
// parts read as "${…}", credentials in the URL are masked, and a URL held in
// a constant of a secret-looking name is never recorded.
#include <string>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/python/src/steps.h"

namespace tarv_parser_python {

namespace ep = tarv_code_domain::endpoint;
using tarv_core::Confidence;

namespace {

constexpr std::string_view kUnresolved = "<unresolved>";

std::optional<std::string> verb_of(std::string_view method) {
  static constexpr std::string_view verbs[] = {"get", "post", "put", "delete", "patch", "head", "options"};
  for (std::string_view v : verbs)
    if (method == v) {
      std::string up(v);
      for (char& c : up) c = static_cast<char>(c - 'a' + 'A');
      return up;
    }
  return std::nullopt;
}

// A URL argument read statically; `template_text` keeps the expressions of
// an f-string's or a concatenation's interpolated parts ("${BASE}/users/${uid}").
struct Url {
  std::string text{kUnresolved};
  Confidence confidence = Confidence::Weak;
  bool redacted = false;
  std::optional<std::string> template_text;
};

// `"{}/users/{id}".format(...)`: every replacement field becomes "${…}".
std::string format_placeholders(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if ((c == '{' || c == '}') && i + 1 < t.size() && t[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{') {
      size_t close = t.find('}', i);
      if (close == std::string_view::npos) {
        out.append(t.substr(i));
        break;
      }
      out += kPlaceholder;
      i = close;
    } else {
      out += c;
    }
  }
  return out;
}

// `"/users/%s" % uid`, `"/u/%(id)d" % args`: every conversion becomes "${…}",
// and "%%" reads as "%".
std::string percent_placeholders(std::string_view t) {
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '%' || i + 1 == t.size()) {
      out += t[i];
      continue;
    }
    if (t[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    if (t[j] == '(') {
      const size_t close = t.find(')', j);
      if (close == std::string_view::npos) {
        out.append(t.substr(i));
        break;
      }
      j = close + 1;
    }
    // Flags, width, precision and length, then the conversion letter.
    while (j < t.size() && std::string_view("#0- +*.0123456789hlL").find(t[j]) != std::string_view::npos) ++j;
    if (j == t.size() || !tarv_core::ascii::is_alpha(t[j])) {
      out += t[i];
      continue;
    }
    out += kPlaceholder;
    i = j;
  }
  return out;
}

// `base + "/users/" + id`: literal parts kept, every other operand "${…}"
// in the text and "${" its expression "}" in the template. The operands are
// gathered with an explicit stack; nothing when no operand is a literal.
std::optional<StringValue> concatenation(Node n, std::string_view src) {
  std::vector<Node> stack{n};
  StringValue out;
  bool literal = false;
  while (!stack.empty()) {
    Node cur = stack.back();
    stack.pop_back();
    if (cur.kind() == "parenthesized_expression" && cur.named_child_count() == 1) {
      stack.push_back(cur.named_child(0));
      continue;
    }
    if (cur.kind() == "binary_operator" && text_of(cur.field(fields().operator_), src) == "+") {
      stack.push_back(cur.field(fields().right));
      stack.push_back(cur.field(fields().left));
      continue;
    }
    if (auto s = string_value(cur, src)) {
      out.text += s->text;
      out.template_text += s->template_text;
      out.interpolated = out.interpolated || s->interpolated;
      literal = true;
    } else {
      out.text += kPlaceholder;
      out.template_text += "${";
      out.template_text += text_of(cur, src);
      out.template_text += "}";
      out.interpolated = true;
    }
  }
  if (!literal) return std::nullopt;
  return out;
}

// Whether the endpoint folding may read a template's leading interpolation
// as a base-URL constant: Python constants are upper-case names
// (`BASE_URL`, `settings.BASE_URL`). A leading local or attribute
// (`url`, `self.base`) is no constant, and folding it by name could take the
// value of another file's or language's constant of that name.
bool leads_with_constant(std::string_view tmpl) {
  if (!tmpl.starts_with("${")) return true;
  const size_t close = tmpl.find('}');
  if (close == std::string_view::npos) return false;
  std::string_view expr = tmpl.substr(2, close - 2);
  if (size_t dot = expr.rfind('.'); dot != std::string_view::npos) expr.remove_prefix(dot + 1);
  if (expr.empty() || !tarv_core::ascii::is_upper(expr.front())) return false;
  for (char c : expr)
    if (!tarv_core::ascii::is_upper(c) && !tarv_core::ascii::is_digit(c) && c != '_') return false;
  return true;
}

Url classify(const FileCtx& ctx, Node n) {
  std::string_view src = ctx.src;
  Url u;
  if (n.is_null()) return u;
  if (auto s = string_value(n, src)) {
    u.text = std::move(s->text);
    u.confidence = s->interpolated ? Confidence::Medium : Confidence::Strong;
    if (s->interpolated && leads_with_constant(s->template_text)) u.template_text = std::move(s->template_text);
    return u;
  }
  std::string_view k = n.kind();
  if (k == "identifier") {
    std::string_view name = text_of(n, src);
    auto it = ctx.str_consts.find(std::string(name));
    if (it == ctx.str_consts.end()) return u;
    if (tarv_code_domain::is_secret_name(name)) {
      u.redacted = true;
      return u;
    }
    u.text = it->second;
    u.confidence = Confidence::Strong;
    return u;
  }
  if (k == "binary_operator" && text_of(n.field(fields().operator_), src) == "%") {
    if (auto s = plain_string(n.field(fields().left), src)) {
      u.text = percent_placeholders(*s);
      u.confidence = Confidence::Medium;
    }
    return u;
  }
  if (k == "binary_operator") {
    if (auto c = concatenation(n, src)) {
      u.text = std::move(c->text);
      u.confidence = Confidence::Medium;
      if (c->interpolated && leads_with_constant(c->template_text)) u.template_text = std::move(c->template_text);
    }
    return u;
  }
  if (k == "call") {
    Node f = n.field(fields().function);
    if (!f.is_null() && f.kind() == "attribute" && text_of(f.field(fields().attribute), src) == "format") {
      if (auto s = plain_string(f.field(fields().object), src)) {
        u.text = format_placeholders(*s);
        u.confidence = Confidence::Medium;
      }
    }
  }
  return u;
}

bool looks_like_url(Node n, std::string_view src) {
  auto s = plain_string(n, src);
  if (!s) return false;
  std::string_view t = tarv_core::unicode::trim(*s);
  return t.starts_with("/") || t.find("://") != std::string_view::npos;
}

void count(FileCtx& ctx, HttpLib lib) {
  switch (lib) {
    case HttpLib::Requests:
      ++ctx.counts.client_requests;
      break;
    case HttpLib::Httpx:
      ++ctx.counts.client_httpx;
      break;
    case HttpLib::Aiohttp:
      ++ctx.counts.client_aiohttp;
      break;
    case HttpLib::Client:
      ++ctx.counts.client_other;
      break;
  }
}

void emit(FileCtx& ctx, Node call, const Scope& scope, HttpLib lib, std::string verb, Node url_node) {
  Url url = classify(ctx, url_node);
  ep::ClientEndpoint e;
  e.method = std::move(verb);
  e.file = std::string(ctx.path);
  e.line = uint64_t{call.start().row} + 1;
  e.col = uint64_t{call.start().column} + 1;
  e.confidence = url.confidence;
  ep::ClientEndpointOpts opts;
  if (url.redacted) {
    e.path = std::string(kUnresolved);
    opts.raw = std::string(tarv_code_domain::kRedacted);
  } else if (url.text == kUnresolved) {
    e.path = std::string(kUnresolved);
  } else {
    opts.host = ep::url_host_opts(url.text).host;
    e.path = ep::canonical_http_path(ep::normalise_client_path(url.text).path);
    if (e.path != url.text) opts.raw = ep::mask_url_credentials(url.text);
    opts.template_text = std::move(url.template_text);
  }
  if (e.path == kUnresolved) ++ctx.counts.client_unresolved;
  ep::push_client_endpoint_with(ctx.repo, e, opts, scope.id, ctx.nodes, ctx.edges, ctx.nav, ctx.emitted_endpoints, "python");
  count(ctx, lib);
}

std::optional<HttpLib> lookup(const absl::flat_hash_map<std::string, HttpLib>& m, std::string_view k) {
  auto it = m.find(std::string(k));
  if (it == m.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<HttpLib> client_made_by(const FileCtx& ctx, Node call) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (f.is_null()) return std::nullopt;
  if (f.kind() == "identifier") return lookup(ctx.http_ctors, text_of(f, src));
  if (f.kind() != "attribute") return std::nullopt;
  Node obj = f.field(fields().object);
  if (obj.is_null() || obj.kind() != "identifier") return std::nullopt;
  auto lib = lookup(ctx.http_modules, text_of(obj, src));
  if (!lib) return std::nullopt;
  std::string_view cls = text_of(f.field(fields().attribute), src);
  switch (*lib) {
    case HttpLib::Requests:
      if (cls == "Session" || cls == "session") return lib;
      break;
    case HttpLib::Httpx:
      if (cls == "Client" || cls == "AsyncClient") return lib;
      break;
    case HttpLib::Aiohttp:
      if (cls == "ClientSession") return lib;
      break;
    case HttpLib::Client:
      break;
  }
  return std::nullopt;
}

void client_call(FileCtx& ctx, Node call, const Scope& scope) {
  std::string_view src = ctx.src;
  Node f = call.field(fields().function);
  if (f.is_null()) return;
  Node args = call.field(fields().arguments);
  if (f.kind() == "identifier") {
    auto it = ctx.http_funcs.find(std::string(text_of(f, src)));
    if (it == ctx.http_funcs.end()) return;
    Node url = positional_arg(args, 0);
    if (url.is_null()) url = keyword_value(args, "url", src);
    if (url.is_null()) return;
    emit(ctx, call, scope, it->second.first, it->second.second, url);
    return;
  }
  if (f.kind() != "attribute") return;
  std::string_view method = text_of(f.field(fields().attribute), src);
  auto verb = verb_of(method);
  if (!verb && method != "request") return;
  Node obj = f.field(fields().object);
  if (obj.is_null()) return;

  // Which library the receiver is, if any.
  std::optional<HttpLib> lib;
  std::string_view receiver_name;
  if (obj.kind() == "identifier") {
    receiver_name = text_of(obj, src);
    lib = lookup(ctx.http_modules, receiver_name);
    if (!lib) lib = lookup(scope.clients, receiver_name);
    if (!lib) lib = lookup(ctx.module_clients, receiver_name);
  } else if (obj.kind() == "attribute" && scope.class_id) {
    Node o = obj.field(fields().object);
    if (!o.is_null() && o.kind() == "identifier" && text_of(o, src) == "self") {
      receiver_name = text_of(obj.field(fields().attribute), src);
      if (auto it = ctx.client_fields.find(*scope.class_id); it != ctx.client_fields.end())
        lib = lookup(it->second, receiver_name);
    }
  }

  Node url;
  if (verb) {
    url = positional_arg(args, 0);
    if (url.is_null()) url = keyword_value(args, "url", src);
  } else {
    Node m = positional_arg(args, 0);
    if (m.is_null()) m = keyword_value(args, "method", src);
    auto word = plain_string(m, src);
    if (!word) return;
    std::string up(tarv_core::unicode::trim(*word));
    for (char& c : up)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (up.empty()) return;
    verb = std::move(up);
    url = positional_arg(args, 1);
    if (url.is_null()) url = keyword_value(args, "url", src);
  }
  if (url.is_null()) return;
  if (!lib) {
    // An object named like a client (`api_client.get("/users")`) counts only
    // with a literal URL, so dictionaries' `.get("key")` stay calls.
    if (receiver_name.empty() || !ep::is_http_client_receiver(receiver_name) || !looks_like_url(url, src)) return;
    lib = HttpLib::Client;
  }
  emit(ctx, call, scope, *lib, std::move(*verb), url);
}

}  // namespace tarv_parser_python
