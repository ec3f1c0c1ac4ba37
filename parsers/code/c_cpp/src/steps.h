#pragma once
// The parser's steps and rules, one source file per concern.
//
// The declaration walk (walk.cpp) runs on a work list instead of recursing,
// so namespaces, class bodies and preprocessor blocks nested thousands deep
// cost heap, not stack. Rules schedule the nodes they hand on; the walk
// takes them in source order, a node before the nodes scheduled under it,
// exactly as a recursive walk would.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/code/c_cpp/src/file_ctx.h"

namespace tarv_parser_c_cpp {

// Where a node stands, for its doc comment: its parent and grandparent.
struct Place {
  Node parent;
  Node grandparent;
};

// One unit of the declaration walk.
struct Task {
  enum class Op : uint8_t {
    One,        // a node at namespace level (`visit_one`)
    Member,     // a node in a class body (`visit_member`)
    Restore,    // cut the template parameter list back to `restore`
    DeclFacts,  // the prototype facts of a declaration, after its inline types
  };
  Op op = Op::One;
  Node node;
  Place place;
  uint32_t scope = 0;  // index into Walk::scopes
  int32_t cls = -1;    // index into Walk::classes, -1 at namespace level
  size_t restore = 0;
};

class Walk {
 public:
  Walk(const FileCtx& f, Acc& acc) : f(f), acc(acc) {}

  // Runs the walk over the named children of `root` in `root_scope`.
  void run(Node root, WalkScope root_scope);

  // Scheduling, in the order the nodes are to be taken; everything a rule
  // schedules is taken before the rest of the work list.
  void schedule(Task t) { pending_.push_back(t); }
  // Every named child of `node` (standing at `place`) as `op`.
  void schedule_children(Node node, Place place, Task::Op op, uint32_t scope, int32_t cls);

  uint32_t add_scope(WalkScope s) {
    scopes.push_back(std::move(s));
    return static_cast<uint32_t>(scopes.size() - 1);
  }
  int32_t add_class(ClassCtx c) {
    classes.push_back(std::move(c));
    return static_cast<int32_t>(classes.size() - 1);
  }
  const ClassCtx* cls(int32_t i) const { return i < 0 ? nullptr : &classes[static_cast<size_t>(i)]; }

  const FileCtx& f;
  Acc& acc;
  std::vector<WalkScope> scopes;
  std::vector<ClassCtx> classes;

 private:
  std::vector<Task> stack_;
  std::vector<Task> pending_;
};

// ---- Macro masking (macro_mask.cpp) --------------------------------------------

// The source with the macros that the grammar misreads blanked by spaces
// (export macros between a class key and the name, and lone macro lines
// such as namespace openers), byte for byte as long as the source; nothing
// when the source holds none, so it is parsed as it stands.
std::optional<std::string> mask_macros(std::string_view src);

// ---- Field ids (vocab.cpp) -------------------------------------------------------

// The field ids of the grammar that made a node's tree, looked up once per
// process and grammar: a lookup by name compares the name against the
// grammar's field table on every call, and the C and C++ grammars number
// their fields differently.
struct FieldIds {
  TSFieldId alternative = 0;
  TSFieldId argument = 0;
  TSFieldId body = 0;
  TSFieldId condition = 0;
  TSFieldId declarator = 0;
  TSFieldId field = 0;
  TSFieldId function = 0;
  TSFieldId name = 0;
  TSFieldId parameters = 0;
  TSFieldId path = 0;
  TSFieldId type = 0;
  TSFieldId value = 0;
};
const FieldIds& field_ids(Node n);

// ---- The walk (walk.cpp) ------------------------------------------------------

void visit_one(Walk& w, const Task& t);
void visit_member(Walk& w, const Task& t);
// The block of a preprocessor conditional whose contents are live: the
// alternative of an `#if 0` (or nothing), the node itself otherwise.
std::optional<Node> live_branch(Node node, std::string_view src);
bool is_preproc_block(std::string_view kind);
// prefix "::" name, or the name alone when the prefix is empty.
std::string join(std::string_view prefix, std::string_view name);
// The nesting levels a declared name opens: one per "::"-separated part, so
// `namespace a::b::c` is as deep as three namespaces written one in another.
size_t name_levels(std::string_view name);
// The children of `node` under the field "declarator", in source order.
tarv_ts::Kids declarators(Node node);
// CODE, POSITION and, when a doc comment precedes it, DOC.
std::vector<tarv_core::Cell> entity_cells(Node node, Place place, const FileCtx& f);

// ---- Types (types.cpp) ---------------------------------------------------------

void visit_type(Walk& w, const Task& t);
void visit_enum(Walk& w, const Task& t);
void visit_template(Walk& w, const Task& t);
// The field rule of a class body.
void visit_field(Walk& w, const Task& t);
std::string type_qname(const FileCtx& f, const WalkScope& scope, std::string_view name);
std::string type_name(Node name_node, std::string_view src);
std::string strip_template_args(std::string_view text);
// Absent: a built-in or unnamed type; empty: a type not nameable here
// (a template parameter, a dependent type); else the type's simple name.
std::optional<std::string> simple_type(Node node, std::string_view src, const std::vector<std::string>& params);
std::optional<std::string> declared_name(Node declarator, std::string_view src);
// The name a function-pointer declarator declares (`(*f)(void)`, with or
// without an initialiser); none for any other declarator.
std::optional<std::string> function_pointer_name(Node declarator, std::string_view src);

// ---- Functions (functions.cpp) ----------------------------------------------------

void visit_function(Walk& w, const Task& t);
void visit_method(Walk& w, const Task& t);
// The inline types of a namespace-level declaration; schedules its facts.
void visit_declaration(Walk& w, const Task& t);
void declaration_facts(Walk& w, const Task& t);
void record_using(Node node, std::string_view src, std::string_view within, Acc& acc);
void visit_callable(Node definition, const FileCtx& f, NodeId fn, std::string_view ns, Acc& acc);
std::string extract_func_name(Node declarator, std::string_view src);
bool is_static(Node node, std::string_view src);

}  // namespace tarv_parser_c_cpp
