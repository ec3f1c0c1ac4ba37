#pragma once
// TypeORM entities and the repositories through which code reaches them.
// Entities are keyed by class name, so a declaration and an access of one
// entity meet in one DATA_ENTITY node, also across files of a repository.
#include <optional>
#include <string_view>
#include <vector>

#include "parsers/code/typescript/src/acc.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_typescript {

using tarv_ts::Node;

// The DATA_ENTITY of a class decorated "Entity" (only when the file imports TypeORM).
// `decorators` are the class's decorators, as `class_decorators` lists them.
void typeorm_entity_step(Node class_node, const std::vector<Node>& decorators, std::string_view class_name,
                         NodeId class_id, std::string_view source, Acc& acc);

// ACCESSES_DATA from `from` for every InjectRepository(X) decorator of a
// parameter or field.
void collect_inject_repository(Node node, NodeId from, std::string_view source, Acc& acc);

// The entity a repository call or decorator names: X or ns.X, capitalised.
std::optional<std::string_view> typeorm_model_arg(Node arguments, std::string_view source);

void emit_typeorm_access(std::string_view entity, NodeId from, Acc& acc);

}  // namespace tarv_parser_typescript
