// Outgoing HTTP calls inside function definitions: clj-http, clj-http.lite
// and hato, named directly or through a require alias.
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/naming/endpoint.h"
#include "core/src/ascii.h"
#include "parsers/code/clojure/src/steps.h"

namespace tarv_parser_clojure {

namespace ep = tarv_code_domain::endpoint;

namespace {

constexpr std::string_view kPlaceholder = "${\xE2\x80\xA6}";

enum class Library { CljHttp, Hato };

std::optional<Library> client_library(std::string_view ns) {
  if (ns == "clj-http.client" || ns == "clj-http.lite.client") return Library::CljHttp;
  if (ns == "hato.client") return Library::Hato;
  return std::nullopt;
}

std::optional<UrlTemplate> url_template(Syn node, std::string_view src) {
  if (node.is_null()) return std::nullopt;
  if (node.kind() == "str_lit") {
    std::optional<std::string_view> s = str_content(node, src);
    if (!s) return std::nullopt;
    return UrlTemplate{std::string(*s), false};
  }
  if (node.kind() != "list_lit") return std::nullopt;
  std::optional<HeadSym> head = head_sym(node, src);
  if (!head || (head->ns && *head->ns != "clojure.core")) return std::nullopt;
  if (head->name == "str") return str_concat(node, src);
  if (head->name == "format") {
    tarv_ts::Kids vs = values(node);
    if (vs.size() < 2) return std::nullopt;
    std::optional<std::string_view> fmt = str_content(vs[1], src);
    if (!fmt) return std::nullopt;
    return format_template(*fmt);
  }
  return std::nullopt;
}

std::string_view strip_colons(std::string_view s) {
  while (s.starts_with(':')) s.remove_prefix(1);
  return s;
}

// The verb and URL node of a client call `head` names, or nothing.
std::optional<std::pair<std::string, Syn>> client_call(Syn list, std::string_view name, std::string_view src) {
  tarv_ts::Kids vs = values(list);
  if (name == "request") {
    if (vs.size() < 2 || vs[1].kind() != "map_lit") return std::nullopt;
    tarv_ts::Kids kv = values(vs[1]);
    Syn url;
    std::optional<std::string> verb;
    for (size_t i = 0; i + 1 < kv.size(); i += 2) {
      std::string_view key = tarv_ts::text_of(kv[i], src);
      if (key == ":url") {
        url = kv[i + 1];
      } else if ((key == ":request-method" || key == ":method") && kv[i + 1].kind() == "kwd_lit") {
        verb = clj_http_verb(strip_colons(tarv_ts::text_of(kv[i + 1], src)));
      }
    }
    if (url.is_null() || !verb) return std::nullopt;
    return std::make_pair(std::move(*verb), url);
  }
  std::optional<std::string> verb = clj_http_verb(name);
  if (!verb || vs.size() < 2) return std::nullopt;
  return std::make_pair(std::move(*verb), vs[1]);
}

}  // namespace

std::optional<std::string> clj_http_verb(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kVerbs = {"get", "put", "post", "head", "patch", "delete",
                                                             "options"};
  for (std::string_view v : kVerbs)
    if (v == name) return tarv_core::ascii::upper(v);
  return std::nullopt;
}

UrlTemplate str_concat(Syn list, std::string_view source) {
  UrlTemplate t;
  tarv_ts::Kids vs = values(list);
  for (size_t i = 1; i < vs.size(); ++i) {
    Syn v = vs[i];
    if (v.kind() == "str_lit") {
      if (std::optional<std::string_view> s = str_content(v, source)) t.text.append(*s);
    } else if (v.kind() == "num_lit") {
      t.text.append(tarv_ts::text_of(v, source));
    } else {
      if (!t.text.ends_with(kPlaceholder)) t.text.append(kPlaceholder);
      t.templated = true;
    }
  }
  return t;
}

UrlTemplate format_template(std::string_view text) {
  constexpr std::string_view kFlags = "0123456789 #$(+,-.";
  UrlTemplate t;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      t.text += c;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      t.text += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < text.size() && kFlags.find(text[j]) != std::string_view::npos) ++j;
    if (j >= text.size()) break;  // no conversion character: dropped
    t.text.append(kPlaceholder);
    t.templated = true;
    i = j;
  }
  return t;
}

namespace {

// Whether the form's text can hold a client call at all: a call names its
// namespace, as written or through an alias, right before a "/". Most
// definitions call no client, and this spares them the walk.
// Each "/" is looked at once, with the word before it, so a file requiring
// thousands of aliases still reads each definition once.
bool may_call_client(std::string_view text, const ClojureParseState& st) {
  if (text.find('/') == std::string_view::npos) return false;
  if (text.find("clj-http") != std::string_view::npos || text.find("hato.client") != std::string_view::npos) return true;
  constexpr std::string_view kEnds = " \t\n\r\f\v,()[]{}\"';@^`~\\/";
  for (size_t slash = text.find('/', 1); slash != std::string_view::npos; slash = text.find('/', slash + 1)) {
    size_t from = text.find_last_of(kEnds, slash - 1);
    from = from == std::string_view::npos ? 0 : from + 1;
    auto it = st.aliases.find(std::string(text.substr(from, slash - from)));
    if (it != st.aliases.end() && client_library(it->second)) return true;
  }
  return false;
}

}  // namespace

void collect_clients(Syn form, NodeId caller, const FileCtx& f, ClojureParseState& st) {
  if (!may_call_client(tarv_ts::text_of(form, f.src), st)) return;
  std::vector<Syn> stack{form};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "quoting_lit") continue;
    if (k == "list_lit" || k == "anon_fn_lit") {
      if (std::optional<HeadSym> head = head_sym(n, f.src)) {
        if (head->ns) {
          std::string ns(*head->ns);
          if (auto it = st.aliases.find(ns); it != st.aliases.end()) ns = it->second;
          std::optional<Library> lib = client_library(ns);
          std::optional<std::pair<std::string, Syn>> call;
          if (lib) call = client_call(n, head->name, f.src);
          std::optional<UrlTemplate> url;
          if (call) url = url_template(call->second, f.src);
          if (url) {
            ep::UrlParts parts = ep::client_url_split(url->text);
            // (str base "/users"): the path after a base the call does not know.
            if (!parts.path && url->templated) parts.path = ep::path_after_unknown_base(url->text);
            if (parts.path) {
              tarv_ts::Point at = n.start();
              ep::ClientEndpoint rec{call->first, std::move(*parts.path), std::string(f.path), uint64_t(at.row) + 1,
                                     uint64_t(at.column) + 1,
                                     url->templated ? tarv_core::Confidence::Medium : tarv_core::Confidence::Strong};
              ep::push_client_endpoint_with(f.repo, rec, ep::ClientEndpointOpts{std::nullopt, std::move(parts.host)},
                                            caller, st.nodes, st.edges, st.nav, st.endpoint_ids, "clojure");
              ++(*lib == Library::CljHttp ? st.clj_http_calls : st.hato_calls);
            }
          }
        } else if (head->name == "comment") {
          continue;  // (comment ...) holds examples, not calls
        }
      }
    }
    tarv_ts::Kids vs = values(n);
    for (size_t i = vs.size(); i-- > 0;) stack.push_back(vs[i]);
  }
}

}  // namespace tarv_parser_clojure
