#pragma once
// Tables and collections that code declares rather than queries: ORM table
// attributes, Django `db_table`, Mongoose models, DynamoDB table names,
// document-model `Settings` classes and migration DSL calls. Every name is
// recorded as declared through the sink, never as an access site.
#include <cstdint>
#include <string_view>

#include <absl/container/flat_hash_set.h>

#include "parsers/code/extractors/src/kit/entity_sink.h"

namespace tarv_code_extractors::data_entities {

struct DeclCounters {
  uint64_t needles = 0;
  uint64_t kept = 0;
  uint64_t rejected_nonliteral = 0;
  uint64_t rejected_shape = 0;
};

// The entities a file declares, kept in the sink's declared list in
// first-seen order and each once; the set answers "already declared" so a
// file of thousands of declarations is not searched once per declaration.
class Declarations {
 public:
  explicit Declarations(EntitySink& sink) : sink_(sink) {}
  // Emits the entity and lists it as declared unless it already is.
  void declare(DataEntityFlavor flavor, std::string_view name);

 private:
  EntitySink& sink_;
  absl::flat_hash_set<tarv_core::NodeId> ids_;
};

// Steps 3 to 6 of the scan order (tables, migration DSL, Mongoose, DynamoDB).
void scan_declared_models(std::string_view text, Declarations& decls, DeclCounters& counters);
// The document-model settings block, after the collection calls.
void scan_settings_names(std::string_view text, Declarations& decls, DeclCounters& counters);

}  // namespace tarv_code_extractors::data_entities
