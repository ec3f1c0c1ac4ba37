// Outgoing HTTP calls inside function and method bodies: Play WS `url(...)`
// chains, request builders called with a uri"..." interpolation, and
// HttpRequest(...) values.
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/scala/src/steps.h"

namespace tarv_parser_scala {

namespace ep = tarv_code_domain::endpoint;
namespace uc = tarv_core::unicode;

namespace {

constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";
constexpr int kMaxChainSteps = 8;

std::string_view strip_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// A verb read from a `method = ...` value or a positional argument.
std::optional<std::string> verb_of(Syn n, std::string_view src) {
  if (n.is_null()) return std::nullopt;
  if (n.kind() == "field_expression") return http_verb(tarv_ts::text_of(n.field("field"), src));
  if (n.kind() == "identifier") return http_verb(tarv_ts::text_of(n, src));
  return std::nullopt;
}

struct Found {
  StringValue url;
  std::string verb;
  bool assumed = false;
};

std::optional<Found> http_request_call(Syn args, std::string_view src) {
  std::optional<StringValue> url;
  std::optional<std::string> verb;
  for (Syn a : tarv_ts::named_children(args)) {
    if (a.kind() == "assignment_expression") {
      std::string_view left = tarv_ts::text_of(a.field("left"), src);
      if (left == "uri" && !url) {
        url = scala_string_path(a.field("right"), src);
      } else if (left == "method" && !verb) {
        verb = verb_of(a.field("right"), src);
      }
      continue;
    }
    bool took_verb = false;
    if (!verb) {
      verb = verb_of(a, src);
      took_verb = verb.has_value();
    }
    if (!took_verb && !url) url = scala_string_path(a, src);
  }
  if (!url) return std::nullopt;
  if (!verb) return Found{std::move(*url), "GET", true};
  return Found{std::move(*url), std::move(*verb), false};
}

std::optional<Found> client_call(Syn call, std::string_view src) {
  Syn callee = call.field("function");
  Syn args = call.field("arguments");
  if (callee.is_null() || args.is_null()) return std::nullopt;
  if (callee.kind() == "field_expression") {
    std::string_view field = tarv_ts::text_of(callee.field("field"), src);
    if (field == "url") {
      std::optional<StringValue> url = first_string_arg(args, src);
      if (!url) return std::nullopt;
      if (std::optional<std::string> verb = play_ws_verb(call, src)) return Found{std::move(*url), *verb, false};
      return Found{std::move(*url), "GET", true};
    }
    std::optional<std::string> verb = http_verb(field);
    if (!verb || args.named_child_count() == 0) return std::nullopt;
    Syn first = args.named_child(0);
    if (first.kind() != "interpolated_string_expression" ||
        tarv_ts::text_of(first.field("interpolator"), src) != "uri")
      return std::nullopt;
    std::optional<StringValue> url = scala_string_path(first, src);
    if (!url) return std::nullopt;
    return Found{std::move(*url), std::move(*verb), false};
  }
  if (callee.kind() == "identifier" && tarv_ts::text_of(callee, src) == "HttpRequest")
    return http_request_call(args, src);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> http_verb(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kVerbs = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE",
                                                             "OPTIONS"};
  std::string up = tarv_core::ascii::upper(uc::trim(text));
  for (std::string_view v : kVerbs)
    if (up == v) return up;
  return std::nullopt;
}

std::optional<StringValue> scala_string_path(Syn node, std::string_view source) {
  if (node.is_null()) return std::nullopt;
  if (node.kind() == "string") return StringValue{std::string(strip_quotes(tarv_ts::text_of(node, source))), false};
  if (node.kind() != "interpolated_string_expression") return std::nullopt;
  Syn str;
  for (Syn c : tarv_ts::named_children(node))
    if (c.kind() == "interpolated_string") {
      str = c;
      break;
    }
  if (str.is_null()) return std::nullopt;
  std::string_view whole = tarv_ts::text_of(str, source);
  if (whole.empty()) return StringValue{};
  // Copy the literal text between interpolations; each becomes a placeholder.
  StringValue out;
  uint32_t base = str.start_byte(), at = base;
  for (Syn c : tarv_ts::named_children(str)) {
    if (c.kind() != "interpolation") continue;
    out.text.append(source.substr(at, c.start_byte() - at));
    out.text.append(kPlaceholder);
    out.templated = true;
    at = c.end_byte();
  }
  out.text.append(source.substr(at, str.end_byte() - at));
  out.text = std::string(strip_quotes(out.text));
  return out;
}

std::optional<StringValue> first_string_arg(Syn arguments, std::string_view source) {
  for (Syn a : tarv_ts::named_children(arguments))
    if (std::optional<StringValue> v = scala_string_path(a, source)) return v;
  return std::nullopt;
}

std::optional<std::string> play_ws_verb(Syn call, std::string_view source) {
  Syn current = call;
  for (int step = 0; step < kMaxChainSteps; ++step) {
    Syn parent = current.parent();
    if (parent.is_null() || parent.kind() != "field_expression" || !(parent.field("value") == current))
      return std::nullopt;
    if (std::optional<std::string> verb = http_verb(tarv_ts::text_of(parent.field("field"), source))) return verb;
    Syn up = parent.parent();
    if (up.is_null() || up.kind() != "call_expression") return std::nullopt;
    current = up;
  }
  return std::nullopt;
}

uint64_t collect_client_endpoints_in(Syn body, NodeId caller, const FileCtx& f, ScalaParseState& st) {
  uint64_t count = 0;
  std::vector<Syn> stack{body};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    if (n.kind() == "call_expression") {
      if (std::optional<Found> found = client_call(n, f.src)) {
        std::optional<std::string> path = ep::url_to_path(found->url.text);
        // s"$base/users": the path after a base the call does not know.
        if (!path && found->url.templated) path = ep::path_after_unknown_base(found->url.text);
        if (path) {
          tarv_ts::Point at = n.start();
          ep::ClientEndpoint rec{found->verb, std::move(*path), std::string(f.path), uint64_t(at.row) + 1,
                                 uint64_t(at.column) + 1,
                                 found->url.templated || found->assumed ? tarv_core::Confidence::Medium
                                                                        : tarv_core::Confidence::Strong};
          ep::push_client_endpoint_with(f.repo, rec, ep::url_host_opts(found->url.text), caller, st.nodes, st.edges,
                                        st.nav, st.endpoint_ids, "scala");
          ++count;
        }
      }
    }
    for (Syn c : tarv_ts::named_children(n)) {
      std::string_view k = c.kind();
      // Lambdas are searched here; nested definitions are not.
      if (k == "class_definition" || k == "object_definition" || k == "function_definition") continue;
      stack.push_back(c);
    }
  }
  return count;
}

}  // namespace tarv_parser_scala
