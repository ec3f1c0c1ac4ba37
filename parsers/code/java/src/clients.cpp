// Outgoing HTTP calls: declarative client interfaces and imperative calls in
// method bodies, each becoming an ENDPOINT node with a CALLS edge.
#include <string>
#include <vector>

#include "core/src/ascii.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

namespace endpoint = tarv_code_domain::endpoint;
using tarv_core::Confidence;

namespace {

// What an operand of a URL concatenation that is not a literal stands for.
constexpr std::string_view kPlaceholder = "${\u2026}";

constexpr std::string_view kVerbs[] = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

std::optional<std::string_view> seven_verb(std::string_view upper) {
  for (auto v : kVerbs)
    if (v == upper) return v;
  return std::nullopt;
}

std::optional<OwnAnnotation> find_annotation(const std::vector<OwnAnnotation>& anns, std::string_view name) {
  for (const auto& a : anns)
    if (a.first == name) return a;
  return std::nullopt;
}

std::optional<std::string_view> opt_element_string(Syn node, std::string_view src) {
  return node ? element_string(node, src) : std::nullopt;
}

}  // namespace

// ---- Helpers -------------------------------------------------------------------

std::optional<std::string_view> upper_verb_annotation(std::string_view name) { return seven_verb(name); }

std::optional<std::string_view> exchange_verb(std::string_view name) {
  if (name == "GetExchange") return "GET";
  if (name == "PutExchange") return "PUT";
  if (name == "PostExchange") return "POST";
  if (name == "PatchExchange") return "PATCH";
  if (name == "DeleteExchange") return "DELETE";
  return std::nullopt;
}

