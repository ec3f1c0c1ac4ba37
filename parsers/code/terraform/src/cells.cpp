// The CODE and POSITION cells of a Terraform node. The position is the
// "<path>:<first>-<last>" text the infrastructure resolver reads, not the
// JSON object of the other parsers.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"
#include "core/src/unicode.h"
#include "parsers/code/terraform/src/steps.h"

namespace tarv_parser_terraform {
namespace {

namespace ct = tarv_code_domain::cell_type;

// Where a value reads a variable, a resource or another name: the start
// bytes of its references, gathered in one walk so that any part of the
// value can be asked without walking it again. The keys of an object
// (`{ user = "u" }`) are written as bare names too, but name no value: only
// the values of its elements are looked at.
class References {
 public:
  explicit References(Node value) {
    std::vector<Node> stack{value};
    while (!stack.empty()) {
      Node n = stack.back();
      stack.pop_back();
      if (n.kind() == "variable_expr") {
        starts_.push_back(n.start_byte());
        continue;
      }
      if (n.kind() == "object_elem") {
        if (Node val = n.field("val"); !val.is_null()) stack.push_back(val);
        continue;
      }
      for (Node c : named_children(n)) stack.push_back(c);
    }
    std::sort(starts_.begin(), starts_.end());
  }

  // Whether `part`, a node inside the value, holds a reference.
  bool within(Node part) const {
    auto it = std::lower_bound(starts_.begin(), starts_.end(), part.start_byte());
    return it != starts_.end() && *it < part.end_byte();
  }

 private:
  std::vector<uint32_t> starts_;
};

bool has_reference(Node value) { return References(value).within(value); }

// The literal values of the secret-looking keys of the maps inside an
// attribute's value, such as `variables = { DB_PASSWORD = "..." }`. A key is
// a bare name or a quoted one.
void map_secret_values(Node value, std::string_view src, std::vector<Node>& out) {
  std::optional<References> refs;
  tarv_ts::walk_preorder(value, [&](Node n) {
    if (!n.is_named()) return false;
    if (n.kind() != "object_elem") return true;
    Node key = n.field("key"), val = n.field("val");
    if (key.is_null() || val.is_null()) return true;
    std::string_view k = tarv_core::unicode::trim(text_of(key, src));
    if (k.size() >= 2 && k.front() == '"' && k.back() == '"') k = k.substr(1, k.size() - 2);
    if (!tarv_code_domain::is_secret_name(k)) return true;
    if (!refs) refs.emplace(value);
    if (refs->within(val)) return true;
    out.push_back(val);
    return false;
  });
}

// The literal values the block binds to secret-looking names: attributes
// such as `password = "..."`, keys of maps such as `{ api_key = "..." }`,
// and the default of a secret-looking variable (the value of such an output).
// Values built from references keep their text: they name, not hold, the
// secret.
void default_values(Node block, std::string_view src, std::string_view attribute, std::vector<Node>& out) {
  for (Node body : named_children(block))
    if (body.kind() == "body")
      for (Node attr : named_children(body)) {
        Kids kv = named_children(attr);
        if (attr.kind() == "attribute" && kv.size() >= 2 && text_of(kv[0], src) == attribute && !has_reference(kv[1]))
          out.push_back(kv[1]);
      }
}

// The values of the file's secret variables and outputs, for the file's own
// text.
void file_default_values(Node root, std::string_view src, std::vector<Node>& out) {
  auto visit = [&](Node block) {
    if (std::string_view a = secret_value_attribute(block, collect_labels(block, src), src); !a.empty())
      default_values(block, src, a, out);
  };
  for (Node c : named_children(root)) {
    if (c.kind() == "block") visit(c);
    if (c.kind() == "body")
      for (Node b : named_children(c))
        if (b.kind() == "block") visit(b);
  }
}

// `node` is a block, or the root of the file with all its blocks.
std::vector<Node> secret_values(Node node, std::string_view src, std::string_view secret_attribute) {
  std::vector<Node> out;
  if (node.kind() != "block") file_default_values(node, src, out);
  else if (!secret_attribute.empty()) default_values(node, src, secret_attribute, out);
  std::vector<Node> stack{node};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.kind() == "attribute") {
      Kids kv = named_children(n);
      if (kv.size() < 2) continue;
      std::string_view key = text_of(kv[0], src);
      if (tarv_code_domain::is_secret_name(key) && !has_reference(kv[1])) out.push_back(kv[1]);
      else map_secret_values(kv[1], src, out);
      continue;
    }
    for (Node c : named_children(n))
      if (c.kind() == "body" || c.kind() == "block" || c.kind() == "attribute") stack.push_back(c);
  }
  std::sort(out.begin(), out.end(), [](Node a, Node b) { return a.start_byte() < b.start_byte(); });
  return out;
}

}  // namespace

