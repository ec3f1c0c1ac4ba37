// Android components and declarative HTTP client interfaces; the URL readers
// and the endpoint emitter of imperative client calls.
#include <algorithm>
#include <string>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/role.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/kotlin/src/steps.h"
#include "parsers/code/kotlin/src/syntax_util.h"

namespace tarv_parser_kotlin::android {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace endpoint = tarv_code_domain::endpoint;
using tarv_core::Confidence;

namespace {

constexpr std::string_view kPlaceholder = "${\u2026}";

std::vector<std::string_view> module_segments(const tarv_code_domain::ImportStmt& imp) {
  std::vector<std::string_view> segs;
  auto split = [&](std::string_view path) {
    size_t from = 0;
    for (;;) {
      size_t p = path.find("::", from);
      segs.push_back(path.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
      if (p == std::string_view::npos) break;
      from = p + 2;
    }
  };
  if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&imp.target.v)) {
    split(m->path);
  } else if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&imp.target.v)) {
    split(s->module);
    segs.push_back(s->name);
  }
  return segs;
}

// `seen` updated with the imports added since it was last asked about.
template <typename Test>
bool imports_any(const FileAcc& acc, ImportSeen& seen, Test&& test) {
  for (; !seen.found && seen.read < acc.imports.size(); ++seen.read) seen.found = test(acc.imports[seen.read]);
  return seen.found;
}

bool imports_android(const FileAcc& acc) {
  return imports_any(acc, acc.android_import, [](const tarv_code_domain::ImportStmt& imp) {
    std::string_view first;
    if (const auto* m = std::get_if<tarv_code_domain::ImportTarget::Module>(&imp.target.v)) first = m->path;
    else first = std::get<tarv_code_domain::ImportTarget::Symbol>(imp.target.v).module;
    first = first.substr(0, first.find("::"));
    return first == "android" || first == "androidx";
  });
}

bool is_component_base(std::string_view name) {
  static constexpr std::string_view bases[] = {"Activity",          "AppCompatActivity", "ComponentActivity",
                                               "FragmentActivity",  "Fragment",          "DialogFragment",
                                               "Service",           "BroadcastReceiver", "ContentProvider",
                                               "Application",       "ViewModel",         "AndroidViewModel"};
  for (auto b : bases)
    if (name == b) return true;
  return false;
}

bool is_ident_start(char32_t cp) {
  if (cp == '_' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z')) return true;
  if (cp < 0x80) return false;
  std::string_view gc = tarv_core::unicode::general_category(cp);
  return gc.starts_with("L") || gc == "Nl";
}

bool is_ident_char(char32_t cp) {
  if (cp == '_' || (cp >= '0' && cp <= '9') || is_ident_start(cp)) return true;
  if (cp < 0x80) return false;
  return tarv_core::unicode::general_category(cp).starts_with("N");
}

}  // namespace

tarv_core::Cell component_role_cell() {
  return tarv_code_domain::cells::to_cell(tarv_code_domain::cells::Roles{{nk::COMPONENT}});
}

void on_type(Syn cls, tarv_core::NodeKindId kind, NodeId cls_id, const FileCtx& ctx, FileAcc& acc) {
  // The first time a declaration's id is met its node was just pushed.
  if (!acc.nodes.empty() && acc.nodes.back().id == cls_id) acc.class_node_at.try_emplace(cls_id, acc.nodes.size() - 1);
  if (kind != nk::CLASS || cls.kind() != "class_declaration") return;
  bool hilt = false;
  for (const auto& p : spring::own_annotation_parts(cls, ctx.src))
    if (p.name == "HiltViewModel" || p.name == "HiltAndroidApp" || p.name == "AndroidEntryPoint") hilt = true;
  if (!hilt) {
    if (!imports_android(acc)) return;
    bool component = false;
    for (Syn spec : named_children(named_child_of_kind(cls, {"delegation_specifiers"}))) {
      if (spec.kind() != "delegation_specifier") continue;
      Syn base = named_child_of_kind(spec, {"user_type"});
      if (!base) base = named_child_of_kind(named_child_of_kind(spec, {"constructor_invocation"}), {"user_type"});
      if (!base) continue;
      Syn last;
      for (Syn ch : named_children(base))
        if (ch.kind() == "identifier") last = ch;
      if (last && is_component_base(text_of(last, ctx.src))) {
        component = true;
        break;
      }
    }
    if (!component) return;
  }
  auto at = acc.class_node_at.find(cls_id);
  if (at == acc.class_node_at.end() || at->second >= acc.nodes.size()) return;
  tarv_core::Node& node = acc.nodes[at->second];
  if (node.id != cls_id || node.cell(ct::ROLE)) return;
  node.cells.push_back(component_role_cell());
  ++acc.n.components;
}

Placeholders placeholders(std::string_view text) {
  Placeholders out;
  out.text.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      if (text[i + 1] == '$') {
        out.text += '$';
        i += 2;
      } else {
        out.text += c;
        ++i;
      }
      continue;
    }
    if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
      size_t j = i + 2;
      int depth = 1;
      while (j < text.size() && depth > 0) {
        if (text[j] == '{') ++depth;
        else if (text[j] == '}') --depth;
        ++j;
      }
      out.text += kPlaceholder;
      out.replaced = true;
      i = j;
      continue;
    }
    if (c == '$' && i + 1 < text.size()) {
      auto d = tarv_core::unicode::decode(text, i + 1);
      if (d.ok && is_ident_start(d.cp)) {
        size_t j = i + 1;
        while (j < text.size()) {
          auto e = tarv_core::unicode::decode(text, j);
          if (!e.ok || !is_ident_char(e.cp)) break;
          j += e.len;
        }
        out.text += kPlaceholder;
        out.replaced = true;
        i = j;
        continue;
      }
    }
    out.text += c;
    ++i;
  }
  return out;
}

