#pragma once
// What every language parser's entry does the same way: parse the text under
// its grammar, record the file's MODULE node first, and hand the records the
// steps appended over as the file's FileParse.
//
// A parser's accumulator derives from `tarv_code_domain::FileParse`, so the
// steps append to the very lists the record is made of; the parser's own
// working state (counters, seen sets, prescans) sits beside them and is left
// behind when `take_records` moves the lists out.
#include <string_view>
#include <variant>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "core/src/cell.h"
#include "core/src/node_id.h"
#include "parsers/ts/src/syntax.h"

namespace tarv_parser_kit {

// The file's syntax tree, or why the runtime produced none. Text with syntax
// errors still has a tree: only a grammar the runtime refuses or a parse it
// gives up on is a failure.
std::variant<tarv_ts::Tree, tarv_code_domain::ParseError> parse_tree(tarv_ts::Grammar grammar,
                                                                      std::string_view source);

// The last "::" segment of a qname: the whole qname when it has none.
std::string_view last_segment(std::string_view qname);

// Appends the file's MODULE node (strong, with `cells`) and its navigation
// record under `name`, with no parent. Returns the node's id.
tarv_core::NodeId record_module(tarv_code_domain::FileParse& records, std::string_view file_qname,
                                tarv_core::RepoId repo, std::vector<tarv_core::Cell> cells, std::string_view name);

// The usual MODULE node: CODE and POSITION over the whole tree, named by the
// qname's last segment.
tarv_core::NodeId record_module(tarv_code_domain::FileParse& records, tarv_ts::Node root, std::string_view source,
                                std::string_view path, std::string_view file_qname, tarv_core::RepoId repo);

// Moves the record lists out of an accumulator; its working state stays.
inline tarv_code_domain::FileParse take_records(tarv_code_domain::FileParse& acc) { return std::move(acc); }

}  // namespace tarv_parser_kit
