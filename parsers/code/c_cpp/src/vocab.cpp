#include "parsers/code/c_cpp/src/steps.h"

namespace tarv_parser_c_cpp {
namespace {

FieldIds ids_of(tarv_ts::Grammar g) {
  FieldIds f;
  f.alternative = tarv_ts::field_id(g, "alternative");
  f.argument = tarv_ts::field_id(g, "argument");
  f.body = tarv_ts::field_id(g, "body");
  f.condition = tarv_ts::field_id(g, "condition");
  f.declarator = tarv_ts::field_id(g, "declarator");
  f.field = tarv_ts::field_id(g, "field");
  f.function = tarv_ts::field_id(g, "function");
  f.name = tarv_ts::field_id(g, "name");
  f.parameters = tarv_ts::field_id(g, "parameters");
  f.path = tarv_ts::field_id(g, "path");
  f.type = tarv_ts::field_id(g, "type");
  f.value = tarv_ts::field_id(g, "value");
  return f;
}

}  // namespace

const FieldIds& field_ids(Node n) {
  static const FieldIds c = ids_of(tarv_ts::Grammar::C);
  static const FieldIds cpp = ids_of(tarv_ts::Grammar::Cpp);
  static const TSLanguage* c_language = tarv_ts::language(tarv_ts::Grammar::C);
  return ts_node_language(n.raw()) == c_language ? c : cpp;
}

}  // namespace tarv_parser_c_cpp
