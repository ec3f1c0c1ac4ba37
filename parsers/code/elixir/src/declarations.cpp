// Modules, functions, structs, protocols, imports and the call sites inside
// function bodies.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "core/src/ascii.h"
#include "core/src/unicode.h"
#include "parsers/code/elixir/src/steps.h"

namespace tarv_parser_elixir {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace uc = tarv_core::unicode;
using tarv_code_domain::CallQualifier;

namespace {

// Keywords and definition heads: a call with one of these names is no call
// site.
constexpr std::array<std::string_view, 13> kNotCalls = {
    "if", "do", "def", "use", "end", "defp", "case", "cond", "alias", "import", "defmodule", "defstruct", "defprotocol",
};

bool is_not_call(std::string_view name) {
  for (std::string_view w : kNotCalls)
    if (w == name) return true;
  return false;
}

Syn first_named_of_kind(Syn n, std::string_view kind) {
  for (Syn c : tarv_ts::named_children(n))
    if (c.kind() == kind) return c;
  return Syn();
}

std::string_view target_text(Syn call, std::string_view src) {
  if (call.kind() != "call") return {};
  Syn t = call.field("target");
  return t.is_null() ? std::string_view() : tarv_ts::text_of(t, src);
}

std::string child_qname(std::string_view scope, std::string_view name) {
  std::string q(scope);
  q.append("::").append(name);
  return q;
}

void push_entity(NodeId id, NodeKindId kind, std::string_view name, const std::string& qname, NodeId parent,
                 tarv_core::EdgeCategoryId category, std::vector<tarv_core::Cell> cells, const FileCtx& f,
                 ElixirParseState& st) {
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
  st.edges.push_back(tarv_core::Edge{parent, id, category, tarv_core::Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
}

constexpr std::string_view kCurrentModule = "__MODULE__";

// `__MODULE__` or `__MODULE__.Rest` as written: the rest after it, or
// nothing for any other text.
std::optional<std::string_view> after_current_module(std::string_view text) {
  if (!text.starts_with(kCurrentModule)) return std::nullopt;
  std::string_view rest = text.substr(kCurrentModule.size());
  if (rest.empty()) return rest;
  if (rest.front() != '.') return std::nullopt;
  return rest;
}

void collect_call_sites(Syn do_block, NodeId caller, const std::string& module_name, std::string_view src,
                        ElixirParseState& st) {
  std::vector<Syn> stack{do_block};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    if (n.kind() == "call") {
      Syn target = n.field("target");
      if (!target.is_null() && target.kind() == "identifier") {
        std::string_view name = tarv_ts::text_of(target, src);
        if (!is_not_call(name))
          st.calls.push_back(tarv_code_domain::CallSite{caller, CallQualifier::Bare{std::string(name)}, tarv_ts::row_of(n)});
      } else if (!target.is_null() && target.kind() == "dot") {
        std::string_view text = tarv_ts::text_of(target, src);
        size_t dot = text.rfind('.');
        std::string_view base = dot == std::string_view::npos ? text : text.substr(0, dot);
        std::string_view name = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
        // `fun.(x)` calls an anonymous function: there is no name to bind.
        if (!name.empty()) {
          // `__MODULE__.f(x)` calls the enclosing module by its name.
          std::string qualifier(base);
          if (std::optional<std::string_view> rest = after_current_module(base); rest && !module_name.empty())
            qualifier = module_name + std::string(*rest);
          st.calls.push_back(tarv_code_domain::CallSite{
              caller, CallQualifier::Attribute{std::move(qualifier), std::string(name)}, tarv_ts::row_of(n)});
        }
      }
    }
    for (Syn c : tarv_ts::named_children(n))
      if (c.kind() != "anonymous_function") stack.push_back(c);
  }
}

// A module whose body is being walked, with the doc waiting for the next
// function and the functions already documented.
struct ModuleFrame {
  Place inner;  // what the body's statements see
  tarv_ts::Kids body;
  size_t next = 0;
  std::optional<DocChoice> pending;
  absl::flat_hash_set<std::string> documented;
};

void visit_defmodule(Syn call, const Place& at, const FileCtx& f, ElixirParseState& st,
                     std::vector<ModuleFrame>& stack) {
  Syn args = find_args(call);
  if (args.is_null()) return;
  std::string_view name = first_arg_text(args, f.src);
  // `defmodule __MODULE__.Helpers` inside a module is that module's Helpers,
  // as a plain nested `defmodule Helpers` is.
  if (std::optional<std::string_view> rest = after_current_module(name); rest && !stack.empty() && rest->size() > 1)
    name = rest->substr(1);
  if (name.empty() || !f.admits_depth(stack.size() + 1)) return;
  std::string qname = child_qname(at.qname, name);
  size_t dot = name.rfind('.');
  std::string_view short_name = dot == std::string_view::npos ? name : name.substr(dot + 1);
  Syn block = do_block_of(call);
  DocChoice doc = block.is_null() ? DocChoice::absent() : moduledoc_choice(block, f.src);
  count_moduledoc(doc, st);
  NodeId id = f.id(nk::PACKAGE, qname);
  push_entity(id, nk::PACKAGE, short_name, qname, at.id, ec::CONTAINS, entity_cells_with_doc(call, at, doc, f), f, st);
  if (block.is_null()) return;
  ModuleFrame fr;
  std::string module_name = at.module_name.empty() ? std::string(name) : at.module_name + "." + std::string(name);
  fr.inner = Place{std::move(qname), id, block, call, std::move(module_name)};
  fr.body = tarv_ts::named_children(block);
  stack.push_back(std::move(fr));
}

// The name `alias X, as: Name` gives X in place of its last segment.
std::optional<std::string> alias_as(Syn args, std::string_view src) {
  Syn value = keyword_value(args, "as", "alias", src);
  if (value.is_null()) return std::nullopt;
  return std::string(uc::trim(tarv_ts::text_of(value, src)));
}

// `MyApp.{Repo, Accounts.User}` names MyApp.Repo and MyApp.Accounts.User;
// any other text, or braces holding anything but module names, is one path
// as written.
std::vector<std::string> brace_paths(std::string_view written) {
  const size_t open = written.find(".{");
  if (open == std::string_view::npos || !written.ends_with('}')) return {std::string(written)};
  const std::string_view prefix = written.substr(0, open);
  std::string_view inner = written.substr(open + 2, written.size() - open - 3);
  std::vector<std::string> out;
  while (!inner.empty()) {
    const size_t comma = inner.find(',');
    std::string_view item = uc::trim(inner.substr(0, comma));
    inner = comma == std::string_view::npos ? std::string_view() : inner.substr(comma + 1);
    if (item.empty() && inner.empty()) break;  // a trailing comma
    const bool module_name = !item.empty() && tarv_core::ascii::is_upper(item.front()) &&
                             std::all_of(item.begin(), item.end(), [](char c) {
                               return tarv_core::ascii::is_alnum(c) || c == '_' || c == '.';
                             });
    if (!module_name) return {std::string(written)};
    out.push_back(std::string(prefix) + "." + std::string(item));
  }
  if (out.empty()) return {std::string(written)};
  return out;
}

// One statement; a module pushes its body onto `stack`.
void dispatch(Syn node, const Place& at, const FileCtx& f, ElixirParseState& st, std::vector<ModuleFrame>& stack) {
  std::string_view head = target_text(node, f.src);
  if (head.empty()) return;
  if (head == "def" || head == "defp") {
    visit_def(node, at, DocChoice::absent(), f, st);
  } else if (head == "defmodule") {
    visit_defmodule(node, at, f, st, stack);
  } else if (head == "defstruct") {
    visit_defstruct(node, at, f, st);
  } else if (head == "defprotocol") {
    visit_defprotocol(node, at, f, st);
  } else if (head == "use" || head == "alias" || head == "import") {
    Syn args = find_args(node);
    if (args.is_null()) return;
    std::string_view first = first_arg_text(args, f.src);
    if (first.empty()) return;
    // `alias __MODULE__.Helpers` names the enclosing module's Helpers.
    std::string written(first);
    if (std::optional<std::string_view> rest = after_current_module(first); rest && !at.module_name.empty())
      written = at.module_name + std::string(*rest);
    const std::vector<std::string> paths = head == "use" ? std::vector<std::string>{written} : brace_paths(written);
    const std::optional<std::string> as = head == "alias" && paths.size() == 1 ? alias_as(args, f.src) : std::nullopt;
    for (const std::string& path : paths) {
      // `import X` brings X's functions to plain calls: every name of it.
      tarv_code_domain::ImportTarget target;
      if (head == "import")
        target = tarv_code_domain::ImportTarget::Symbol{path, "*", std::nullopt, 0};
      else
        target = tarv_code_domain::ImportTarget::Module{path, as};
      st.imports.push_back(
          tarv_code_domain::ImportStmt{std::string(f.file_qname), std::move(target), tarv_ts::row_of(node)});
    }
  }
}

bool is_attribute(Syn node) {
  if (node.kind() != "unary_operator") return false;
  Syn op = node.field("operator");
  return !op.is_null() && op.kind() == "@";
}

// One statement of a module body, under the doc rules: @doc waits for the
// next def; anything but comments and attributes in between drops it.
void body_step(Syn c, const FileCtx& f, ElixirParseState& st, std::vector<ModuleFrame>& stack) {
  ModuleFrame& fr = stack.back();
  if (c.kind() == "comment") return;
  if (std::optional<DocAttrValue> attr = doc_attr_text(c, f.src)) {
    if (attr->attr == DocAttr::Doc) fr.pending = std::move(attr->choice);
    return;
  }
  if (is_attribute(c)) {
    // `@doc` above `@callback` documents the callback, not the next def.
    if (std::optional<Syn> call = attribute_call(c)) {
      std::string_view name = target_text(*call, f.src);
      if (name == "callback" || name == "macrocallback") fr.pending.reset();
    }
    return;
  }
  std::string_view head = target_text(c, f.src);
  if (head == "def" || head == "defp") {
    std::string_view name = extract_def_name(find_args(c), f.src);
    if (!name.empty()) {
      DocChoice doc;
      if (fr.pending) {
        fr.documented.emplace(std::string(name));
        doc = std::move(*fr.pending);
      } else {
        doc.kind = fr.documented.contains(std::string(name)) ? DocChoice::Kind::Documented : DocChoice::Kind::Absent;
      }
      fr.pending.reset();
      visit_def(c, fr.inner, doc, f, st);
      return;
    }
  }
  fr.pending.reset();
  Place inner = fr.inner;  // `fr` does not survive a push
  dispatch(c, inner, f, st, stack);
}

}  // namespace

Syn find_args(Syn call) { return call.is_null() ? Syn() : first_named_of_kind(call, "arguments"); }

Syn keyword_value(Syn arguments, std::string_view key, std::string_view kind, std::string_view source) {
  for (Syn kw : tarv_ts::named_children(arguments)) {
    if (kw.kind() != "keywords") continue;
    for (Syn pair : tarv_ts::named_children(kw)) {
      if (pair.kind() != "pair") continue;
      std::string_view k = uc::trim(tarv_ts::text_of(pair.field("key"), source));
      while (k.ends_with(':')) k.remove_suffix(1);
      Syn value = pair.field("value");
      if (k == key && !value.is_null() && value.kind() == kind) return value;
    }
  }
  return Syn();
}
Syn do_block_of(Syn call) { return call.is_null() ? Syn() : first_named_of_kind(call, "do_block"); }

std::string_view first_arg_text(Syn arguments, std::string_view source) {
  if (arguments.is_null()) return {};
  for (Syn c : tarv_ts::named_children(arguments)) {
    std::string_view t = uc::trim(tarv_ts::text_of(c, source));
    if (!t.empty()) return t;
    std::string_view k = c.kind();
    if (k == "atom" || k == "identifier" || k == "alias") return {};
  }
  return {};
}

std::string_view extract_def_name(Syn arguments, std::string_view source) {
  if (arguments.is_null()) return {};
  for (Syn c : tarv_ts::named_children(arguments)) {
    // `def f(x) when x > 0`: the clause head is the guard's left side.
    if (c.kind() == "binary_operator") {
      Syn op = c.field("operator");
      if (!op.is_null() && op.kind() == "when" && !c.field("left").is_null()) c = c.field("left");
    }
    if (c.kind() == "identifier") return tarv_ts::text_of(c, source);
    if (c.kind() == "call") {
      if (Syn t = c.field("target"); !t.is_null()) return tarv_ts::text_of(t, source);
    }
  }
  return {};
}

void visit_node(Syn node, const Place& at, const FileCtx& f, ElixirParseState& st) {
  std::vector<ModuleFrame> stack;
  dispatch(node, at, f, st, stack);
  while (!stack.empty()) {
    ModuleFrame& fr = stack.back();
    if (fr.next >= fr.body.size()) {
      stack.pop_back();
      continue;
    }
    body_step(fr.body[fr.next++], f, st, stack);
  }
}

void visit_def(Syn call, const Place& at, const DocChoice& doc, const FileCtx& f, ElixirParseState& st) {
  std::string_view name = extract_def_name(find_args(call), f.src);
  if (name.empty()) return;
  if (doc.kind == DocChoice::Kind::Text && !doc.text.empty()) ++st.docs_attached;
  if (doc.kind == DocChoice::Kind::Hidden) ++st.hidden_docs;
  std::string qname = child_qname(at.qname, name);
  NodeId id = f.id(nk::FUNCTION, qname);
  push_entity(id, nk::FUNCTION, name, qname, at.id, ec::DEFINES, entity_cells_with_doc(call, at, doc, f), f, st);
  for (Syn c : tarv_ts::named_children(call))
    if (c.kind() == "do_block") collect_call_sites(c, id, at.module_name, f.src, st);
  collect_clients(call, id, f, st);
}

void visit_defstruct(Syn call, const Place& at, const FileCtx& f, ElixirParseState& st) {
  std::string qname = child_qname(at.qname, "__struct__");
  push_entity(f.id(nk::STRUCT, qname), nk::STRUCT, "__struct__", qname, at.id, ec::DEFINES,
              entity_cells_with_doc(call, at, DocChoice::absent(), f), f, st);
}

void visit_defprotocol(Syn call, const Place& at, const FileCtx& f, ElixirParseState& st) {
  std::string_view name = first_arg_text(find_args(call), f.src);
  if (name.empty()) return;
  std::string qname = child_qname(at.qname, name);
  Syn block = do_block_of(call);
  DocChoice doc = block.is_null() ? DocChoice::absent() : moduledoc_choice(block, f.src);
  count_moduledoc(doc, st);
  push_entity(f.id(nk::INTERFACE, qname), nk::INTERFACE, name, qname, at.id, ec::DEFINES,
              entity_cells_with_doc(call, at, doc, f), f, st);
}

}  // namespace tarv_parser_elixir
