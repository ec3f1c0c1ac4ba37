#pragma once
// Classes: the CLASS node, its heritage references, its methods, accessors and
// abstract methods, and through the field, injection and TypeORM steps its
// function-valued and call-initialised fields, its injected dependencies and
// its entity.
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/code/typescript/src/file_ctx.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

void visit_class(Node node, Place place, const FileCtx& file, Acc& acc);

// What the member steps of one class share.
struct ClassCtx {
  Node class_node;
  Node body;  // the class body, parent of every member
  NodeId class_id;
  std::string_view class_qname;
  NodeId module_id;
  RepoId repo;
  std::string_view source;
  std::string_view path;
  tarv_doc::DocIndex* docs = nullptr;
  // The class's decorators, as `class_decorators` lists them.
  std::vector<Node> decorators;
  // Names of the body's methods and abstract methods, gathered before the
  // members are walked so a later method still wins over a field.
  absl::flat_hash_set<std::string_view> method_names;
};

// One `public_field_definition` of the class body.
void visit_field(Node field, const ClassCtx& ctx, Acc& acc);

// The local names under which the file imports "inject" (from any module).
absl::flat_hash_set<std::string> inject_import_bindings(const std::vector<tarv_code_domain::ImportStmt>& imports);

// A field whose value is a call: pushes at most one injection candidate.
// `has_class_type` tells whether the field's annotation names a class.
void inject_candidate_step(Node field, Node call, bool has_class_type, const ClassCtx& ctx, Acc& acc);

// Constructor injection (by class or parameter decorators), then the field
// types of the constructor's parameters.
void constructor_injection(Node body, const ClassCtx& ctx, Acc& acc);
void constructor_field_types(Node body, const ClassCtx& ctx, Acc& acc);

}  // namespace tarv_parser_typescript