std::optional<std::string_view> verb_in_text(std::string_view text) {
  auto word_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  size_t i = 0;
  while (i < text.size()) {
    if (!word_char(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && word_char(text[j])) ++j;
    if (auto v = seven_verb(tarv_core::ascii::upper(text.substr(i, j - i)))) return v;
    i = j;
  }
  return std::nullopt;
}

std::optional<std::string_view> http_method_arg_verb(Syn args, std::string_view src) {
  if (!args) return std::nullopt;
  for (Syn a : named_children(args))
    if (auto v = endpoint::http_method_ref_verb(text(a, src))) return v;
  return std::nullopt;
}

Syn first_arg(Syn args) { return args && args.named_child_count() > 0 ? args.named_child(0) : Syn(); }

bool is_jdk_new_builder(Syn inv, std::string_view src) {
  if (inv.kind() != "method_invocation" || text(inv.field("name"), src) != "newBuilder") return false;
  std::string_view obj = text(inv.field("object"), src);
  return obj == "HttpRequest" || obj == "java.net.http.HttpRequest";
}

HostPath base_url_parts(std::string_view t) {
  t = trim(t);
  std::string url = t.find("://") == std::string_view::npos ? "http://" + std::string(t) : std::string(t);
  auto parts = endpoint::client_url_split(url);
  return {std::move(parts.host), parts.path.value_or("")};
}

HostPath prefix_parts(std::string_view t) {
  t = trim(t);
  if (t.find("://") != std::string_view::npos) return base_url_parts(t);
  if (t.find("${") != std::string_view::npos || t.find("#{") != std::string_view::npos) return {};
  return {std::nullopt, std::string(t)};
}

// ---- Declarative interfaces ----------------------------------------------------

std::optional<ClientIface> client_iface_of(const std::vector<OwnAnnotation>& anns, const std::vector<Syn>& methods,
                                           std::string_view src, bool imports_retrofit, bool imports_feign) {
  if (auto fc = find_annotation(anns, "FeignClient")) {
    HostPath url;
    if (auto u = opt_element_string(ann_pair_value(fc->second, "url", src), src)) url = base_url_parts(*u);
    std::string path_attr;
    if (auto p = opt_element_string(ann_pair_value(fc->second, "path", src), src)) path_attr = prefix_parts(*p).path;
    std::string mapping;
    if (auto rm = find_annotation(anns, "RequestMapping"))
      if (auto p = ann_path(rm->second, {"value", "path"}, src)) mapping = prefix_parts(*p).path;
    // A part left empty adds nothing, not even a slash: a method without a
    // path of its own then calls the prefix as written.
    std::string prefix = endpoint::join_path_part(endpoint::join_path_part(url.path, path_attr), mapping);
    return ClientIface{std::move(prefix), std::move(url.host), ClientFlavour::Feign};
  }
  if (auto he = find_annotation(anns, "HttpExchange")) {
    HostPath hp;
    if (auto p = ann_path(he->second, {"value", "url"}, src)) hp = prefix_parts(*p);
    return ClientIface{std::move(hp.path), std::move(hp.host), ClientFlavour::HttpExchange};
  }
  auto any_method_annotation = [&](auto&& pred) {
    for (Syn m : methods)
      for (const auto& a : own_annotation_nodes(m, src))
        if (pred(a)) return true;
    return false;
  };
  if (any_method_annotation([](const OwnAnnotation& a) { return a.first == "HttpExchange" || exchange_verb(a.first); }))
    return ClientIface{"", std::nullopt, ClientFlavour::HttpExchange};
  if (auto rc = find_annotation(anns, "RegisterRestClient")) {
    HostPath base;
    if (auto b = ann_pair(rc->second, src)) base = base_url_parts(*b);
    std::string path;
    if (auto pa = find_annotation(anns, "Path"))
      if (auto p = ann_path(pa->second, {"value", "path"}, src)) path = prefix_parts(*p).path;
    return ClientIface{endpoint::join_path_part(base.path, path), std::move(base.host), ClientFlavour::MicroProfile};
  }
  if (imports_retrofit && any_method_annotation([&](const OwnAnnotation& a) {
        if (upper_verb_annotation(a.first) && ann_path(a.second, {"value"}, src)) return true;
        return a.first == "HTTP" && opt_element_string(ann_pair_value(a.second, "method", src), src).has_value();
      }))
    return ClientIface{"", std::nullopt, ClientFlavour::Retrofit};
  if (imports_feign && any_method_annotation([](const OwnAnnotation& a) { return a.first == "RequestLine"; }))
    return ClientIface{"", std::nullopt, ClientFlavour::Feign};
  return std::nullopt;
}

bool is_micronaut_client(const std::vector<OwnAnnotation>& anns, std::string_view src,
                         bool imports_micronaut_client) {
  for (const auto& [name, a] : anns) {
    if (name != "Client") continue;
    std::string_view written = trim(text(a.field("name"), src));
    if (written.starts_with("io.micronaut.") || (imports_micronaut_client && written == "Client")) return true;
  }
  return false;
}

std::vector<ClientCandidate> client_candidates(const std::vector<OwnAnnotation>& anns, ClientFlavour flavour,
                                               std::string_view src) {
  std::vector<ClientCandidate> out;
  auto method_verb = [&](Syn a) { return verb_in_text(text(ann_pair_value(a, "method", src), src)); };
  switch (flavour) {
    case ClientFlavour::Feign:
      for (const auto& [name, a] : anns) {
        if (name.size() > 6 && name.ends_with("Mapping")) {
          if (auto v = endpoint::mapping_verb(name)) out.push_back({*v, ann_path(a, {"value", "path"}, src), a});
        }
        if (name == "RequestLine") {
          std::string_view line = ann_path(a, {"value"}, src).value_or("");
          std::vector<std::string_view> words;
          size_t i = 0;
          while (i < line.size() && words.size() < 2) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\n' || line[i] == '\r')) ++i;
            size_t j = i;
            while (j < line.size() && !(line[j] == ' ' || line[j] == '\t' || line[j] == '\n' || line[j] == '\r')) ++j;
            if (j > i) words.push_back(line.substr(i, j - i));
            i = j;
          }
          if (words.size() >= 2)
            if (auto v = verb_in_text(words[0])) out.push_back({*v, words[1], a});
        } else if (name == "RequestMapping") {
          out.push_back({method_verb(a).value_or("GET"), ann_path(a, {"value", "path"}, src), a});
        }
      }
      break;
    case ClientFlavour::HttpExchange:
      for (const auto& [name, a] : anns) {
        if (auto v = exchange_verb(name)) out.push_back({*v, ann_path(a, {"value", "url"}, src), a});
        else if (name == "HttpExchange")
          if (auto v2 = method_verb(a)) out.push_back({*v2, ann_path(a, {"value", "url"}, src), a});
      }
      break;
    case ClientFlavour::MicroProfile:
      for (const auto& [name, a] : anns) {
        auto v = upper_verb_annotation(name);
        if (!v) continue;
        std::optional<std::string_view> path;
        if (auto p = find_annotation(anns, "Path")) path = ann_path(p->second, {"value"}, src);
        out.push_back({*v, path, a});
        break;
      }
      break;
    case ClientFlavour::Retrofit:
      for (const auto& [name, a] : anns) {
        if (auto v = upper_verb_annotation(name)) {
          if (auto p = ann_path(a, {"value"}, src)) out.push_back({*v, p, a});
        } else if (name == "HTTP") {
          auto v2 = method_verb(a);
          auto p = opt_element_string(ann_pair_value(a, "path", src), src);
          if (v2 && p) out.push_back({*v2, p, a});
        }
      }
      break;
    case ClientFlavour::Micronaut: break;
  }
  return out;
}

