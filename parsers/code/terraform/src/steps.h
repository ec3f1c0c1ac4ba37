#pragma once
// The passes of the Terraform parser: the address map, the block visit with
// its labels and references, and the cells of a node.
#include <string>
#include <string_view>
#include <vector>

#include "core/src/cell.h"
#include "parsers/code/terraform/src/file_ctx.h"

namespace tarv_parser_terraform {

void visit_block(Node block, FileCtx& f);
// The block type followed by its labels.
std::vector<std::string> collect_labels(Node block, std::string_view src);
// The two-segment addresses ("T.N") referenced anywhere under `node`, in
// source order.
void collect_ref_addresses(Node node, std::string_view src, std::vector<std::string>& out);
void collect_resource_addresses(Node root, FileCtx& f);
// The attribute that holds a secret of a `variable` ("default") or `output`
// ("value") block: its name looks like one, or the block marks it
// `sensitive = true`. Empty for any other block.
std::string_view secret_value_attribute(Node block, const std::vector<std::string>& labels, std::string_view src);
// CODE and POSITION ("<path>:<first>-<last>", rows from 1) of a node. Values
// of secret-looking attributes (and `secret_attribute` of a secret variable or
// output) and strings holding a connection string's password read
// "<redacted>" in the CODE text, the file's text included.
std::vector<tarv_core::Cell> entity_cells(Node node, std::string_view src, std::string_view path,
                                          std::string_view secret_attribute = {});

}  // namespace tarv_parser_terraform
