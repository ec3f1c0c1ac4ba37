// ActiveRecord: model classes with their tables, and query calls on model
// constants inside methods.
#include <array>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/naming/data_entity.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "parsers/code/ruby/src/steps.h"

namespace tarv_parser_ruby {
namespace {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;

constexpr std::array<std::string_view, 21> kNonModels{
    "Dir",   "ENV",   "Set",    "Time",   "Date",   "Math",    "File",     "JSON",         "Hash", "Rails", "Array",
    "Float", "Range", "Kernel", "Logger", "String", "Struct",  "Integer",  "DateTime",     "ActiveRecord",
    "ApplicationRecord"};

constexpr std::array<std::string_view, 18> kQueryMethods{
    "all",     "find",     "last",      "where",      "first",      "pluck",       "count",
    "create",  "find_by",  "exists?",   "create!",    "find_by!",   "find_each",   "update_all",
    "delete_all", "destroy_all", "find_or_create_by", "find_or_initialize_by"};

template <size_t N>
bool in(const std::array<std::string_view, N>& words, std::string_view w) {
  for (std::string_view x : words)
    if (x == w) return true;
  return false;
}

// Whether a query receiver can name a model class. Besides the constants
// above, Ruby's own `Encoding` and `Find` answer `find` without a table, and
// a constant written without a lower-case letter (`ARGV`, `WIN_PATTERNS`)
// holds a value, whose `find` or `count` is the collection's own.
bool model_receiver(std::string_view name) {
  if (name.empty() || in(kNonModels, name) || name == "Encoding" || name == "Find") return false;
  // Letters past ASCII are given the benefit of the doubt.
  for (char ch : name)
    if ((ch >= 'a' && ch <= 'z') || static_cast<unsigned char>(ch) >= 0x80) return true;
  return false;
}

NodeId entity_id(std::string_view name, std::string& qname, FileCtx& f) {
  qname = "data_entity:sql:" + std::string(name);
  return f.id(nk::DATA_ENTITY, qname);
}

}  // namespace

std::optional<std::string> plain_string_literal(Node n, std::string_view src) {
  if (!is(n, "string")) return std::nullopt;
  std::string out;
  for (Node c : named_children(n)) {
    if (c.kind() != "string_content" && c.kind() != "escape_sequence") return std::nullopt;
    out += text_of(c, src);
  }
  std::string_view t = uc::trim(out);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

void model_class(Node decl, std::string_view name, NodeId class_id, FileCtx& f) {
  const Fields& fl = fields();
  Node super = decl.field(fl.superclass);
  if (super.is_null() || super.named_child_count() == 0) return;
  std::string_view base = text_of(super.named_child(0), f.src);
  while (base.starts_with("::")) base.remove_prefix(2);
  if (base != "ActiveRecord::Base" && base != "ApplicationRecord") return;
  size_t sep = name.rfind("::");
  std::string_view model = sep == std::string_view::npos ? name : name.substr(sep + 2);
  if (model.empty() || in(kNonModels, model)) return;

  std::optional<std::string> table;
  bool abstract = false;
  if (Node body = decl.field(fl.body); !body.is_null()) {
    for (Node a : named_children(body)) {
      if (a.kind() != "assignment") continue;
      Node left = a.field(fl.left);
      if (!is(left, "call") || !is(left.field(fl.receiver), "self")) continue;
      std::string_view method = text_of(left.field(fl.method), f.src);
      Node right = a.field(fl.right);
      if (method == "table_name") {
        if (auto t = plain_string_literal(right, f.src)) table = std::move(t);
      } else if (method == "abstract_class") {
        abstract = is(right, "true");
      }
    }
  }
  if (abstract) return;
  std::optional<tarv_core::Cell> cell;
  if (table) {
    cell = tarv_code_domain::data_entity::table_cell(*table, "activerecord");
    ++f.st.table_cell_count;
  }
  ++f.st.model_count;
  std::string qname;
  NodeId id = entity_id(model, qname, f);
  if (f.st.entity_ids.insert(id).second) {
    f.st.entity_at.emplace(id, f.st.nodes.size());
    std::vector<tarv_core::Cell> cells;
    if (cell) cells.push_back(std::move(*cell));
    f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
    f.st.nav.record(id, model, qname, nk::DATA_ENTITY, class_id);
  } else {
    tarv_core::Node& existing = f.st.nodes[f.st.entity_at.at(id)];
    existing.confidence = tarv_core::Confidence::Strong;
    if (cell) existing.cells.push_back(std::move(*cell));
  }
  f.st.edges.push_back(tarv_core::Edge{class_id, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
}

void query_site(Node call, NodeId from, FileCtx& f) {
  const Fields& fl = fields();
  Node receiver = call.field(fl.receiver);
  if (!is(receiver, "constant")) return;
  std::string_view model = text_of(receiver, f.src);
  if (!model_receiver(model)) return;
  if (!in(kQueryMethods, text_of(call.field(fl.method), f.src))) return;
  std::string qname;
  NodeId id = entity_id(model, qname, f);
  if (f.st.entity_ids.insert(id).second) {
    f.st.entity_at.emplace(id, f.st.nodes.size());
    f.st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Medium, {}});
    f.st.nav.record(id, model, qname, nk::DATA_ENTITY, from);
  }
  if (f.st.access_pairs.insert({from, id}).second)
    f.st.edges.push_back(tarv_core::Edge{from, id, ec::ACCESSES_DATA, tarv_core::Confidence::Medium, {}});
}

}  // namespace tarv_parser_ruby