uint64_t push_client_candidates(Syn method, NodeId method_id, const ClientIface& iface, const FileCtx& f,
                                Acc& acc) {
  if (iface.path_prefix.size() > kMaxRoutePrefix) return 0;
  uint64_t pushed = 0;
  for (const auto& c : client_candidates(own_annotation_nodes(method, f.src), iface.flavour, f.src)) {
    std::string_view path;
    if (c.path) path = *c.path;
    else if (iface.path_prefix.empty()) continue;
    std::optional<std::string> host;
    std::string full;
    if (path.find("://") != std::string_view::npos) {
      HostPath hp = base_url_parts(path);
      host = std::move(hp.host);
      full = std::move(hp.path);
    } else {
      host = iface.host;
      full = endpoint::compose_route_path(iface.path_prefix, path);
    }
    auto p = endpoint::url_to_path(full);
    if (!p) continue;
    auto pos = c.annotation.start();
    endpoint::ClientEndpoint ep{std::string(c.verb), *p, std::string(f.path), uint64_t{pos.row} + 1,
                                uint64_t{pos.column} + 1, Confidence::Strong};
    endpoint::push_client_endpoint_with(f.repo, ep, endpoint::ClientEndpointOpts{std::nullopt, std::move(host)},
                                        method_id, acc.nodes, acc.edges, acc.nav, acc.endpoint_ids, "java");
    ++pushed;
  }
  auto& n = acc.n;
  switch (iface.flavour) {
    case ClientFlavour::Feign: n.feign_endpoints += pushed; break;
    case ClientFlavour::HttpExchange: n.exchange_endpoints += pushed; break;
    case ClientFlavour::MicroProfile: n.microprofile_endpoints += pushed; break;
    case ClientFlavour::Retrofit: n.retrofit_endpoints += pushed; break;
    case ClientFlavour::Micronaut: break;
  }
  return pushed;
}

// ---- Imperative calls ------------------------------------------------------------