std::string_view secret_value_attribute(Node block, const std::vector<std::string>& labels, std::string_view src) {
  if (labels.size() < 2) return {};
  const std::string_view attribute = labels[0] == "variable" ? "default" : labels[0] == "output" ? "value" : "";
  if (attribute.empty()) return {};
  if (tarv_code_domain::is_secret_name(labels[1])) return attribute;
  // `sensitive = true` is the file's own word that the value is a secret,
  // whatever the variable or output is called.
  for (Node body : named_children(block))
    if (body.kind() == "body")
      for (Node attr : named_children(body)) {
        Kids kv = named_children(attr);
        if (attr.kind() == "attribute" && kv.size() >= 2 && text_of(kv[0], src) == "sensitive" &&
            tarv_core::unicode::trim(text_of(kv[1], src)) == "true")
          return attribute;
      }
  return {};
}

std::vector<tarv_core::Cell> entity_cells(Node node, std::string_view src, std::string_view path,
                                          std::string_view secret_attribute) {
  std::string_view code = text_of(node, src);
  std::string text;
  if (!code.empty()) {
    struct Edit {
      Node at;
      std::string with;
    };
    std::vector<Edit> edits;
    for (Node v : secret_values(node, src, secret_attribute))
      edits.push_back({v, std::string(tarv_code_domain::kRedacted)});
    // A URL written in a string (a module's git source, a provider's
    // endpoint) keeps no credentials, and a connection string carrying a
    // password or key is withheld whatever it is bound to.
    tarv_ts::walk_preorder(node, [&](Node n) {
      if (!n.is_named()) return false;
      if (n.kind() != "template_literal") return true;
      std::string_view t = text_of(n, src);
      if (tarv_code_domain::holds_connection_secret(t)) {
        edits.push_back({n, std::string(tarv_code_domain::kRedacted)});
        return false;
      }
      if (t.find_first_of("@?") == std::string_view::npos) return false;
      if (std::string masked = tarv_code_domain::endpoint::mask_url_credentials(t); masked != t)
        edits.push_back({n, std::move(masked)});
      return false;
    });
    std::stable_sort(edits.begin(), edits.end(),
                     [](const Edit& a, const Edit& b) { return a.at.start_byte() < b.at.start_byte(); });
    uint32_t base = node.start_byte(), at = 0;
    for (const Edit& edit : edits) {
      uint32_t b = edit.at.start_byte() - base, e = edit.at.end_byte() - base;
      if (b < at || e > code.size()) continue;
      text.append(code.substr(at, b - at)).append(edit.with);
      at = e;
    }
    text.append(code.substr(at));
  } else {
    text = code;
  }
  std::vector<tarv_core::Cell> cells;
  cells.push_back({ct::CODE, tarv_core::CellPayload::text(std::move(text))});
  cells.push_back({ct::POSITION, tarv_core::CellPayload::text(fmt::format("{}:{}-{}", path, uint64_t{node.start_row()} + 1,
                                                                           uint64_t{node.end_row()} + 1))});
  return cells;
}

}  // namespace tarv_parser_terraform
