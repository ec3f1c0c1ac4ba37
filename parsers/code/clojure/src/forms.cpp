// Top-level forms: requires and aliases, definitions, protocols, and the
// calls made inside function definitions.
#include <array>
#include <string>
#include <vector>

#include "code-domain/src/edge_category.h"
#include "code-domain/src/node_kind.h"
#include "doc/src/entity_cells.h"
#include "parsers/code/clojure/src/steps.h"

namespace tarv_parser_clojure {

namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
using tarv_code_domain::CallQualifier;

namespace {

TSFieldId field(std::string_view name) { return tarv_ts::field_id(tarv_ts::Grammar::Clojure, name); }


// Special forms and definition heads: the head of such a list is no call.
constexpr std::array<std::string_view, 17> kSpecialForms = {
    "if",   "do",   "fn",   "ns",    "def",     "let",     "defn",     "when",      "loop",
    "cond", "case", "defn-", "require", "deftype", "defmacro", "defrecord", "defprotocol",
};

bool is_special_form(std::string_view s) {
  for (std::string_view w : kSpecialForms)
    if (w == s) return true;
  return false;
}

bool opens_nested_fn(std::string_view s) { return s == "fn" || s == "defn" || s == "defn-" || s == "defmacro"; }

// The namespace binds under its own full name, which `(app.util/shout x)`
// writes and to which a call through its alias, `(u/shout x)`, is recorded.
// An alias is not bound itself: a plain call `(u x)` calls a function u,
// never the namespace.
void push_import(std::string_view path, uint32_t line, const FileCtx& f, ClojureParseState& st) {
  st.imports.push_back(tarv_code_domain::ImportStmt{
      std::string(f.file_qname), tarv_code_domain::ImportTarget::Module{std::string(path), std::string(path)}, line});
}

// `[a.b :refer [f g]]`: each referred name is imported from the namespace.
void push_referred(Syn vector, std::string_view ns, const FileCtx& f, ClojureParseState& st) {
  tarv_ts::Kids vs = values(vector);
  for (size_t i = 0; i + 1 < vs.size(); ++i) {
    if (vs[i].kind() != "kwd_lit" || tarv_ts::text_of(vs[i], f.src) != ":refer" || vs[i + 1].kind() != "vec_lit")
      continue;
    for (Syn name : values(vs[i + 1])) {
      if (name.kind() != "sym_lit") continue;
      std::string_view n = sym_text(name, f.src);
      if (n.empty()) continue;
      st.imports.push_back(tarv_code_domain::ImportStmt{
          std::string(f.file_qname),
          tarv_code_domain::ImportTarget::Symbol{std::string(ns), std::string(n), std::nullopt, 0},
          tarv_ts::row_of(name)});
    }
  }
}

void push_entity(NodeId id, NodeKindId kind, std::string_view name, const std::string& qname, NodeId parent,
                 std::vector<tarv_core::Cell> cells, const FileCtx& f, ClojureParseState& st) {
  st.nodes.push_back(tarv_core::Node{id, f.repo, tarv_core::Confidence::Strong, std::move(cells)});
  st.edges.push_back(tarv_core::Edge{parent, id, ec::DEFINES, tarv_core::Confidence::Strong, {}});
  st.nav.record(id, name, qname, kind, parent);
}

std::string child_qname(std::string_view scope, std::string_view name) {
  std::string q(scope);
  q.append("::").append(name);
  return q;
}

void visit_function(Syn form, Syn root, std::string_view head, const FileCtx& f, ClojureParseState& st) {
  std::optional<std::string_view> name = second_symbol(form, f.src);
  if (!name) return;
  std::string qname = child_qname(f.file_qname, *name);
  std::optional<std::string> doc = form_docstring(form, f.src, head == "def" ? DocMode::Def : DocMode::Defn);
  if (doc) ++st.def_docs;
  NodeId id = f.id(nk::FUNCTION, qname);
  push_entity(id, nk::FUNCTION, *name, qname, f.module_id, entity_cells(form, root, f, std::move(doc)), f, st);
  collect_calls(form, id, st, f.src);
  collect_clients(form, id, f, st);
}

void visit_type(Syn form, Syn root, const FileCtx& f, ClojureParseState& st) {
  std::optional<std::string_view> name = second_symbol(form, f.src);
  if (!name) return;
  std::string qname = child_qname(f.file_qname, *name);
  push_entity(f.id(nk::STRUCT, qname), nk::STRUCT, *name, qname, f.module_id,
              entity_cells(form, root, f, std::nullopt), f, st);
}

void visit_protocol(Syn form, Syn root, const FileCtx& f, ClojureParseState& st) {
  std::optional<std::string_view> name = second_symbol(form, f.src);
  if (!name) return;
  std::optional<std::string> doc = form_docstring(form, f.src, DocMode::Protocol);
  if (doc) ++st.def_docs;
  std::string qname = child_qname(f.file_qname, *name);
  NodeId id = f.id(nk::INTERFACE, qname);
  push_entity(id, nk::INTERFACE, *name, qname, f.module_id, entity_cells(form, root, f, std::move(doc)), f, st);
  for (Syn sig : tarv_ts::named_children(form)) {
    if (sig.kind() != "list_lit") continue;
    std::optional<std::string_view> method = first_symbol(sig, f.src);
    if (!method) continue;
    std::string mq = child_qname(qname, *method);
    push_entity(f.id(nk::METHOD, mq), nk::METHOD, *method, mq, id,
                tarv_doc::entity_cells(sig, sig, f.src, f.path, f.docs->leading_doc(sig, form, root)), f, st);
  }
}

}  // namespace

std::string_view sym_text(Syn sym, std::string_view source) {
  Syn ns = sym.field("namespace"), name = sym.field("name");
  Syn first = ns.is_null() ? name : ns;
  if (first.is_null() || name.is_null()) return tarv_ts::text_of(sym, source);
  if (first.start_byte() == sym.start_byte()) return tarv_ts::text_of(sym, source);
  std::string_view whole = tarv_ts::text_of(sym, source);
  if (whole.empty()) return whole;
  // Metadata written before the name belongs to the symbol node; the name
  // runs from the namespace (or name) to the end of the symbol.
  uint32_t from = first.start_byte(), to = sym.end_byte();
  return source.substr(from, to - from);
}

std::optional<std::string_view> first_symbol(Syn list, std::string_view source) {
  for (Syn c : tarv_ts::named_children(list))
    if (c.kind() == "sym_lit") return sym_text(c, source);
  return std::nullopt;
}

std::optional<std::string_view> second_symbol(Syn list, std::string_view source) {
  bool seen = false;
  for (Syn c : tarv_ts::named_children(list)) {
    if (c.kind() != "sym_lit") continue;
    if (seen) return sym_text(c, source);
    seen = true;
  }
  return std::nullopt;
}

tarv_ts::Kids values(Syn list) {
  static const TSFieldId kValue = field("value");
  return tarv_ts::field_children(list, kValue);
}

std::optional<HeadSym> head_sym(Syn list, std::string_view source) {
  static const TSFieldId kValue = field("value");
  Syn first = list.field(kValue);
  if (first.is_null() || first.kind() != "sym_lit") return std::nullopt;
  HeadSym h{tarv_ts::text_of(first.field("name"), source), std::nullopt};
  if (Syn ns = first.field("namespace"); !ns.is_null()) h.ns = tarv_ts::text_of(ns, source);
  return h;
}

std::optional<std::string_view> str_content(Syn node, std::string_view source) {
  if (node.is_null() || node.kind() != "str_lit") return std::nullopt;
  std::string_view t = tarv_ts::text_of(node, source);
  if (t.size() < 2 || t.front() != '"' || t.back() != '"') return std::nullopt;
  return t.substr(1, t.size() - 2);
}

std::vector<tarv_core::Cell> entity_cells(Syn node, Syn root, const FileCtx& f, std::optional<std::string> docstring) {
  if (!docstring) docstring = f.docs->leading_doc(node, root, Syn());
  return tarv_doc::entity_cells(node, node, f.src, f.path, std::move(docstring));
}

namespace {

bool is_reader_conditional(Syn n) {
  std::string_view k = n.kind();
  return k == "read_cond_lit" || k == "splicing_read_cond_lit";
}

// The forms a reader conditional reads as, on every platform it names:
// #?(:clj (defn f ...) :cljs (defn g ...)) gives both definitions, and the
// splicing #?@(:clj [(defn f ...) (defn g ...)]) the forms of its vectors.
// Other forms stand for themselves.
std::vector<Syn> platform_forms(Syn n) {
  std::vector<Syn> out;
  std::vector<Syn> stack{n};
  while (!stack.empty()) {
    Syn c = stack.back();
    stack.pop_back();
    if (!is_reader_conditional(c)) {
      out.push_back(c);
      continue;
    }
    tarv_ts::Kids vs = values(c);
    bool splices = c.kind() == "splicing_read_cond_lit";
    for (size_t i = vs.size(); i-- > 0;) {
      if (vs[i].kind() == "kwd_lit") continue;  // the platform
      if (splices && vs[i].kind() == "vec_lit") {
        tarv_ts::Kids spliced = values(vs[i]);
        for (size_t j = spliced.size(); j-- > 0;) stack.push_back(spliced[j]);
      } else {
        stack.push_back(vs[i]);
      }
    }
  }
  return out;
}

}  // namespace

void visit_top(Syn root, const FileCtx& f, ClojureParseState& st) {
  std::vector<Syn> forms;
  for (Syn top : tarv_ts::named_children(root))
    for (Syn form : platform_forms(top)) forms.push_back(form);
  for (Syn form : forms) {
    if (form.kind() != "list_lit") continue;
    std::optional<std::string_view> head = first_symbol(form, f.src);
    if (!head || head->size() < 2 || head->size() > 11) continue;
    if (*head == "ns") {
      std::vector<Syn> clauses;
      for (Syn c : tarv_ts::named_children(form))
        for (Syn clause : platform_forms(c)) clauses.push_back(clause);
      for (Syn clause : clauses) {
        if (clause.kind() != "list_lit") continue;
        std::string_view kw;
        for (Syn c : tarv_ts::named_children(clause))
          if (c.kind() == "kwd_lit") {
            kw = tarv_ts::text_of(c, f.src);
            break;
          }
        if (kw == ":require" || kw == ":use") collect_require(clause, f, st);
      }
      attach_ns_docstring(form, f, st);
    } else if (*head == "require") {
      collect_require(form, f, st);
    } else if (*head == "def" || *head == "defn" || *head == "defn-" || *head == "defmacro") {
      visit_function(form, root, *head, f, st);
    } else if (*head == "deftype" || *head == "defrecord") {
      visit_type(form, root, f, st);
    } else if (*head == "defprotocol") {
      visit_protocol(form, root, f, st);
    }
  }
}

namespace {

// Each `:as` alias of a libspec's values names `ns`.
void alias_as(const tarv_ts::Kids& vs, std::string_view ns, const FileCtx& f, ClojureParseState& st) {
  for (size_t i = 0; i + 1 < vs.size(); ++i)
    if (vs[i].kind() == "kwd_lit" && tarv_ts::text_of(vs[i], f.src) == ":as" && vs[i + 1].kind() == "sym_lit")
      st.aliases[std::string(sym_text(vs[i + 1], f.src))] = std::string(ns);
}

// A prefix list, [clojure [string :as str] set] or (clojure.java io): the
// prefix followed by the names, or libspecs, of the namespaces under it.
bool is_prefix_list(const tarv_ts::Kids& vs) {
  return vs.size() >= 2 && vs[0].kind() == "sym_lit" && (vs[1].kind() == "sym_lit" || vs[1].kind() == "vec_lit");
}

void collect_prefix_list(const tarv_ts::Kids& vs, const FileCtx& f, ClojureParseState& st) {
  std::string_view prefix = sym_text(vs[0], f.src);
  for (size_t i = 1; i < vs.size(); ++i) {
    Syn item = vs[i];
    tarv_ts::Kids spec;
    Syn name = item;
    if (item.kind() == "vec_lit") {
      spec = values(item);
      if (spec.empty()) continue;
      name = spec[0];
    }
    if (name.kind() != "sym_lit") continue;
    std::string ns = std::string(prefix) + "." + std::string(sym_text(name, f.src));
    alias_as(spec, ns, f, st);
    push_import(ns, tarv_ts::row_of(item), f, st);
    if (item.kind() == "vec_lit") push_referred(item, ns, f, st);
  }
}

// ClojureScript's ["react" :as r]: the module a string names; its alias is
// no namespace of its own.
std::optional<std::string_view> js_libspec(const tarv_ts::Kids& vs, const FileCtx& f) {
  if (vs.empty()) return std::nullopt;
  std::optional<std::string_view> module = str_content(vs[0], f.src);
  if (!module || module->empty()) return std::nullopt;
  return module;
}

}  // namespace

void collect_require(Syn list, const FileCtx& f, ClojureParseState& st) {
  std::vector<Syn> specs;
  for (Syn c : tarv_ts::named_children(list))
    for (Syn spec : platform_forms(c)) specs.push_back(spec);
  for (Syn c : specs) {
    std::string_view k = c.kind();
    if (k == "quoting_lit") {
      // (require '[a.b :as x]) names an alias but records no import.
      for (Syn v : values(c))
        if (v.kind() == "vec_lit") {
          record_alias(v, f, st);
          break;
        }
    } else if ((k == "vec_lit" || k == "list_lit") && is_prefix_list(values(c))) {
      collect_prefix_list(values(c), f, st);
    } else if (std::optional<std::string_view> js = k == "vec_lit" ? js_libspec(values(c), f) : std::nullopt) {
      alias_as(values(c), *js, f, st);
      push_import(*js, tarv_ts::row_of(c), f, st);
      push_referred(c, *js, f, st);
    } else if (k == "vec_lit") {
      record_alias(c, f, st);
      for (Syn s : tarv_ts::named_children(c))
        if (s.kind() == "sym_lit") {
          if (std::string_view ns = sym_text(s, f.src); !ns.empty()) {
            push_import(ns, tarv_ts::row_of(c), f, st);
            push_referred(c, ns, f, st);
          }
          break;
        }
    } else if (k == "sym_lit") {
      std::string_view ns = sym_text(c, f.src);
      if (ns != "require") push_import(ns, tarv_ts::row_of(c), f, st);
    }
  }
}

void record_alias(Syn vector, const FileCtx& f, ClojureParseState& st) {
  tarv_ts::Kids vs = values(vector);
  if (vs.size() < 2 || vs[0].kind() != "sym_lit") return;
  alias_as(vs, sym_text(vs[0], f.src), f, st);
}

void collect_calls(Syn form, NodeId caller, ClojureParseState& st, std::string_view source) {
  std::vector<Syn> stack{form};
  while (!stack.empty()) {
    Syn n = stack.back();
    stack.pop_back();
    tarv_ts::Kids kids = tarv_ts::named_children(n);
    if (n.kind() == "list_lit") {
      std::optional<std::string_view> s;
      bool head = false;
      for (Syn c : kids)
        if (c.kind() == "sym_lit") {
          s = sym_text(c, source);
          head = c == kids.front();
          break;
        }
      // A nested function's body is not part of this definition's calls;
      // the definition form itself is walked.
      if (s && opens_nested_fn(*s) && !(n == form)) continue;
      // In `(:uri request)` the symbol is an argument: when it is also a
      // namespace alias, it would bind as a call of that namespace.
      const bool alias_argument = s && !head && s->find('/') == std::string_view::npos &&
                                  st.aliases.contains(std::string(*s));
      // The interop form (. obj method) names no function of its own.
      if (s && !is_special_form(*s) && !alias_argument && *s != ".") {
        CallQualifier q;
        // The division function is named "/" itself: (/ a b) is a plain call
        // and (clojure.core// a b) calls "/" in clojure.core.
        if (size_t slash = s->find('/'); slash != std::string_view::npos && *s != "/") {
          std::string_view base = s->substr(0, slash), rest = s->substr(slash + 1);
          if (auto a = st.aliases.find(std::string(base)); a != st.aliases.end()) base = a->second;
          std::string_view name = rest == "/" ? rest : rest.substr(0, rest.find('/'));
          q = CallQualifier::Attribute{std::string(base), std::string(name)};
        } else if (s->starts_with('.') && *s != "..") {
          q = CallQualifier::SelfMethod{std::string(s->substr(1))};
        } else {
          q = CallQualifier::Bare{std::string(*s)};
        }
        st.calls.push_back(tarv_code_domain::CallSite{caller, std::move(q), tarv_ts::row_of(n)});
      }
    }
    for (Syn c : kids) stack.push_back(c);
  }
}

}  // namespace tarv_parser_clojure
