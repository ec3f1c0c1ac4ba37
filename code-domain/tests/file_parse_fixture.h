#pragma once
// A parse record with one of everything, shared by the tests of its encodings.
#include <algorithm>
#include <string>
#include <vector>

#include "code-domain/src/file_parse.h"
#include "code-domain/src/node_kind.h"

namespace tarv_code_domain::file_parse_fixture {

using tarv_core::Cell;
using tarv_core::CellPayload;
using tarv_core::Confidence;
using tarv_core::Edge;
using tarv_core::Node;
using tarv_core::RepoId;

// One of everything: every NavFact, Mount, ImportTarget and CallQualifier
// variant, every nav table.
inline FileParse rich(bool reversed = false) {
  FileParse fp;
  fp.nodes.push_back(Node{NodeId(10), RepoId(1), Confidence::Strong, {Cell{1, CellPayload::text("func f() {}")}}});
  fp.edges.push_back(Edge{NodeId(10), NodeId(11), 4, Confidence::Weak, {Cell{21, CellPayload::json("{}")}}});
  fp.imports.push_back({"pkg", ImportTarget::Module{"net/http", std::nullopt, true}, 1});
  fp.imports.push_back({"pkg", ImportTarget::Module{"os", "o"}, 2});
  fp.imports.push_back({"pkg", ImportTarget::Symbol{"pkg", "x", "y", 2}, 3});
  fp.calls.push_back({NodeId(10), CallQualifier::Bare{"run"}, 4});
  fp.calls.push_back({NodeId(10), CallQualifier::SelfMethod{"save"}, 5});
  fp.calls.push_back({NodeId(10), CallQualifier::SuperMethod{"init"}, 6});
  fp.calls.push_back({NodeId(10), CallQualifier::Attribute{"os", "getenv"}, 7});
  fp.unresolved.push_back({NodeId(11), NodeId(1), CallQualifier::ComplexReceiver{"s.repo", "Find"}, 20, 8});

  const std::vector<NavFact> facts{
      NavFact::DeclaresFn{"ns", "f"},
      NavFact::UsingNamespace{"", "std"},
      NavFact::UsingName{"a", "std", "vector"},
      NavFact::MountArg{9, "reg", 0, Mount::Literal{"/api"}},
      NavFact::MountArg{9, "reg", 1, Mount::Param{"pkg::reg", 2, "/v1"}},
      NavFact::FieldMount{"Server", "api", Mount::Field{"Server", "root", "/x"}},
      NavFact::InternalFn{"helper"},
      NavFact::ClientHost{"graphql", "api.example.com", 3},
      NavFact::ClientBase{"dio", "baseUrl", 4},
      NavFact::ValueLiteral{"BASE", "https://x"},
      NavFact::ClassMethod{},
      NavFact::RefName{"url"},
      NavFact::TypeAlias{"ID", "string"},
      NavFact::ExtensionOf{"Foo"},
      NavFact::InnerClass{},
      NavFact::CompanionMember{},
  };
  // Many ids so that two hash maps filled in opposite orders iterate differently.
  std::vector<uint64_t> ids;
  for (uint64_t i = 1; i <= 64; ++i) ids.push_back(i * 0x9E3779B97F4A7C15ULL);
  if (reversed) {
    // Another insertion order and another capacity: another iteration order.
    std::reverse(ids.begin(), ids.end());
    fp.nav.node_names.reserve(4096);
    fp.nav.return_types.reserve(4096);
    fp.nav.field_types[NodeId(10)].reserve(512);
    fp.accessors.reserve(4096);
  }
  for (uint64_t raw : ids) {
    NodeId id(raw);
    fp.nav.record(id, "n" + std::to_string(raw % 97), "q::" + std::to_string(raw), node_kind::FUNCTION, NodeId(10));
    fp.nav.record_return_type(id, "int");
    fp.nav.record_method_sig(id, "(a int) int");
    fp.accessors.insert(id);
  }
  std::vector<std::string> fields{"a", "b", "c", "zz", "é", "long-field-name"};
  if (reversed) std::reverse(fields.begin(), fields.end());
  for (const auto& f : fields) {
    fp.nav.record_field_type(NodeId(10), f, "T" + f);
    fp.nav.record_local_type(NodeId(11), f, "L" + f);
  }
  for (const auto& f : facts) fp.nav.record_fact(NodeId(10), f);
  // children of node 10 keep their recording order: the same list either way.
  fp.nav.children[NodeId(10)].clear();
  fp.nav.children[NodeId(10)] = {NodeId(3), NodeId(1), NodeId(2)};
  return fp;
}

}  // namespace tarv_code_domain::file_parse_fixture
