// The CODE and POSITION cells of a Terraform node. The position is the
// "<path>:<first>-<last>" text the infrastructure resolver reads, not the
// JSON object of the other parsers.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/naming/endpoint.h"
#include "code-domain/src/naming/secret_names.h"
#include "code-domain/src/snapshots/redact.h"
#include "core/src/ascii.h"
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

// A key's or a string's text without its quotes (`"name"`).
std::string_view unquoted(Node key, std::string_view src) {
  std::string_view k = tarv_core::unicode::trim(text_of(key, src));
  if (k.size() >= 2 && k.front() == '"' && k.back() == '"') k = k.substr(1, k.size() - 2);
  return k;
}

// An environment entry written as a name and a value, as Kubernetes `env`
// blocks and container definitions write them: `{ name = "DB_PASSWORD",
// value = "..." }`. When the name is a literal that looks like a secret's,
// the literal value is the secret. `entries` lists (key, value) pairs;
// `refers` tells whether a part holds a reference.
template <typename Refers>
void name_value_secret(const std::vector<std::pair<Node, Node>>& entries, std::string_view src, Refers&& refers,
                       std::vector<Node>& out) {
  Node name, value;
  for (const auto& [k, v] : entries) {
    std::string_view key = unquoted(k, src);
    if (key == "name") name = v;
    if (key == "value") value = v;
  }
  if (name.is_null() || value.is_null() || refers(name) || refers(value)) return;
  if (tarv_code_domain::is_secret_name(unquoted(name, src))) out.push_back(value);
}

// The (key, value) pairs of a block body's attributes or of an object's
// elements.
std::vector<std::pair<Node, Node>> entries_of(Node n) {
  std::vector<std::pair<Node, Node>> out;
  for (Node c : named_children(n)) {
    if (c.kind() == "object_elem") {
      Node key = c.field("key"), val = c.field("val");
      if (!key.is_null() && !val.is_null()) out.emplace_back(key, val);
    } else if (c.kind() == "attribute") {
      Kids kv = named_children(c);
      if (kv.size() >= 2) out.emplace_back(kv[0], kv[1]);
    }
  }
  return out;
}

bool is_name_byte(char c) { return tarv_core::ascii::is_alnum(c) || c == '_' || c == '-'; }

// A script or a document written in a string (`user_data`, a JSON policy or
// container definition) with the values it assigns to secret-looking names
// withheld: `export API_TOKEN=...`, `DB_PASSWORD="..."` and the JSON member
// `"password": "..."`. Other text, such as `"Action": "secretsmanager:Get"`
// or a sentence about a password, is left as written; an empty value is an
// interpolation's (`PASSWORD=${var.p}`), which names the secret. `spaced`
// also reads `name = "..."`, as HCL writes it.
std::string mask_assigned_secrets(std::string_view t, bool spaced = false) {
  auto blank = [](char b) { return b == ' ' || b == '\t'; };
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c != '=' && c != ':') continue;
    size_t end = i;  // the name's end, before a closing quote for JSON
    if (c == ':' || spaced)
      while (end > 0 && blank(t[end - 1])) --end;
    if (c == ':') {
      if (end == 0 || t[end - 1] != '"') continue;
      --end;
      if (end > 0 && t[end - 1] == '\\') --end;
    } else if (i + 1 < t.size() && (t[i + 1] == '=' || t[i + 1] == '~' || t[i + 1] == '>')) {
      continue;
    }
    size_t start = end;
    while (start > 0 && is_name_byte(t[start - 1])) --start;
    if (start == end || !tarv_code_domain::is_secret_name(t.substr(start, end - start))) continue;
    if (c == ':' && (start == 0 || t[start - 1] != '"')) continue;
    size_t v = i + 1;
    if (c == ':' || spaced)
      while (v < t.size() && blank(t[v])) ++v;
    // Quotes inside an HCL string are escaped: `\"password\": \"...\"`.
    const bool escaped = v + 1 < t.size() && t[v] == '\\' && t[v + 1] == '"';
    if (escaped) ++v;
    size_t ve = v;
    if (v < t.size() && (t[v] == '"' || t[v] == '\'')) {
      const char q = t[v++];
      ve = escaped ? t.find("\\\"", v) : t.find(q, v);
      if (ve == std::string_view::npos) continue;
    } else if (c == ':') {
      continue;
    } else {
      while (ve < t.size() && !tarv_core::ascii::is_space(t[ve]) &&
             std::string_view(";&|\"'`").find(t[ve]) == std::string_view::npos)
        ++ve;
    }
    if (ve == v) continue;
    out.append(t.substr(copied, v - copied)).append(tarv_code_domain::kRedacted);
    copied = ve;
    i = ve;
  }
  if (copied == 0) return std::string(t);
  return out.append(t.substr(copied));
}

// The literal values of the secret-looking keys of the maps inside an
// attribute's value, such as `variables = { DB_PASSWORD = "..." }`. A key is
// a bare name or a quoted one.
void map_secret_values(Node value, std::string_view src, std::vector<Node>& out) {
  // One index of the value's references serves every part asked about, so
  // nested maps cost one walk, not one per level.
  std::optional<References> refs;
  auto refers = [&](Node part) {
    if (!refs) refs.emplace(value);
    return refs->within(part);
  };
  tarv_ts::walk_preorder(value, [&](Node n) {
    if (!n.is_named()) return false;
    if (n.kind() == "object") name_value_secret(entries_of(n), src, refers, out);
    if (n.kind() != "object_elem") return true;
    Node key = n.field("key"), val = n.field("val");
    if (key.is_null() || val.is_null()) return true;
    if (!tarv_code_domain::is_secret_name(unquoted(key, src))) return true;
    if (refers(val)) return true;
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
    if (n.kind() == "body") name_value_secret(entries_of(n), src, has_reference, out);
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
  // whatever the variable or output is called; Terraform reads the string
  // "true" as the same word.
  for (Node body : named_children(block))
    if (body.kind() == "body")
      for (Node attr : named_children(body)) {
        Kids kv = named_children(attr);
        if (attr.kind() == "attribute" && kv.size() >= 2 && text_of(kv[0], src) == "sensitive" &&
            unquoted(kv[1], src) == "true")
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
      std::string masked = t.find_first_of("@?") == std::string_view::npos
                               ? std::string(t)
                               : tarv_code_domain::endpoint::mask_url_credentials(t);
      masked = mask_assigned_secrets(masked);
      if (auto r = tarv_code_domain::snapshots::mask_service_keys(masked); r.count > 0) masked = std::move(r.text);
      if (masked != t) edits.push_back({n, std::move(masked)});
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
    // Where the parser recovered from a syntax error, an attribute may not
    // stand where the tree puts it, or in no node at all: the text itself is
    // searched for values assigned to secret-looking names.
    if (node.has_error()) text = mask_assigned_secrets(text, true);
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