bool concat_parts(Syn node, std::string_view source, std::string& out, bool& seen) {
  // Concatenations nest on their left operand; walk them with a stack of
  // pending operands so a long chain cannot exhaust the thread's stack.
  std::vector<Syn> stack{node};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    std::string_view k = n.kind();
    if (k == "string_literal") {
      out += placeholders(spring::literal_content(n, source)).text;
      seen = true;
    } else if (k == "binary_expression") {
      if (!has_token(n, "+")) return false;
      auto kids = named_children(n);
      for (auto c = kids.rbegin(); c != kids.rend(); ++c) stack.push_back(*c);
    } else {
      out += kPlaceholder;
    }
  }
  return true;
}

std::optional<ClientUrl> client_url(Syn expr, std::string_view source) {
  while (expr && expr.kind() == "parenthesized_expression")
    expr = expr.named_child_count() > 0 ? expr.named_child(0) : Syn();
  if (!expr) return std::nullopt;
  std::string_view k = expr.kind();
  if (k == "string_literal" || k == "multiline_string_literal") {
    auto p = placeholders(spring::literal_content(expr, source));
    return ClientUrl{std::move(p.text), !p.replaced};
  }
  if (k == "binary_expression") {
    std::string out;
    bool seen = false;
    if (!concat_parts(expr, source, out, seen) || !seen) return std::nullopt;
    return ClientUrl{std::move(out), false};
  }
  return std::nullopt;
}

void emit_client_endpoint(Syn site, std::string_view verb, std::string_view path, std::optional<std::string> host,
                          bool exact, NodeId fn_id, const FileCtx& ctx, FileAcc& acc) {
  auto pos = site.start();
  endpoint::ClientEndpoint ep{std::string(verb), std::string(path), std::string(ctx.path), uint64_t{pos.row} + 1,
                              uint64_t{pos.column} + 1, exact ? Confidence::Strong : Confidence::Medium};
  endpoint::push_client_endpoint_with(ctx.repo, ep, endpoint::ClientEndpointOpts{std::nullopt, std::move(host)}, fn_id,
                                      acc.nodes, acc.edges, acc.nav, acc.endpoint_ids, "kotlin");
}

namespace {

// Whether some import of the file lies under the package `lead`.
bool imports_under(const FileAcc& acc, ImportSeen& seen, std::initializer_list<std::string_view> lead) {
  return imports_any(acc, seen, [&](const tarv_code_domain::ImportStmt& imp) {
    auto segs = module_segments(imp);
    return segs.size() >= lead.size() && std::equal(lead.begin(), lead.end(), segs.begin());
  });
}

}  // namespace

bool imports_ktor_client(const FileAcc& acc) {
  return imports_under(acc, acc.ktor_client_import, {"io", "ktor", "client"});
}

bool imports_micronaut_client(const FileAcc& acc) {
  return imports_under(acc, acc.micronaut_client_import, {"io", "micronaut", "http", "client"});
}

bool on_interface_fn(Syn fn, NodeId fn_id, const FileCtx& ctx, FileAcc& acc) {
  if (named_child_of_kind(fn, {"function_body"})) return false;
  std::string_view src = ctx.src;
  auto parts = spring::own_annotation_parts(fn, src);
  for (const auto& p : parts)
    if (p.name == "Path") return false;
  struct Candidate {
    std::string path;  // templates and constants already placeholders when `read`
    bool read = false;
    std::string_view verb;
    Syn node;
  };
  std::vector<Candidate> cands;
  for (const auto& p : parts) {
    if (!p.args) continue;
    std::optional<std::string_view> verb;
    Syn value;
    if (p.name == "HTTP") {
      if (auto m = spring::named_string_arg(p.args, "method", src)) {
        std::string up = tarv_core::ascii::upper(*m);
        verb = endpoint::jaxrs_verb(up);
      }
      value = spring::named_arg_value(p.args, "path", src);
    } else {
      verb = endpoint::jaxrs_verb(p.name);
      value = spring::annotation_path_value(p.args, src);
    }
    auto path = value ? spring::string_value(value, src) : std::nullopt;
    if (!verb || !path || trim_ws(*path).empty()) continue;
    // A path joined from constants and literals ("users/" + ID) is read
    // whole, the constants as placeholders, not cut at its first literal.
    if (value.kind() == "binary_expression")
      if (auto joined = client_url(value, src)) {
        cands.push_back({std::move(joined->url), true, *verb, p.node});
        continue;
      }
    cands.push_back({std::string(*path), false, *verb, p.node});
  }
  if (cands.empty()) return false;
  for (const auto& c : cands) {
    auto [p, replaced] = c.read ? Placeholders{c.path, true} : placeholders(c.path);
    std::string ep_path;
    std::optional<std::string> host;
    if (p.find("://") != std::string::npos) {
      auto split = endpoint::client_url_split(p);
      if (!split.path) continue;
      ep_path = std::move(*split.path);
      host = std::move(split.host);
    } else {
      auto n = endpoint::normalise_client_path(trim_ws(p));
      ep_path = n.path.starts_with("${") ? n.path : endpoint::abs_path(n.path);
    }
    emit_client_endpoint(c.node, c.verb, ep_path, std::move(host), !replaced, fn_id, ctx, acc);
    ++acc.n.retrofit_endpoints;
  }
  return true;
}

}  // namespace tarv_parser_kotlin::android