namespace {

enum class Chain { None, Jdk, OkHttp };

// The chain the receivers of `inv` stand on. Every invocation walked
// through shares the answer, which is kept for the calls further in.
Chain chain_of(Syn inv, std::string_view src, Acc& acc) {
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  Chain chain = Chain::None;
  for (Syn cur = inv.field("object"); cur;) {
    if (cur.kind() == "method_invocation") {
      const std::pair<uint32_t, uint32_t> span{cur.start_byte(), cur.end_byte()};
      if (auto it = acc.builder_chains.find(span); it != acc.builder_chains.end()) {
        chain = static_cast<Chain>(it->second);
        break;
      }
      walked.push_back(span);
      if (is_jdk_new_builder(cur, src)) {
        chain = Chain::Jdk;
        break;
      }
      cur = cur.field("object");
      continue;
    }
    if (cur.kind() == "object_creation_expression") {
      std::string_view t = text(cur.field("type"), src);
      if (t == "Request.Builder" || t == "okhttp3.Request.Builder") chain = Chain::OkHttp;
    }
    break;
  }
  for (const auto& span : walked) acc.builder_chains.emplace(span, static_cast<uint8_t>(chain));
  return chain;
}

// What one receiver of a request builder sets by itself.
void apply_own(Syn r, Chain chain, std::string_view src, BuilderFold& f) {
  std::string_view name = text(r.field("name"), src);
  Syn args = r.field("arguments");
  auto set_url = [&] {
    if (Syn a = first_arg(args)) f.url = a;
  };
  auto set_verb = [&](std::optional<std::string_view> v) {
    if (v) f.verb = *v;
    f.verb_state = v ? BuilderFold::Verb::Set : BuilderFold::Verb::Invalid;
  };
  if (chain == Chain::OkHttp) {
    if (name == "url") set_url();
    else if (name == "get" || name == "put" || name == "post" || name == "delete" || name == "head" ||
             name == "patch")
      set_verb(seven_verb(tarv_core::ascii::upper(name)));
  } else {
    if (name == "uri" || is_jdk_new_builder(r, src)) set_url();
    else if (name == "GET" || name == "PUT" || name == "POST" || name == "HEAD" || name == "DELETE")
      set_verb(seven_verb(name));
  }
  if (name == "method") {
    Syn a = first_arg(args);
    set_verb(a && a.kind() == "string_literal" ? seven_verb(tarv_core::ascii::upper(java_string_inner(a, src)))
                                               : std::nullopt);
  }
}

// What the receivers from `first` down to the builder set, the nearest call
// setting each part winning. Each receiver's answer is kept, so the `build`
// calls of one long chain walk each part of it once.
BuilderFold fold_receivers(Syn first, Chain chain, std::string_view src, Acc& acc) {
  std::vector<Syn> path;  // receivers not yet folded, outermost first
  BuilderFold below;
  for (Syn r = first; r && r.kind() == "method_invocation";) {
    if (auto it = acc.builder_folds.find({r.start_byte(), r.end_byte()}); it != acc.builder_folds.end()) {
      below = it->second;
      break;
    }
    path.push_back(r);
    if (chain == Chain::Jdk && is_jdk_new_builder(r, src)) break;
    Syn next = r.field("object");
    if (!next) {
      below.reaches_builder = false;  // a chain that does not reach its builder names no request
      break;
    }
    r = next;
  }
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    BuilderFold f = below;
    BuilderFold own;
    apply_own(*it, chain, src, own);
    if (own.url) f.url = own.url;
    if (own.verb_state != BuilderFold::Verb::Unset) {
      f.verb_state = own.verb_state;
      f.verb = own.verb;
    }
    acc.builder_folds.emplace(std::pair<uint32_t, uint32_t>{it->start_byte(), it->end_byte()}, f);
    below = f;
  }
  return below;
}

void builder_chain(Syn build, Chain chain, const FileCtx& f, NodeId method_id, Acc& acc) {
  BuilderFold fold = fold_receivers(build.field("object"), chain, f.src, acc);
  if (!fold.reaches_builder || fold.verb_state == BuilderFold::Verb::Invalid || !fold.url) return;
  emit_java_client_endpoint(build, fold.verb_state == BuilderFold::Verb::Set ? fold.verb : "GET", fold.url,
                            chain == Chain::Jdk ? ClientLibrary::Jdk : ClientLibrary::OkHttp, f, method_id, acc);
}

