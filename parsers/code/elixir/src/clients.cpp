// Outgoing HTTP calls made through Req, Tesla, Finch or HTTPoison anywhere
// inside a function definition (anonymous functions included).
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/elixir/src/steps.h"

namespace tarv_parser_elixir {

namespace ep = tarv_code_domain::endpoint;
namespace uc = tarv_core::unicode;

namespace {

constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";

bool is_client_module(std::string_view left) {
  std::string_view head = left.substr(0, left.find('.'));
  return head == "Req" || head == "Tesla" || head == "Finch" || head == "HTTPoison";
}

// The first `url: "..."` keyword among the arguments.
std::optional<StringText> url_keyword(Syn args, std::string_view src) {
  Syn value = keyword_value(args, "url", "string", src);
  if (value.is_null()) return std::nullopt;
  return string_text(value, src);
}

struct Found {
  std::string verb;
  StringText url;
};

std::optional<Found> client_call(Syn call, std::string_view src) {
  Syn target = call.field("target");
  if (target.is_null() || target.kind() != "dot") return std::nullopt;
  Syn left = target.field("left"), right = target.field("right");
  if (left.is_null() || right.is_null() || !is_client_module(tarv_ts::text_of(left, src))) return std::nullopt;
  Syn args = find_args(call);
  if (args.is_null()) return std::nullopt;
  std::string_view fn = tarv_ts::text_of(right, src);
  std::optional<std::string> verb;
  std::optional<StringText> url;
  if (fn == "build") {
    // Finch.build(:get, "https://...")
    for (Syn a : tarv_ts::named_children(args))
      if (a.kind() == "atom") {
        verb = http_verb(tarv_ts::text_of(a, src));
        break;
      }
    if (!verb) return std::nullopt;
    url = first_string_arg(args, src);
  } else {
    verb = http_verb(fn);
    if (!verb) return std::nullopt;
    url = first_string_arg(args, src);
    if (!url) url = url_keyword(args, src);
  }
  if (!url) return std::nullopt;
  return Found{std::move(*verb), std::move(*url)};
}

}  // namespace

std::optional<std::string> http_verb(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kVerbs = {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE",
                                                             "OPTIONS"};
  std::string_view t = uc::trim(text);
  while (t.starts_with(':')) t.remove_prefix(1);
  while (t.ends_with('?') || t.ends_with('!')) t.remove_suffix(1);
  std::string up = tarv_core::ascii::upper(t);
  for (std::string_view v : kVerbs)
    if (up == v) return up;
  return std::nullopt;
}

StringText string_text(Syn string, std::string_view source) {
  StringText out;
  for (Syn c : tarv_ts::named_children(string)) {
    if (c.kind() == "interpolation") {
      out.text.append(kPlaceholder);
      out.interpolated = true;
    } else {
      out.text.append(tarv_ts::text_of(c, source));
    }
  }
  return out;
}

std::optional<StringText> first_string_arg(Syn arguments, std::string_view source) {
  for (Syn a : tarv_ts::named_children(arguments))
    if (a.kind() == "string") return string_text(a, source);
  return std::nullopt;
}

void collect_clients(Syn def_call, NodeId caller, const FileCtx& f, ElixirParseState& st) {
  // A client call names its module in the text; most functions name none
  // and skip the walk.
  std::string_view text = tarv_ts::text_of(def_call, f.src);
  bool names_client = false;
  for (std::string_view m : {"Req", "Tesla", "Finch", "HTTPoison"}) names_client |= text.find(m) != std::string_view::npos;
  if (!names_client) return;
  std::vector<Syn> stack{def_call};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    if (n.kind() == "call") {
      if (std::optional<Found> found = client_call(n, f.src)) {
        std::optional<std::string> path = ep::url_to_path(found->url.text);
        // "#{@base}/users": the path after a base the call does not know.
        if (!path && found->url.interpolated) path = ep::path_after_unknown_base(found->url.text);
        if (path) {
          tarv_ts::Point at = n.start();
          ep::ClientEndpoint rec{found->verb, std::move(*path), std::string(f.path), uint64_t(at.row) + 1,
                                 uint64_t(at.column) + 1,
                                 found->url.interpolated ? tarv_core::Confidence::Medium : tarv_core::Confidence::Strong};
          ep::push_client_endpoint_with(f.repo, rec, ep::url_host_opts(found->url.text), caller, st.nodes, st.edges,
                                        st.nav, st.endpoint_ids, "elixir");
          ++st.endpoint_count;
        }
      }
    }
    for (Syn c : tarv_ts::named_children(n)) stack.push_back(c);
  }
}

}  // namespace tarv_parser_elixir
