#include "parsers/code/rust/src/steps.h"

namespace tarv_parser_rust {
namespace {

TSFieldId id_of(std::string_view name) {
  return tarv_ts::field_id(tarv_ts::Grammar::Rust, name);
}

}  // namespace

const FieldIds& field_ids() {
  static const FieldIds ids = [] {
    FieldIds f;
    f.alias = id_of("alias");
    f.argument = id_of("argument");
    f.arguments = id_of("arguments");
    f.body = id_of("body");
    f.condition = id_of("condition");
    f.field = id_of("field");
    f.function = id_of("function");
    f.list = id_of("list");
    f.macro = id_of("macro");
    f.name = id_of("name");
    f.parameters = id_of("parameters");
    f.path = id_of("path");
    f.pattern = id_of("pattern");
    f.trait = id_of("trait");
    f.type = id_of("type");
    f.type_arguments = id_of("type_arguments");
    f.type_parameters = id_of("type_parameters");
    f.value = id_of("value");
    return f;
  }();
  return ids;
}

}  // namespace tarv_parser_rust
