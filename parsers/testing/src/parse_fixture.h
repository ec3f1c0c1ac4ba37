#pragma once
// One parse of a snippet through a parser's entry, with its standard error,
// and the queries the parser tests ask of the record: nodes by kind and
// qname, cells, edges, call sites and references rendered as text, summary
// lines by tag.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/edge_category.h"
#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"
#include "core/src/node_id.h"
#include "testing/src/stderr_capture.h"

namespace tarv_parser_testing {

using tarv_code_domain::CallQualifier;
using tarv_code_domain::FileParse;
using tarv_core::NodeId;
using tarv_core::RepoId;

// Every snippet is parsed for this repository.
inline const RepoId kRepo{7};

NodeId id_of(tarv_core::NodeKindId kind, std::string_view qname);

// The one rendering of a call qualifier in tests: `Bare("f")`,
// `Attribute { base: "a", name: "f" }`, as the record's own debug text.
std::string qualifier_text(const CallQualifier& q);

// The payload of the node's cell of `type`; "<none>" without such a cell,
// "<no node>" for a null node.
std::string cell_text(const tarv_core::Node& n, tarv_core::CellTypeId type);
std::string cell_text(const tarv_core::Node* n, tarv_core::CellTypeId type);

struct Parsed {
  FileParse fp;
  std::string err;  // standard error of the parse

  NodeId id(tarv_core::NodeKindId kind, std::string_view qname) const { return id_of(kind, qname); }
  // The recorded qname of an id, or "?".
  std::string qname(NodeId id) const;
  tarv_core::NodeKindId kind(NodeId id) const;

  // "KIND qname" of every node record, in list order.
  std::vector<std::string> nodes() const;
  bool has_node(tarv_core::NodeKindId kind, std::string_view qname) const { return node(kind, qname) != nullptr; }
  // The first node record of this kind and qname, or null.
  const tarv_core::Node* node(tarv_core::NodeKindId kind, std::string_view qname) const;
  // How many node records have this kind and qname.
  size_t count(tarv_core::NodeKindId kind, std::string_view qname) const;
  std::string cell(const tarv_core::Node* n, tarv_core::CellTypeId type) const { return cell_text(n, type); }

  // "CATEGORY from -> to" of every edge (of one category), qnames shown.
  std::vector<std::string> edges(std::optional<tarv_core::EdgeCategoryId> only = std::nullopt) const;
  bool has_edge(NodeId from, NodeId to, tarv_core::EdgeCategoryId category) const;

  // The call sites made from `from`, rendered, in order.
  std::vector<std::string> calls_from(NodeId from) const;
  // The unresolved references of `category` from `from`, rendered, in order.
  std::vector<std::string> refs_from(NodeId from, tarv_core::EdgeCategoryId category) const;

  // The local type of `name` in `scope`: "<no scope>" or "<absent>" when missing.
  std::string local_type(NodeId scope, const std::string& name) const;
  std::vector<tarv_code_domain::NavFact> facts(NodeId id) const;

  // The lines of standard error that start with `tag`.
  std::vector<std::string> lines(std::string_view tag) const;

  size_t edge_count(NodeId from, NodeId to, tarv_core::EdgeCategoryId cat) const {
    size_t n = 0;
    for (const auto& e : fp.edges) n += e.from == from && e.to == to && e.category == cat;
    return n;
  }
  // `Bare("f")@3`: each call site from `from` with its 0-based line, in order.
  std::vector<std::string> sites_from(NodeId from) const {
    std::vector<std::string> out;
    for (const auto& c : fp.calls)
      if (c.from == from) out.push_back(qualifier_text(c.qualifier) + "@" + std::to_string(c.line));
    return out;
  }
  std::vector<std::string> refs(tarv_core::EdgeCategoryId cat) const {
    std::vector<std::string> out;
    for (const auto& r : fp.unresolved)
      if (r.category == cat)
        out.push_back(qualifier_text(r.qualifier) + "@" + std::to_string(r.line));
    return out;
  }
  std::string field_type(NodeId owner, const std::string& field) const {
    auto it = fp.nav.field_types.find(owner);
    if (it == fp.nav.field_types.end()) return "";
    auto jt = it->second.find(field);
    return jt == it->second.end() ? "" : std::string(jt->second);
  }
  // Qnames of the nodes of `kind`, in record order.
  std::vector<std::string> qnames(tarv_core::NodeKindId kind) const {
    std::vector<std::string> out;
    for (const auto& x : fp.nodes)
      if (this->kind(x.id) == kind) out.push_back(qname(x.id));
    return out;
  }
};

// Runs `entry(source, path, qname, kRepo)` with standard error captured; a
// parse error fails the test and leaves the record empty.
template <typename Entry>
Parsed parse_with(Entry&& entry, std::string_view source, std::string_view path, std::string_view qname) {
  tarv_testing::StderrCapture capture;
  auto r = entry(source, path, qname, kRepo);
  Parsed p;
  p.err = capture.take();
  if (auto* fp = std::get_if<FileParse>(&r)) {
    p.fp = std::move(*fp);
  } else {
    ADD_FAILURE() << "parse failed: " << std::get<tarv_code_domain::ParseError>(r).message();
  }
  return p;
}

// A parser's entry bound to the qname and path its snippets are parsed
// under, so a table test reads `parse(src)`; a case that needs other names
// passes them. `Result` is `Parsed` or a test's own renderings derived from it.
template <typename Entry, typename Result = Parsed>
struct SnippetParser {
  Entry entry;
  std::string_view qname;
  std::string_view path;

  Result operator()(std::string_view src) const { return (*this)(src, qname, path); }
  Result operator()(std::string_view src, std::string_view q) const { return (*this)(src, q, path); }
  Result operator()(std::string_view src, std::string_view q, std::string_view p) const {
    Result r;
    static_cast<Parsed&>(r) = parse_with(entry, src, p, q);
    return r;
  }
  // "<qname>::<rest>": a name declared in the snippet's file.
  std::string q(std::string_view rest) const { return std::string(qname) + "::" + std::string(rest); }
};

// Spelled out for compilers without deduction for aggregates.
template <typename Entry>
SnippetParser(Entry, std::string_view, std::string_view) -> SnippetParser<Entry>;

// A SnippetParser whose result type is named and whose entry is deduced.
template <typename Result, typename Entry>
SnippetParser<Entry, Result> snippet_parser(Entry entry, std::string_view qname, std::string_view path) {
  return {entry, qname, path};
}

// The short names the parsers' table tests read, for a `using namespace`:
// `snippets` over `Parsed`, `rows` (row_renderings.h) over `RowParsed`.
namespace names {
using tarv_core::NodeId;
using tarv_parser_testing::cell_text;
using tarv_parser_testing::id_of;
using tarv_parser_testing::snippet_parser;
using tarv_parser_testing::SnippetParser;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace nk = tarv_code_domain::node_kind;
namespace ec = tarv_code_domain::edge_category;
namespace ct = tarv_code_domain::cell_type;
}  // namespace names

namespace snippets {
using namespace names;
using tarv_parser_testing::Parsed;
}  // namespace snippets

}  // namespace tarv_parser_testing