// The verb the calls left of a `uri` call name: the nearest call named by a
// verb, or method(HttpMethod.X). Every receiver walked through shares the
// answer, so the `uri` calls of one long chain walk it once.
std::optional<std::string_view> uri_verb(Syn obj, std::string_view src, Acc& acc) {
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  std::optional<std::string_view> verb;
  for (Syn r = obj; r && r.kind() == "method_invocation"; r = r.field("object")) {
    const std::pair<uint32_t, uint32_t> span{r.start_byte(), r.end_byte()};
    if (auto it = acc.uri_verbs.find(span); it != acc.uri_verbs.end()) {
      verb = it->second;
      break;
    }
    walked.push_back(span);
    std::string_view rn = text(r.field("name"), src);
    if ((verb = seven_verb(tarv_core::ascii::upper(rn)))) break;
    if (rn == "method" && (verb = http_method_arg_verb(r.field("arguments"), src))) break;
  }
  for (const auto& span : walked) acc.uri_verbs.emplace(span, verb);
  return verb;
}

}  // namespace

void client_from_invocation(Syn inv, const FileCtx& f, NodeId method_id, Acc& acc) {
  std::string_view src = f.src;
  std::string_view name = text(inv.field("name"), src);
  Syn obj = inv.field("object");
  Syn args = inv.field("arguments");
  if (obj) {
    Chain chain = chain_of(inv, src, acc);
    if (chain != Chain::None) {
      bool flag = chain == Chain::Jdk ? acc.flags.imports_jdk_http : acc.flags.imports_okhttp;
      if (name == "build" && flag) builder_chain(inv, chain, f, method_id, acc);
      return;
    }
    if (acc.flags.imports_apache_http) {
      std::string_view last = last_piece(text(obj, src), ".");
      if ((last == "ClassicRequestBuilder" || last == "SimpleRequestBuilder") && !tarv_core::ascii::has_upper(name)) {
        auto v = seven_verb(tarv_core::ascii::upper(name));
        Syn a = first_arg(args);
        if (v && a) {
          emit_java_client_endpoint(inv, *v, a, ClientLibrary::Apache, f, method_id, acc);
          return;
        }
      }
    }
  }
  std::optional<std::string_view> verb;
  if (name == "uri") {
    if (!obj) return;
    verb = uri_verb(obj, src, acc);
  } else if (name == "exchange" || name == "execute") {
    verb = http_method_arg_verb(args, src);
  } else {
    verb = endpoint::rest_template_verb(name);
  }
  if (!verb) return;
  if (Syn a = first_arg(args)) emit_java_client_endpoint(inv, *verb, a, ClientLibrary::Generic, f, method_id, acc);
}

void client_from_creation(Syn creation, const FileCtx& f, NodeId method_id, Acc& acc) {
  std::string_view type = text(creation.field("type"), f.src);
  if (!acc.flags.imports_apache_http && !type.starts_with("org.apache.http.") && !type.starts_with("org.apache.hc."))
    return;
  std::string_view last = last_piece(type, ".");
  std::optional<std::string_view> verb;
  if (last == "HttpGet") verb = "GET";
  else if (last == "HttpPut") verb = "PUT";
  else if (last == "HttpPost") verb = "POST";
  else if (last == "HttpHead") verb = "HEAD";
  else if (last == "HttpPatch") verb = "PATCH";
  else if (last == "HttpDelete") verb = "DELETE";
  else if (last == "HttpOptions") verb = "OPTIONS";
  if (!verb) return;
  if (Syn a = first_arg(creation.field("arguments")))
    emit_java_client_endpoint(creation, *verb, a, ClientLibrary::Apache, f, method_id, acc);
}

