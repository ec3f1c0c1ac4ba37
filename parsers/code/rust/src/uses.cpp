// `use` declarations, flattened to one ImportStmt per leaf of the use tree:
// `use a::{b, c::d as e, f::*}` gives a / b, a::c / d as e and a::f / "*".
// Groups nest as deep as the source does, so the tree is walked with a
// stack.
#include "core/src/unicode.h"
#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

using tarv_code_domain::ImportStmt;
using tarv_code_domain::ImportTarget;
using tarv_ts::text_of;

// The node's text without white space and without leading "::".
std::string use_path_text(Node node, std::string_view src) {
  std::string_view t = text_of(node, src);
  std::string out;
  out.reserve(t.size());
  for (size_t i = 0; i < t.size();) {
    auto d = tarv_core::unicode::decode(t, i);
    if (!tarv_core::unicode::is_white_space(d.cp)) out.append(t.substr(i, d.len));
    i += d.len;
  }
  size_t lead = 0;
  while (out.compare(lead, 2, "::") == 0) lead += 2;
  return out.substr(lead);
}

std::string join_use_path(std::string_view prefix, std::string_view text) {
  if (prefix.empty()) return std::string(text);
  if (text.empty()) return std::string(prefix);
  std::string out(prefix);
  out.append("::").append(text);
  return out;
}

void push_use(std::string path, std::optional<std::string> alias, uint32_t line, std::string_view from_module,
              ParseAcc& acc) {
  if (path.empty()) return;
  size_t cut = path.rfind("::");
  ImportTarget target;
  if (cut == std::string::npos) {
    target = ImportTarget::Module{std::move(path), std::move(alias)};
  } else if (path.compare(cut + 2, std::string::npos, "self") == 0) {
    target = ImportTarget::Module{path.substr(0, cut), std::move(alias)};
  } else {
    target = ImportTarget::Symbol{path.substr(0, cut), path.substr(cut + 2), std::move(alias), 0};
  }
  acc.imports.push_back(ImportStmt{std::string(from_module), std::move(target), line});
}

}  // namespace

void walk_use_tree(Node node, std::string_view prefix, std::string_view from_module, const FileCtx& f, ParseAcc& acc) {
  struct Item {
    Node node;
    std::string prefix;
  };
  std::vector<Item> stack{{node, std::string(prefix)}};
  while (!stack.empty()) {
    Item it = std::move(stack.back());
    stack.pop_back();
    Node n = it.node;
    std::string_view k = n.kind();
    if (k == "identifier" || k == "scoped_identifier" || k == "self" || k == "crate" || k == "super") {
      push_use(join_use_path(it.prefix, use_path_text(n, f.src)), std::nullopt, n.start_row(), from_module, acc);
    } else if (k == "use_as_clause") {
      Node path = n.field(field_ids().path), alias = n.field(field_ids().alias);
      if (path.is_null() || alias.is_null()) continue;
      push_use(join_use_path(it.prefix, use_path_text(path, f.src)), std::string(text_of(alias, f.src)),
               n.start_row(), from_module, acc);
    } else if (k == "use_list") {
      tarv_ts::Kids kids = tarv_ts::named_children(n);
      for (size_t i = kids.size(); i-- > 0;) stack.push_back(Item{kids[i], it.prefix});
    } else if (k == "scoped_use_list") {
      Node path = n.field(field_ids().path);
      std::string p = path.is_null() ? std::string() : use_path_text(path, f.src);
      if (Node list = n.field(field_ids().list); !list.is_null()) stack.push_back(Item{list, join_use_path(it.prefix, p)});
    } else if (k == "use_wildcard") {
      std::string w = use_path_text(n, f.src);
      while (!w.empty() && w.back() == '*') w.pop_back();
      while (w.size() >= 2 && w.compare(w.size() - 2, 2, "::") == 0) w.resize(w.size() - 2);
      std::string m = join_use_path(it.prefix, w);
      if (m.empty()) continue;
      acc.imports.push_back(
          ImportStmt{std::string(from_module), ImportTarget::Symbol{std::move(m), "*", std::nullopt, 0}, n.start_row()});
    }
  }
}

}  // namespace tarv_parser_rust
