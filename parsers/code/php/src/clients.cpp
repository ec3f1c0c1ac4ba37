// Outgoing HTTP calls: curl_setopt URLs and request-style client methods.
#include <array>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/php/src/steps.h"

namespace tarv_parser_php {
namespace {

namespace ep = tarv_code_domain::endpoint;
namespace uc = tarv_core::unicode;
namespace ascii = tarv_core::ascii;

struct VerbWord {
  std::string_view word, verb;
};
constexpr std::array<VerbWord, 7> kVerbs{{{"get", "GET"},
                                          {"put", "PUT"},
                                          {"post", "POST"},
                                          {"head", "HEAD"},
                                          {"patch", "PATCH"},
                                          {"delete", "DELETE"},
                                          {"options", "OPTIONS"}}};

// The verb of a body's curl calls, from its CURLOPT_CUSTOMREQUEST or
// CURLOPT_POST options.
std::string_view curl_verb(Node body, std::string_view src) {
  std::string_view t = text(body, src);
  constexpr std::string_view kCustom = "CURLOPT_CUSTOMREQUEST";
  if (size_t at = t.find(kCustom); at != std::string_view::npos)
    if (auto s = extract_first_string(t.substr(at + kCustom.size())))
      if (auto v = php_http_verb(ascii::lower(uc::trim(s->content)))) return *v;
  return t.find("CURLOPT_POST") != std::string_view::npos ? "POST" : "GET";
}

// Whether a concatenation starts from a directory of the local file system,
// __DIR__ . '/stubs/x.stub' or storage_path() . '/app': such a text names a
// file, never the base of a URL.
bool starts_at_local_directory(Node expr, std::string_view src) {
  while (is(expr, "binary_expression") && !expr.field(fields().left).is_null()) expr = expr.field(fields().left);
  std::string_view t = text(expr, src);
  if (is(expr, "name")) return t == "__DIR__" || t == "__FILE__";
  if (!is(expr, "function_call_expression")) return false;
  std::string_view fn = text(expr.field(fields().function), src);
  if (size_t cut = fn.rfind('\\'); cut != std::string_view::npos) fn.remove_prefix(cut + 1);
  return fn == "dirname" || fn == "realpath" || fn == "sys_get_temp_dir" || fn.ends_with("_path");
}

void push_php_endpoint(Node call, Node url, std::string_view verb, NodeId caller, FileCtx& f) {
  if (url.is_null()) return;
  auto u = php_url_from_arg(url, f.src);
  if (!u) return;
  std::string masked = ep::mask_url_credentials(u->first);
  auto path = ep::url_to_path(masked);
  // config('services.orders.url') . '/orders': the path after a base the
  // call does not know.
  if (!path && !u->second && !starts_at_local_directory(url, f.src)) path = ep::path_after_unknown_base(masked);
  if (!path) return;
  ep::ClientEndpoint e;
  e.method = std::string(verb);
  e.path = std::move(*path);
  e.file = std::string(f.path);
  e.line = uint64_t{call.start_row()} + 1;
  e.col = uint64_t{call.start().column} + 1;
  e.confidence = u->second ? tarv_core::Confidence::Strong : tarv_core::Confidence::Medium;
  ep::push_client_endpoint_with(f.repo, e, ep::url_host_opts(u->first), caller, f.st.nodes, f.st.edges, f.st.nav,
                                f.st.endpoint_ids, "php");
  f.st.client_call_starts.insert(call.start_byte());
}

}  // namespace

std::optional<std::string_view> php_http_verb(std::string_view word) {
  for (const VerbWord& v : kVerbs)
    if (v.word == word) return v.verb;
  return std::nullopt;
}

std::optional<std::pair<std::string, bool>> php_url_from_arg(Node expr, std::string_view src) {
  if (is(expr, "encapsed_string")) return std::make_pair(php_encapsed_template(expr, src), false);
  if (is(expr, "string")) return std::make_pair(php_string_inner(expr, src), true);
  auto is_concat = [&](Node n) {
    return is(n, "binary_expression") && text(n.field(fields().operator_), src) == "." &&
           !n.field(fields().left).is_null() && !n.field(fields().right).is_null();
  };
  if (!is_concat(expr)) return std::nullopt;
  // Each side has its own result, a side without one standing as the
  // placeholder; evaluated with a stack, so a long "." chain never recurses.
  struct Frame {
    Node n;
    bool expanded;
  };
  std::vector<Frame> stack{{expr, false}};
  std::vector<std::optional<std::string>> values;
  while (!stack.empty()) {
    Frame fr = stack.back();
    stack.pop_back();
    if (!is_concat(fr.n)) {
      if (is(fr.n, "encapsed_string"))
        values.emplace_back(php_encapsed_template(fr.n, src));
      else if (is(fr.n, "string"))
        values.emplace_back(php_string_inner(fr.n, src));
      else
        values.emplace_back(std::nullopt);
    } else if (!fr.expanded) {
      stack.push_back({fr.n, true});
      stack.push_back({fr.n.field(fields().right), false});
      stack.push_back({fr.n.field(fields().left), false});
    } else {
      std::optional<std::string> r = std::move(values.back());
      values.pop_back();
      std::optional<std::string> l = std::move(values.back());
      values.pop_back();
      if (!l && !r) {
        values.emplace_back(std::nullopt);
      } else {
        std::string joined = l ? std::move(*l) : std::string(kPlaceholder);
        joined += r ? *r : std::string(kPlaceholder);
        values.emplace_back(std::move(joined));
      }
    }
  }
  if (!values.back()) return std::nullopt;
  return std::make_pair(std::move(*values.back()), false);
}

void collect_client_endpoints_in(const BodyNodes& nodes, NodeId caller, const LocalTypes& locals, FileCtx& f) {
  const Fields& fl = fields();
  std::optional<std::string_view> verb_of_curl;
  Node body = nodes.body;
  for (Node n : nodes.calls) {
    std::string_view k = n.kind();
    if (k == "function_call_expression") {
      // Through the file's ranges: the callee of `f(1)(2)` holds the call before it.
      if (f.utf8.text_of(n.field(fl.function)) == "curl_setopt") {
        Node args = n.field(fl.arguments);
        Node opt = arg_expr(nth_arg(args, 1));
        Node url = arg_expr(nth_arg(args, 2));
        if (!opt.is_null() && !url.is_null() && uc::trim(text(opt, f.src)).ends_with("CURLOPT_URL")) {
          if (!verb_of_curl) verb_of_curl = curl_verb(body, f.src);
          push_php_endpoint(n, url, *verb_of_curl, caller, f);
        }
      }
    } else if (k == "member_call_expression" || k == "nullsafe_member_call_expression") {
      std::string_view method = text(n.field(fl.name), f.src);
      if (method.size() > 4 && method.ends_with("Async")) method.remove_suffix(5);
      Node args = n.field(fl.arguments);
      if (method == "request") {
        Node m = arg_expr(nth_arg(args, 0));
        if (is(m, "string"))
          if (auto v = php_http_verb(ascii::lower(uc::trim(php_string_inner(m, f.src)))))
            push_php_endpoint(n, arg_expr(nth_arg(args, 1)), *v, caller, f);
      } else if (auto v = php_http_verb(method)) {
        Node object = n.field(fl.object);
        bool ok = true;
        if (is(object, "variable_name")) {
          auto it = locals.find(std::string(text(object, f.src)));
          ok = it != locals.end() && it->second.find("Client") != std::string::npos;
        }
        if (ok) push_php_endpoint(n, arg_expr(nth_arg(args, 0)), *v, caller, f);
      }
    }
  }
}

}  // namespace tarv_parser_php