namespace {

// The one argument of new URI(x), URI.create(x), HttpUrl.get(x) or
// HttpUrl.parse(x); nothing for anything else.
Syn unwrap_once(Syn n, std::string_view src) {
  Syn args;
  if (n.kind() == "object_creation_expression") {
    std::string_view t = text(n.field("type"), src);
    if (t != "URI" && t != "java.net.URI") return Syn();
    args = n.field("arguments");
  } else if (n.kind() == "method_invocation") {
    std::string_view name = text(n.field("name"), src), obj = text(n.field("object"), src);
    bool uri = name == "create" && (obj == "URI" || obj == "java.net.URI");
    bool http_url = (name == "get" || name == "parse") && (obj == "HttpUrl" || obj == "okhttp3.HttpUrl");
    if (!uri && !http_url) return Syn();
    args = n.field("arguments");
  } else {
    return Syn();
  }
  if (!args || args.named_child_count() != 1) return Syn();
  return args.named_child(0);
}

bool is_concatenation(Syn n, std::string_view src) {
  return n.kind() == "binary_expression" && text(n.field("operator"), src) == "+";
}

// The text of a string concatenation, each literal as written and every other
// operand as one placeholder; false when no operand is a literal. A chain of
// `+` nests on its left operand, so "/a/" + x + "/b" is read whole; a stack of
// pending operands keeps a long chain from exhausting the thread's stack.
bool concat_text(Syn expr, std::string_view src, std::string& out) {
  if (!is_concatenation(expr, src)) return false;
  bool literal = false;
  std::vector<Syn> pending{expr};
  while (!pending.empty()) {
    Syn n = pending.back();
    pending.pop_back();
    if (is_concatenation(n, src)) {
      auto ops = named_children(n);
      for (auto it = ops.rbegin(); it != ops.rend(); ++it) pending.push_back(*it);
    } else if (n.kind() == "string_literal") {
      out += java_string_inner(n, src);
      literal = true;
    } else if (!is_comment(n)) {
      out += kPlaceholder;
    }
  }
  return literal;
}

// False for a put or delete call found by its name alone whose receiver is not
// named as a REST template: maps and caches share the two names, and a key
// built as prefix + "/name" is no URL.
bool may_call_http(Syn call, std::string_view src) {
  if (call.kind() != "method_invocation") return true;
  std::string_view name = text(call.field("name"), src);
  if (name != "put" && name != "delete") return true;
  std::string receiver = tarv_core::ascii::lower(last_piece(text(call.field("object"), src), "."));
  return receiver.find("rest") != std::string::npos || receiver.find("template") != std::string::npos;
}

}  // namespace

bool emit_java_client_endpoint(Syn call, std::string_view verb, Syn url_arg, ClientLibrary library, const FileCtx& f,
                               NodeId method_id, Acc& acc) {
  std::string_view src = f.src;
  for (Syn inner = unwrap_once(url_arg, src); inner; inner = unwrap_once(url_arg, src)) url_arg = inner;
  std::string url;
  Confidence conf;
  if (url_arg.kind() == "string_literal") {
    url = java_string_inner(url_arg, src);
    conf = Confidence::Strong;
  } else if (url_arg.kind() == "binary_expression") {
    if (!concat_text(url_arg, src, url)) return false;
    conf = Confidence::Medium;
  } else {
    return false;
  }
  auto parts = endpoint::client_url_split(url);
  if (!parts.path && conf == Confidence::Medium && (library != ClientLibrary::Generic || may_call_http(call, src)))
    parts.path = endpoint::path_after_unknown_base(url);
  if (!parts.path) return false;
  auto pos = call.start();
  endpoint::ClientEndpoint ep{std::string(verb), std::move(*parts.path), std::string(f.path), uint64_t{pos.row} + 1,
                              uint64_t{pos.column} + 1, conf};
  endpoint::push_client_endpoint_with(f.repo, ep, endpoint::ClientEndpointOpts{std::nullopt, std::move(parts.host)},
                                      method_id, acc.nodes, acc.edges, acc.nav, acc.endpoint_ids, "java");
  switch (library) {
    case ClientLibrary::Jdk: ++acc.n.jdk_clients; break;
    case ClientLibrary::OkHttp: ++acc.n.okhttp_clients; break;
    case ClientLibrary::Apache: ++acc.n.apache_clients; break;
    case ClientLibrary::Generic: break;
  }
  return true;
}

}  // namespace tarv_parser_java
