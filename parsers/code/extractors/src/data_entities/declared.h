#pragma once
// Tables and collections that code declares rather than queries: ORM table
// attributes, Django `db_table`, Mongoose models, DynamoDB table names,
// document-model `Settings` classes and migration DSL calls. Every name is
// recorded as declared through the sink, never as an access site.
#include <cstdint>
#include <string_view>

#include "parsers/code/extractors/src/kit/entity_sink.h"

namespace tarv_code_extractors::data_entities {

struct DeclCounters {
  uint64_t needles = 0;
  uint64_t kept = 0;
  uint64_t rejected_nonliteral = 0;
  uint64_t rejected_shape = 0;
};

// Appends `id` to the sink's declared list unless it is there.
void declare(EntitySink& sink, DataEntityFlavor flavor, std::string_view name);

// Steps 3 to 6 of the scan order (tables, migration DSL, Mongoose, DynamoDB).
void scan_declared_models(std::string_view text, EntitySink& sink, DeclCounters& counters);
// The document-model settings block, after the collection calls.
void scan_settings_names(std::string_view text, EntitySink& sink, DeclCounters& counters);

}  // namespace tarv_code_extractors::data_entities
