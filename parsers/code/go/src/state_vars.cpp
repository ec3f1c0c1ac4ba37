// Package-level variables and constants as STATE_VAR nodes; variable
// initialisers are walked for calls on behalf of the variable.
#include "code-domain/src/node_kind.h"
#include "code-domain/src/naming/secret_names.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/go/src/type_refs.h"
#include "parsers/code/go/src/steps.h"

namespace tarv_parser_go {

namespace nk = tarv_code_domain::node_kind;

void emit_state_var_spec(Node spec, Node parent, Node grandparent, const FileCtx& f, Acc& ctx) {
  const GoFields& F_ = F();
  std::vector<Node> name_nodes;
  for (Node c : named_kids(spec)) {
    if (c.kind() != "identifier") break;
    name_nodes.push_back(c);
  }
  if (name_nodes.empty()) return;
  bool is_var = spec.kind() == "var_spec";
  NodeId mod = *ctx.module_id;
  Node value = spec.field(F_.value);
  Kids values = named_kids(value);

  if (is_var) {
    Node ty = spec.field(F_.type);
    size_t n = name_nodes.size(), m = values.size();
    for (size_t i = 0; i < n; ++i) {
      std::string_view name = text_of(name_nodes[i], f.src);
      if (name == "_") continue;
      std::string t;
      if (!ty.is_null()) {
        t = go_type_ref(ty, f.src).value_or(std::string());
      } else if ((i == 0 && (m == 1 || m == n)) || (i > 0 && m == n && i < m)) {
        t = go_value_type(values[i], f.src, std::nullopt, ctx.type_params);
      }
      ctx.nav.record_local_type(mod, name, t);
    }
  }

  // The spec's doc, looked up once: every name of the spec carries it.
  const std::optional<std::string> doc = f.docs->leading_doc(spec, parent, grandparent);
  if (!doc && values.size() == 1) {
    std::string_view k = values[0].kind();
    static constexpr std::string_view trivial[] = {"nil",           "true",        "false",
                                                   "iota",          "int_literal", "float_literal",
                                                   "imaginary_literal", "rune_literal", "raw_string_literal",
                                                   "interpreted_string_literal"};
    for (auto t : trivial)
      if (k == t) return;
  }

  // Every node of the spec carries the cells of the whole spec; when one of
  // its names looks like it holds a secret, none of them records the values.
  Node redacted;
  for (Node n : name_nodes)
    if (tarv_code_domain::is_secret_name(text_of(n, f.src))) redacted = value;

  for (size_t i = 0; i < name_nodes.size(); ++i) {
    std::string_view name = text_of(name_nodes[i], f.src);
    std::string qname = std::string(f.file_qname) + "::" + std::string(name);
    NodeId id = node_id(f, nk::STATE_VAR, qname);
    push_node(ctx, f, id, tarv_doc::entity_cells(spec, spec, f.src, f.path, doc, redacted));
    ctx.nav.record(id, name, qname, nk::STATE_VAR, mod);
    push_defines(ctx, mod, id);
    if (!is_var || i >= values.size()) continue;
    size_t before = ctx.calls.size();
    std::vector<Node> literals;
    collect_calls_at(values[i], f, id, std::nullopt, ctx, literals);
    uint64_t c = ctx.calls.size() - before;
    auto [b, lc] = collect_closure_calls(std::move(literals), f, id, std::nullopt, ctx);
    ctx.pkgvar_calls += c;
    ctx.pkgvar_literal_bodies += b;
    ctx.pkgvar_literal_calls += lc;
    if (c + b > 0) ctx.pkgvar_vars += 1;
  }
}

}  // namespace tarv_parser_go
