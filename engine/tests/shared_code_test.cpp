// A graph's code cells slice one shared text per source file, whichever way
// the graph came to be: built, served from the build snapshot, or loaded
// from a layout.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "code-domain/src/cell_type.h"
#include "code-domain/src/cells/position.h"
#include "core/src/shared_text.h"
#include "doc/src/entity_cells.h"
#include "engine/src/pipeline/steps/driver.h"
#include "engine/src/pipeline/steps/extract.h"
#include "engine/src/persist/load.h"
#include "engine/src/persist/persist.h"
#include "testing/src/stderr_capture.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine {
namespace shared_code_test {

namespace fs = std::filesystem;
namespace ct = tarv_code_domain::cell_type;

const std::map<std::string, std::string> kFiles = {
    {"main.go", "package main\n\nfunc main() { serve() }\n\nfunc serve() {}\n"},
    {"shop/cart.go",
     "package shop\n\ntype Cart struct {\n\tItems []string\n}\n\n// Add puts one item in.\nfunc (c *Cart) Add(item "
     "string) {\n\tc.Items = append(c.Items, item)\n}\n"},
};

void go_repo(const tarv_testing::TempTree& t) {
  t.write("go.mod", "module example.com/shop\n");
  for (const auto& [path, text] : kFiles) t.write(path, text);
}

// Per source file, the one text every code cell placed in it slices; fails
// the test for a code cell of such a file that holds its own copy, or for
// two texts of one file.
std::map<std::string, const std::string*> shared_texts(const build::GenerateResult& r) {
  std::map<std::string, const std::string*> by_file;
  size_t code_cells = 0;
  for (const auto& g : r.graph.repos)
    for (const auto& n : g.nodes) {
      const tarv_core::Cell* pos = n.cell(ct::POSITION);
      const auto file = pos ? tarv_code_domain::cells::position_file(*pos) : std::nullopt;
      if (!file || !kFiles.count(*file)) continue;
      for (const auto& c : n.cells) {
        if (c.cell_type != ct::CODE || !c.payload.is_text()) continue;
        ++code_cells;
        EXPECT_TRUE(c.payload.is_slice()) << *file << ": " << c.payload.view();
        const std::string* text = c.payload.shared_text();
        if (!text) continue;
        EXPECT_EQ(*text, kFiles.at(*file));
        auto [it, fresh] = by_file.emplace(*file, text);
        EXPECT_EQ(it->second, text) << *file << " has more than one shared text";
      }
    }
  EXPECT_GE(code_cells, 5u);
  return by_file;
}

build::GenerateResult built(const fs::path& repo, bool incremental) {
  build::BuildOutcome r = build::generate_one_opts(repo.string(), incremental, {});
  EXPECT_TRUE(r.ok()) << r.error().message;
  return std::move(r).value();
}

TEST(SharedCode, BuiltServedAndLoadedGraphsSliceOneTextPerFile) {
  tarv_testing::TempTree t;
  go_repo(t);

  const build::GenerateResult cold = built(t.root(), true);
  EXPECT_EQ(shared_texts(cold).size(), kFiles.size());

  // The unchanged re-run serves the snapshot; its code slices the walked texts.
  std::optional<build::GenerateResult> served;
  {
    tarv_testing::StderrCapture err;
    served = built(t.root(), true);
    EXPECT_NE(err.take().find("unchanged: graph served from the build snapshot"), std::string::npos);
  }
  EXPECT_EQ(served->graph, cold.graph);
  EXPECT_EQ(shared_texts(*served).size(), kFiles.size());

  // A layout load re-reads each file once and slices it.
  const fs::path dir = persist::default_layout_dir(t.root());
  ASSERT_FALSE(persist::persist_graph(cold.graph, cold.labels, cold.roots, cold.parse_errors, dir, "py"));
  auto loaded = persist::read_layout(dir);
  ASSERT_TRUE(std::holds_alternative<persist::LayoutLoad>(loaded));
  const persist::LayoutLoad& l = std::get<persist::LayoutLoad>(loaded);
  EXPECT_EQ(l.unresolved_spans, 0u);
  EXPECT_EQ(l.result.graph, cold.graph);
  EXPECT_EQ(shared_texts(l.result).size(), kFiles.size());
}

// A graph copied out of a build keeps its texts after the build's result,
// and with it every other holder, is gone.
TEST(SharedCode, CopiedGraphOutlivesTheBuild) {
  tarv_testing::TempTree t;
  go_repo(t);
  tarv_graph::merged::MergedGraph copy;
  {
    const build::GenerateResult r = built(t.root(), false);
    copy = r.graph;
  }
  size_t seen = 0;
  for (const auto& g : copy.repos)
    for (const auto& n : g.nodes)
      if (const tarv_core::Cell* c = n.cell(ct::CODE); c && c->payload.is_slice()) {
        const std::string_view code = c->payload.view();
        EXPECT_TRUE(kFiles.at("main.go").find(code) != std::string::npos ||
                    kFiles.at("shop/cart.go").find(code) != std::string::npos)
            << code;
        ++seen;
      }
  EXPECT_GE(seen, 5u);
}

// The parsers record a declaration's code as a slice of the file's text
// while they parse, as a build has them do: a declaration nested in others
// shares the file's bytes rather than copy its enclosing stretch at every
// level, which on a deeply nested file would cost the file's size times its
// depth before the build shares them. A multi-line code cell, one no short
// repeat can account for, holds no bytes of its own.
TEST(SharedCode, ParsersSliceNestedCodeAsTheyRecordIt) {
  const struct {
    std::string_view lang, path, source;
  } cases[] = {
      {"java", "A.java", "class A {\n  class B {\n    void f() {\n    }\n  }\n}\n"},
      {"kotlin", "A.kt", "class A {\n  class B {\n    fun f() {\n    }\n  }\n}\n"},
      {"elixir", "a.ex", "defmodule A do\n  defmodule B do\n    def f(x) do\n      x\n    end\n  end\nend\n"},
      {"python", "a.py", "class A:\n    class B:\n        def f(self):\n            return 1\n"},
      {"ruby", "a.rb", "module A\n  class B\n    def f\n      1\n    end\n  end\nend\n"},
      {"scala", "A.scala", "object A {\n  class B {\n    def f(): Int = {\n      1\n    }\n  }\n}\n"},
      {"swift", "A.swift", "class A {\n  class B {\n    func f() {\n    }\n  }\n}\n"},
      {"csharp", "A.cs", "namespace N {\n  class A {\n    class B {\n      void F() {\n      }\n    }\n  }\n}\n"},
      {"c_cpp", "a.cpp", "namespace n {\nstruct A {\n  int f() {\n    return 1;\n  }\n};\n}\n"},
      {"rust", "a.rs", "mod a {\n  struct S {\n    x: i32,\n  }\n  impl S {\n    fn f() {\n    }\n  }\n}\n"},
      {"typescript", "a.ts", "export class A {\n  f() {\n    return 1;\n  }\n}\n"},
  };
  for (const auto& c : cases) {
    const tarv_core::SharedText file = tarv_core::make_shared_text(c.source);
    const tarv_doc::SharedSourceScope scope(file);
    auto r = extract::parse_one(*file, c.path, c.lang);
    ASSERT_TRUE(std::holds_alternative<tarv_code_domain::FileParse>(r)) << c.lang;
    size_t nested = 0;
    for (const auto& n : std::get<tarv_code_domain::FileParse>(r).nodes)
      for (const auto& cell : n.cells) {
        if (cell.cell_type != ct::CODE || cell.payload.view().find('\n') == std::string_view::npos) continue;
        EXPECT_EQ(cell.payload.shared_text(), file.get()) << c.lang << ": " << cell.payload.view();
        nested += cell.payload.size() < file->size();
      }
    EXPECT_GE(nested, 2u) << c.lang;
  }
}

}  // namespace shared_code_test
}  // namespace tarv_engine
