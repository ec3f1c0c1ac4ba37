// Declarations: the MODULE node, CLASS, FUNCTION and METHOD nodes with their
// DEFINES edges, cells and navigation records, base classes as INHERITS_FROM
// references, docstrings, property accessors and the written types of
// parameters and return values.
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/unicode.h"
#include "doc/src/comments.h"
#include "doc/src/entity_cells.h"
#include "doc/src/position.h"
#include "parsers/code/python/src/steps.h"
#include "parsers/kit/src/parse_entry.h"

namespace tarv_parser_python {

namespace nk = tarv_code_domain::node_kind;
namespace ct = tarv_code_domain::cell_type;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;
using tarv_code_domain::clamp_line;

namespace {

// The docstring of a module or a definition body: the first statement when
// it is a lone string literal, its lines trimmed and joined by blanks as doc
// comments are, and capped.
std::optional<std::string> docstring(Node body, std::string_view src) {
  if (body.is_null()) return std::nullopt;
  tarv_ts::Cursor c(body);
  if (!c.goto_first_child()) return std::nullopt;
  Node first;
  do {
    Node k = c.node();
    if (!k.is_named() || k.kind() == "comment") continue;
    first = k;
    break;
  } while (c.goto_next_sibling());
  if (first.is_null() || first.kind() != "expression_statement" || first.named_child_count() != 1) return std::nullopt;
  auto value = plain_string(first.named_child(0), src);
  if (!value) return std::nullopt;
  std::string joined;
  std::string_view rest = *value;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = tarv_core::unicode::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined += line;
  }
  if (joined.empty()) return std::nullopt;
  return tarv_doc::cap_doc(joined);
}

// The doc of a definition: its docstring, else the comment block written
// before it.
std::optional<std::string> def_doc(FileCtx& ctx, Node def, Node span, const DefSite& site) {
  auto doc = docstring(def.field(fields().body), ctx.src);
  if (!doc) doc = ctx.docs->leading_doc(span, site.parent, site.grandparent);
  return doc;
}

std::optional<std::string> doc_of(const tarv_core::Node& node) {
  for (const tarv_core::Cell& c : node.cells)
    if (c.cell_type == ct::DOC) return c.payload.str();
  return std::nullopt;
}

// CODE and POSITION cover the whole definition, decorators included (they
// are kept as annotations are elsewhere: in the declaration's own text); DOC
// is the docstring, else the comment block written before the definition.
//
// A qname declared again keeps its one node record, whose cells follow the
// defs a running program can be in: an `@overload` stub (`stub`) only
// declares until the implementation comes, which then gives the cells
// alone. A def that follows the previous one with no code between them (a
// property's setter after its getter, the `else:` twin of a def under
// `if`) widens the span to itself, the first one's doc kept; one further
// off leaves the span as it is, since a span over both would claim the
// code between for the function. The other records repeat as every def
// makes them.
NodeId push_decl(FileCtx& ctx, tarv_core::NodeKindId kind, std::string_view name, const std::string& qname, Node def,
                 const DefSite& site, NodeId parent, bool stub) {
  NodeId id = NodeId::from_parts("code", ctx.repo, kind, qname);
  Node span = site.outer.is_null() ? def : site.outer;
  auto [at, fresh] = ctx.declared.try_emplace(id);
  FileCtx::Declared& d = at->second;
  if (fresh) {
    d = {ctx.nodes.size(), span, span, stub, false};
    ctx.nodes.push_back(tarv_core::Node{id, ctx.repo, tarv_core::Confidence::Strong,
                                        tarv_doc::entity_cells(span, span, ctx.src, ctx.path, def_doc(ctx, def, span, site))});
  } else if (!stub && !d.settled) {
    tarv_core::Node& node = ctx.nodes[d.node];
    if (d.stubs) {
      d = {d.node, span, span, false, false};
      node.cells = tarv_doc::entity_cells(span, span, ctx.src, ctx.path, def_doc(ctx, def, span, site));
    } else if (ctx.code_mark < d.last.end_byte()) {
      d.last = span;
      node.cells = tarv_doc::entity_cells(d.first, span, ctx.src, ctx.path, doc_of(node));
    } else {
      d.settled = true;
    }
  }
  ctx.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  ctx.nav.record(id, name, qname, kind, parent);
  return id;
}

// A base class expression as a reference qualifier: `Base`, `mod.Base`,
// `a.b.Base` (base "a.b"), `Generic[T]` as `Generic`.
std::optional<CallQualifier> base_qualifier(Node e, std::string_view src) {
  if (e.kind() == "subscript") e = e.field(fields().value);
  if (e.is_null()) return std::nullopt;
  if (e.kind() == "identifier") {
    std::string_view name = text_of(e, src);
    if (name == "object") return std::nullopt;
    return CallQualifier{CallQualifier::Bare{std::string(name)}};
  }
  if (e.kind() == "attribute") {
    auto base = dotted_text(e.field(fields().object), src);
    if (!base) return std::nullopt;
    return CallQualifier{
        CallQualifier::Attribute{std::move(*base), std::string(text_of(e.field(fields().attribute), src))}};
  }
  return std::nullopt;
}

// Whitespace runs of a signature folded to one blank.
std::string fold_blanks(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool blank = false;
  for (char c : t) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string_view decorator_text(Node dec, std::string_view src) {
  std::string_view t = tarv_core::unicode::trim(text_of(dec, src));
  if (!t.empty() && t.front() == '@') t.remove_prefix(1);
  return tarv_core::unicode::trim(t);
}

// `@overload`, `@typing.overload`, `@t.overload`: a stub that only states a
// signature of the def that follows it.
bool overload_stub(std::span<const Node> decorators, std::string_view src) {
  for (Node d : decorators) {
    std::string_view t = decorator_text(d, src);
    size_t dot = t.rfind('.');
    if (dot != std::string_view::npos) t = tarv_core::unicode::trim(t.substr(dot + 1));
    if (t == "overload") return true;
  }
  return false;
}

}  // namespace

void declare_module(FileCtx& ctx) {
  // CODE is the whole text, the comments around the first and last statement
  // included; DOC is the module docstring.
  std::vector<tarv_core::Cell> cells;
  cells.push_back({ct::CODE, tarv_doc::code_text(ctx.src, ctx.src)});
  cells.push_back({ct::POSITION, tarv_core::CellPayload::json(tarv_doc::position_json(ctx.root, ctx.path))});
  if (auto doc = docstring(ctx.root, ctx.src)) cells.push_back({ct::DOC, tarv_core::CellPayload::text(*doc)});
  ctx.module_id = tarv_parser_kit::record_module(ctx, ctx.file_qname, ctx.repo, std::move(cells),
                                          tarv_parser_kit::last_segment(ctx.file_qname));
}

std::optional<Scope> declare_class(FileCtx& ctx, Node cls, const DefSite& site, const Scope& parent) {
  std::string_view name = text_of(cls.field(fields().name), ctx.src);
  if (name.empty()) return std::nullopt;
  std::string qname = parent.qname + "::" + std::string(name);
  NodeId id = push_decl(ctx, nk::CLASS, name, qname, cls, site, parent.id, false);

  if (Node bases = cls.field(fields().superclasses); !bases.is_null()) {
    for (Node b : named_children(bases)) {
      auto q = base_qualifier(b, ctx.src);
      if (!q) continue;
      ctx.unresolved.push_back({id, ctx.module_id, std::move(*q), ec::INHERITS_FROM, clamp_line(b.start_row())});
    }
  }

  if (parent.kind == Scope::Kind::Class && parent.class_id)
    ctx.class_members.insert(std::pair(*parent.class_id, std::string(name)));

  Scope s;
  s.kind = Scope::Kind::Class;
  s.id = id;
  s.qname = std::move(qname);
  s.class_id = id;
  return s;
}

std::optional<Scope> declare_function(FileCtx& ctx, Node fn, const DefSite& site, const Scope& parent) {
  std::string_view name = text_of(fn.field(fields().name), ctx.src);
  if (name.empty()) return std::nullopt;
  bool method = parent.kind == Scope::Kind::Class;
  tarv_core::NodeKindId kind = method ? nk::METHOD : nk::FUNCTION;
  std::string qname = parent.qname + "::" + std::string(name);
  NodeId id = push_decl(ctx, kind, name, qname, fn, site, parent.id, overload_stub(site.decorators, ctx.src));

  bool classmethod = false;
  if (method) {
    for (Node d : site.decorators) {
      std::string_view t = decorator_text(d, ctx.src);
      if (t == "classmethod") classmethod = true;
      if (t == "property") ctx.accessors.insert(id);
      if (t == "abstractmethod" || t == "abc.abstractmethod")
        ctx.nav.record_fact(id, tarv_code_domain::NavFact{tarv_code_domain::NavFact::ClassMethod{}});
    }
  }

  Scope s;
  s.kind = Scope::Kind::Function;
  s.id = id;
  s.qname = std::move(qname);
  if (method) s.class_id = parent.class_id;

  // Every parameter is a name the function binds; annotations type the
  // parameters as locals, the receiver of a method (its first parameter)
  // skipped.
  Node params = fn.field(fields().parameters);
  bool first = true;
  for (Node p : named_children(params)) {
    std::string_view k = p.kind();
    bool receiver = method && first;
    first = false;
    Node bound = k == "default_parameter" || k == "typed_default_parameter" ? p.field(fields().name) : p;
    if (!bound.is_null() && bound.kind() != "identifier") bound = bound.named_child(0);
    if (!bound.is_null() && bound.kind() != "identifier") bound = bound.named_child(0);  // `*args: T`
    if (!bound.is_null() && bound.kind() == "identifier") s.bound.insert(std::string(text_of(bound, ctx.src)));
    // The class a classmethod is given: a module-level one is named by its
    // module.
    if (receiver && classmethod && k == "identifier" && parent.qname.rfind("::") == ctx.file_qname.size() &&
        parent.qname.starts_with(ctx.file_qname)) {
      s.cls_param = text_of(p, ctx.src);
      s.own_class = parent.qname.substr(ctx.file_qname.size() + 2);
    }
    if (receiver || (k != "typed_parameter" && k != "typed_default_parameter")) continue;
    Node name_node = k == "typed_default_parameter" ? p.field(fields().name) : p.named_child(0);
    if (name_node.is_null() || name_node.kind() != "identifier") continue;
    std::string type = annotated_type(ctx, text_of(p.field(fields().type), ctx.src));
    if (type.empty()) continue;
    std::string var(text_of(name_node, ctx.src));
    ctx.nav.record_local_type(id, var, type);
    s.locals[var] = std::move(type);
  }

  std::string_view ret = tarv_core::unicode::trim(text_of(fn.field(fields().return_type), ctx.src));
  ctx.nav.record_return_type(id, ret);
  if (method && parent.class_id) {
    ctx.class_members.insert(std::pair(*parent.class_id, std::string(name)));
    if (std::string type = annotated_type(ctx, ret); !type.empty())
      ctx.method_returns.insert_or_assign(std::pair(*parent.class_id, std::string(name)), std::move(type));
  }
  if (method) {
    std::string sig = fold_blanks(text_of(params, ctx.src));
    if (!ret.empty()) sig += " -> " + fold_blanks(ret);
    ctx.nav.record_method_sig(id, sig);
  }
  return s;
}

}  // namespace tarv_parser_python
