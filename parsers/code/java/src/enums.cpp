// Enum constants, supertypes and member references.
#include <optional>
#include <string>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "parsers/code/java/src/steps.h"
#include "parsers/code/java/src/syntax_util.h"

namespace tarv_parser_java {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::UnresolvedRef;
using tarv_core::Confidence;

void emit_heritage_ref(std::string_view text, tarv_core::EdgeCategoryId category, NodeId from, NodeId module,
                       uint32_t line, Acc& acc) {
  size_t lt = text.find('<');
  if (lt != std::string_view::npos) text = text.substr(0, lt);
  std::string_view name = trim(last_piece(trim(text), ".:"));
  if (name.empty()) return;
  acc.unresolved.push_back(UnresolvedRef{from, module, CallQualifier::Bare{std::string(name)}, category, line});
}

void emit_supertypes(Syn node, bool is_interface, NodeId type_id, const FileCtx& f, Acc& acc) {
  // Comments may sit anywhere in these lists; they are never supertypes.
  auto emit = [&](Syn t, tarv_core::EdgeCategoryId cat) {
    if (is_comment(t)) return;
    emit_heritage_ref(text(t, f.src), cat, type_id, f.module_id, row_of(t), acc);
  };
  if (Syn sc = node.field("superclass"))
    for (Syn t : named_children(sc)) emit(t, ec::INHERITS_FROM);
  if (Syn ifs = node.field("interfaces"))
    for (Syn list : named_children(ifs)) {
      if (is_comment(list)) continue;
      for (Syn t : named_children(list)) emit(t, ec::IMPLEMENTS);
    }
  if (is_interface)
    for (Syn ext : named_children(node)) {
      if (ext.kind() != "extends_interfaces") continue;
      for (Syn list : named_children(ext)) {
        if (is_comment(list)) continue;
        for (Syn t : named_children(list)) emit(t, ec::INHERITS_FROM);
      }
    }
}

void register_enum_constants(Syn body, const MemberCtx& ctx, std::string_view src, tarv_core::RepoId repo,
                             Acc& acc) {
  auto& map = acc.enum_constants[ctx.owner_qname];
  for (Syn ch : named_children(body)) {
    if (ch.kind() != "enum_constant") continue;
    Syn name = ch.field("name");
    if (!name) continue;
    std::string_view n = text(name, src);
    map[std::string(n)] = NodeId::from_parts("code", repo, nk::ATTRIBUTE, join_qname(ctx.owner_qname, n));
  }
}

void visit_enum_constant(Syn constant, const FileCtx& f, const MemberCtx& ctx, Acc& acc) {
  std::string_view n = text(constant.field("name"), f.src);
  std::string qname = join_qname(ctx.owner_qname, n);
  NodeId id = NodeId::from_parts("code", f.repo, nk::ATTRIBUTE, qname);
  acc.nodes.push_back(tarv_core::Node{id, f.repo, Confidence::Strong, entity_cells(constant, f, acc)});
  acc.edges.push_back(tarv_core::Edge{ctx.owner_id, id, ec::HAS_ATTRIBUTE, Confidence::Strong, {}});
  acc.nav.record(id, n, qname, nk::ATTRIBUTE, ctx.owner_id);
  ++acc.n.constants;
  Syn body = constant.field("body");
  if (!body) return;
  ++acc.n.const_bodies;
  for (Syn m : named_children(body))
    if (m.kind() == "method_declaration") visit_method(m, f, qname, id, "", std::nullopt, ctx.enum_qname, acc);
}

void push_member_ref(Acc& acc, MemberRef ref) {
  if (!acc.member_ref_seen.emplace(ref.from, ref.qualifier, ref.member).second) return;
  acc.member_refs.push_back(std::move(ref));
}

MemberRefCounts resolve_member_refs(const FileCtx& f, Acc& acc) {
  MemberRefCounts counts;
  absl::flat_hash_set<std::pair<NodeId, NodeId>> pairs;
  auto bind = [&](const MemberRef& r, const std::string& enum_qname) {
    auto e = acc.enum_constants.find(enum_qname);
    if (e == acc.enum_constants.end()) return;
    auto c = e->second.find(r.member);
    if (c == e->second.end()) return;
    if (!pairs.emplace(r.from, c->second).second) return;
    acc.edges.push_back(tarv_core::Edge{r.from, c->second, ec::USES, Confidence::Strong, {}});
    ++counts.member_uses;
  };
  // The names the file imports one by one, listed on first use: a file of
  // many imports and many member uses asks once per use.
  std::optional<absl::flat_hash_set<std::string_view>> imported;
  auto imported_by_name = [&](std::string_view q) {
    if (!imported) {
      imported.emplace();
      for (const auto& imp : acc.imports)
        if (const auto* s = std::get_if<tarv_code_domain::ImportTarget::Symbol>(&imp.target.v))
          imported->insert(s->name);
    }
    return imported->contains(q);
  };
  for (const MemberRef& r : acc.member_refs) {
    if (r.qualifier) {
      auto it = acc.enum_names.find(*r.qualifier);
      if (it != acc.enum_names.end()) {
        if (it->second.size() == 1) bind(r, it->second.front());
      } else if (imported_by_name(*r.qualifier)) {
        acc.unresolved.push_back(UnresolvedRef{r.from, f.module_id, CallQualifier::Attribute{*r.qualifier, r.member},
                                               ec::USES, r.line});
        ++counts.member_refs;
      }
    } else if (r.enum_qname) {
      bind(r, *r.enum_qname);
    }
  }
  return counts;
}

}  // namespace tarv_parser_java
