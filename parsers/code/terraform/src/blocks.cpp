// Top-level blocks: resources, data sources, variables, outputs and module
// calls as nodes, module sources as imports, and the references between the
// file's resources as edges.
#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/infra.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/terraform/src/steps.h"

namespace tarv_parser_terraform {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace infra = tarv_code_domain::infra;
namespace uc = tarv_core::unicode;

TSSymbol symbol(std::string_view kind) {
  return ts_language_symbol_for_name(tarv_ts::language(tarv_ts::Grammar::Hcl), kind.data(),
                                     static_cast<uint32_t>(kind.size()), true);
}

struct Shape {
  NodeKindId kind;
  std::string name;
  std::string qname;
  bool contains = false;  // a module call: CONTAINS rather than DEFINES
};

std::optional<Shape> shape_of(const std::vector<std::string>& l, std::string_view module_qname) {
  std::string prefix = std::string(module_qname) + "::";
  const std::string& type = l[0];
  if (type == "resource" && l.size() >= 3)
    return Shape{nk::INFRA_RESOURCE, l[1] + "." + l[2], infra::qname(infra::canonical_kind(l[1]), l[2])};
  if (type == "data" && l.size() >= 3) {
    std::string name = "data." + l[1] + "." + l[2];
    return Shape{nk::STRUCT, name, prefix + name};
  }
  if (type == "variable" && l.size() >= 2) return Shape{nk::FUNCTION, "var." + l[1], prefix + "var." + l[1]};
  if (type == "output" && l.size() >= 2) return Shape{nk::FUNCTION, "output." + l[1], prefix + "output." + l[1]};
  if (type == "module" && l.size() >= 2) return Shape{nk::PACKAGE, l[1], prefix + l[1], true};
  return std::nullopt;
}

// The key and value of an attribute, null when absent.
std::pair<Node, Node> key_value(Node attr) {
  Kids kids = named_children(attr);
  return {kids.size() > 0 ? kids[0] : Node(), kids.size() > 1 ? kids[1] : Node()};
}

void module_source(Node block, FileCtx& f) {
  for (Node body : named_children(block)) {
    if (body.kind() != "body") continue;
    for (Node attr : named_children(body)) {
      if (attr.kind() != "attribute") continue;
      auto [key, value] = key_value(attr);
      if (key.is_null() || text_of(key, f.src) != "source") continue;
      std::string_view t = value.is_null() ? std::string_view() : text_of(value, f.src);
      while (t.starts_with('"')) t.remove_prefix(1);
      while (t.ends_with('"')) t.remove_suffix(1);
      // A git source may carry a token in its URL.
      f.rec.imports.push_back(tarv_code_domain::ImportStmt{
          std::string(f.file_qname),
          tarv_code_domain::ImportTarget::Module{tarv_code_domain::endpoint::mask_url_credentials(t), std::nullopt},
          block.start_row()});
      return;
    }
  }
}

void resource_references(Node block, NodeId self_id, std::string_view self_address, FileCtx& f) {
  if (f.addresses.empty()) return;
  absl::flat_hash_set<std::pair<NodeId, uint32_t>> used;
  std::vector<std::string> addresses;
  for (Node body : named_children(block)) {
    if (body.kind() != "body") continue;
    for (Node attr : named_children(body)) {
      if (attr.kind() != "attribute") continue;
      auto [key, value] = key_value(attr);
      if (value.is_null()) continue;
      auto category = !key.is_null() && text_of(key, f.src) == "depends_on" ? ec::DEPENDS_ON : ec::INFRA_REFERENCES;
      addresses.clear();
      collect_ref_addresses(value, f.src, addresses);
      for (const std::string& a : addresses) {
        if (a == self_address) continue;
        auto it = f.addresses.find(a);
        if (it == f.addresses.end()) continue;
        // Resources of kinds that share a canonical kind and a name are one
        // node (`docker_image.api` and `aws_ecr_repository.api`): a reference
        // between them stays inside that node and makes no edge to itself.
        if (it->second == self_id) continue;
        if (!used.insert({it->second, category.value}).second) continue;
        f.rec.edges.push_back(tarv_core::Edge{self_id, it->second, category, tarv_core::Confidence::Strong, {}});
      }
    }
  }
}

}  // namespace

std::vector<std::string> collect_labels(Node block, std::string_view src) {
  std::vector<std::string> out;
  for (Node c : named_children(block)) {
    if (c.kind() == "identifier") {
      out.emplace_back(text_of(c, src));
    } else if (c.kind() == "string_lit") {
      for (Node t : named_children(c))
        if (t.kind() == "template_literal") {
          out.emplace_back(text_of(t, src));
          break;
        }
    }
  }
  return out;
}

void collect_ref_addresses(Node node, std::string_view src, std::vector<std::string>& out) {
  static const TSSymbol kExpression = symbol("expression"), kVariable = symbol("variable_expr"),
                        kGetAttr = symbol("get_attr");
  // Pre-order in source order, on a cursor: no recursion, no child lists.
  tarv_ts::walk_preorder(node, [&](Node n) {
    if (!n.is_named()) return false;
    if (n.symbol() != kExpression || n.named_child_count() < 2) return true;
    Node var = n.named_child(0), attr = n.named_child(1);
    if (var.symbol() != kVariable || attr.symbol() != kGetAttr) return true;
    std::string_view root = uc::trim(text_of(var, src));
    std::string_view name = attr.named_child_count() > 0 ? text_of(attr.named_child(0), src) : std::string_view();
    if (!root.empty() && !name.empty()) out.push_back(std::string(root) + "." + std::string(name));
    return true;
  });
}

void collect_resource_addresses(Node root, FileCtx& f) {
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    for (Node c : named_children(n)) {
      if (c.kind() == "body") {
        stack.push_back(c);
      } else if (c.kind() == "block") {
        auto labels = collect_labels(c, f.src);
        if (labels.size() >= 3 && labels[0] == "resource")
          f.addresses.try_emplace(labels[1] + "." + labels[2],
                                  f.id(nk::INFRA_RESOURCE, infra::qname(infra::canonical_kind(labels[1]), labels[2])));
      }
    }
  }
}

void visit_block(Node block, FileCtx& f) {
  auto labels = collect_labels(block, f.src);
  if (labels.empty()) return;
  auto shape = shape_of(labels, f.file_qname);
  if (!shape) return;
  NodeId id = f.id(shape->kind, shape->qname);
  const std::string_view secret = secret_value_attribute(block, labels, f.src);
  f.rec.nodes.push_back(
      tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, entity_cells(block, f.src, f.path, secret)});
  f.rec.edges.push_back(tarv_core::Edge{f.module_id, id, shape->contains ? ec::CONTAINS : ec::DEFINES,
                                        tarv_core::Confidence::Strong, {}});
  f.rec.nav.record(id, shape->name, shape->qname, shape->kind, f.module_id);
  if (labels[0] == "module") module_source(block, f);
  if (labels[0] == "resource") resource_references(block, id, labels[1] + "." + labels[2], f);
}

}  // namespace tarv_parser_terraform
