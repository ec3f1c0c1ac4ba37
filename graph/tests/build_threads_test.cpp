// A Go group large enough for every pooled step of the build (the merge,
// call binding in runs, implicit interfaces in chunks) gives the same graph
// and the same report on the pool as on one thread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "code-domain/src/node_kind.h"
#include "code-domain/src/recv_stats.h"
#include "core/src/pool.h"
#include "graph/src/bind/go_scan.h"
#include "graph/src/build_tasks.h"
#include "graph/src/lookups.h"
#include "graph/tests/go_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace build_threads_test {

// `packages` directories of `files` files each. Every file declares a struct
// with methods, an interface its sibling's struct satisfies, a type alias
// its methods' signatures name, a struct embedding another, a method on its
// sibling's embedding struct, and functions whose calls reach siblings,
// imports, receivers and nothing at all.
GoFiles many_packages(int packages, int files) {
  GoFiles out;
  for (int p = 0; p < packages; ++p) {
    for (int f = 0; f < files; ++f) {
      std::string path = fmt::format("pkg{}/f{}.go", p, f);
      std::string body = fmt::format("import other \"example.com/app/pkg{}\"\n\n", (p + 1) % packages);
      body += fmt::format("type S{0} struct{{ next *S{1} }}\n", f, (f + 1) % files);
      body += fmt::format("type I{0} interface {{ Get{1}() int; Put() }}\n", f, (f + 1) % files);
      body += fmt::format("func (s *S{0}) Get{0}() int {{ return s.next.Get{1}() }}\n", f, (f + 1) % files);
      body += fmt::format("func (s *S{0}) Put() {{ s.Get{0}() }}\n", f);
      body += fmt::format("type ID{0} = int\n", f);
      body += fmt::format("type K{0} interface {{ Key(id int) int }}\n", f);
      body += fmt::format("func (s *S{0}) Key(id ID{0}) ID{0} {{ return id }}\n", f);
      body += fmt::format("type E{0} struct {{ S{0}; other.E{0} }}\n", f);
      body += fmt::format("func (e *E{0}) Extra() {{ e.Put() }}\n", (f + 1) % files);
      for (int k = 0; k < 12; ++k) {
        body += fmt::format("func Run{}_{}(s *S{}) {{\n", f, k, f);
        body += fmt::format("\tRun{}_{}(s)\n", (f + 1) % files, k);
        body += fmt::format("\tother.Run{}_{}(nil)\n", f, k);
        body += "\ts.Put()\n\tmissing()\n\tfmt.Println()\n}\n";
      }
      out.push_back({path, pkg_line(path, body)});
    }
  }
  return out;
}

TEST(BuildThreads, PooledGoBuildMatchesOneThread) {
  const GoFiles files = many_packages(15, 20);
  // The receiver-typed count is taken on the building thread, wherever the
  // binding ran.
  uint64_t receiver_typed = 0;
  auto build = [&files, &receiver_typed](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    tarv_testing::StderrCapture cap;
    tarv_code_domain::recv_stats::reset();
    auto out = build::build_go_passes(kRepo, parse_go(files));
    receiver_typed = tarv_code_domain::recv_stats::take();
    return std::make_pair(std::move(out), cap.take());
  };
  auto [serial, serial_lines] = build(true);
  const uint64_t serial_typed = receiver_typed;
  EXPECT_GT(serial_typed, 0u);
  for (int i = 0; i < 3; ++i) {
    build(false);
    EXPECT_EQ(receiver_typed, serial_typed);
  }
  auto [pooled, pooled_lines] = build(false);
  EXPECT_EQ(receiver_typed, serial_typed);
  EXPECT_EQ(pooled_lines, serial_lines);
  ASSERT_GT(serial.first.unresolved_calls.size() + serial.first.edges.size(), 5000u);
  // The steps that run beside others all have work to do.
  const auto& r = serial.second;
  ASSERT_TRUE(r.alias.has_value());
  EXPECT_GT(r.alias->sigs_rewritten, 0u);
  EXPECT_GT(r.embed_structs, 0u);
  EXPECT_FALSE(r.receivers_split.rehomed.empty());
  EXPECT_TRUE(pooled.first == serial.first);
  EXPECT_EQ(build::go_report_lines(pooled.first, pooled.second), build::go_report_lines(serial.first, serial.second));
}

// Go builds side by side on a pool no larger than their number: every
// thread is inside a build when its build joins the work it started for
// later, so no thread but the joining one is left to do that work. A
// fresh process takes the pool's size from TARV_THREADS.
TEST(BuildThreadsDeathTest, GoBuildsSideBySideOnASmallPoolFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARV_THREADS", "2", 1);
        alarm(60);  // a hang ends the process instead of the test run
        const std::vector<FileParse> parses = parse_go(many_packages(3, 4));
        const std::vector<int> builds(8, 0);
        const auto edges = tarv_core::pool::par_map_ordered(
            builds, [&parses](int) { return build::build_go_passes(kRepo, parses).first.edges.size(); });
        const bool same = tarv_core::pool::global().size() == 2 && edges.front() > 0 &&
                          std::all_of(edges.begin(), edges.end(), [&](size_t n) { return n == edges.front(); });
        std::exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The Go steps' scans of the node and edge lists keep what each chunk picks
// and join the chunks in order: across many chunks, and with items that
// yield nothing or several values, the answer is a single pass's.
TEST(BuildThreads, ScansAnswerInListOrder) {
  constexpr size_t kItems = 100'000;
  auto pick = [](size_t i, std::vector<size_t>& out) {
    if (i % 7 == 3) out.push_back(i);
    if (i % 1000 == 0) {
      out.push_back(i + kItems);
      out.push_back(i + 2 * kItems);
    }
  };
  std::vector<size_t> expected;
  for (size_t i = 0; i < kItems; ++i) pick(i, expected);
  for (bool one_thread : {true, false}) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    EXPECT_EQ(build::scan_in_order<size_t>(kItems, pick), expected) << "one thread: " << one_thread;
  }
  EXPECT_TRUE(build::scan_in_order<size_t>(0, pick).empty());
}

// Handing back a list's room keeps every item it holds, the last one
// sharing its page with the room included, and the room fills again; a list
// dropped at once is empty and owns nothing.
TEST(BuildThreads, GivenBackRoomKeepsItemsAndRefills) {
  for (size_t kept : {size_t{0}, size_t{1}, size_t{511}, size_t{512}, size_t{5'000}, size_t{99'999}}) {
    std::vector<uint64_t> list;
    list.reserve(100'000);
    for (uint64_t i = 0; i < 100'000; ++i) list.push_back(i * 7 + 1);
    list.resize(kept);
    const uint64_t* at = list.data();
    build::tasks::give_back_room(list);
    ASSERT_EQ(list.size(), kept);
    for (size_t i = 0; i < kept; ++i) ASSERT_EQ(list[i], i * 7 + 1) << kept;
    while (list.size() < 100'000) list.push_back(list.size() * 3);
    EXPECT_EQ(list.data(), at) << kept;
    for (size_t i = kept; i < list.size(); ++i) ASSERT_EQ(list[i], i * 3) << kept;
  }
  std::vector<std::string> names(20'000, std::string(40, 'x'));
  build::tasks::drop_now(names);
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(names.capacity(), 0u);
}

// The unique-name index is built in shards on the pool: every answer it
// gives (unique, ambiguous, and the nearest of several namesakes asked from
// each file) is the one a single thread's index gives.
// Items made on the pool land after what the list held, in index order.
TEST(BuildThreads, AppendMadeKeepsIndexOrder) {
  constexpr size_t kItems = 50'000;
  for (bool one_thread : {true, false}) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    std::vector<std::string> list{"head"};
    build::tasks::append_made(list, kItems, 1024, [](size_t i) { return std::to_string(i); });
    build::tasks::append_made(list, 0, 1024, [](size_t) { return std::string("none"); });
    ASSERT_EQ(list.size(), kItems + 1);
    EXPECT_EQ(list.front(), "head");
    for (size_t i = 0; i < kItems; ++i) ASSERT_EQ(list[i + 1], std::to_string(i)) << one_thread;
  }
}

// Work started for later is done by its join, even when it shares out work
// of its own and the join waits inside other pooled work; a failure comes
// back at the join, and work never joined is waited for on the way out.
TEST(BuildThreads, LaterWorkIsDoneByItsJoin) {
  constexpr size_t kItems = 100'000;
  for (bool one_thread : {true, false}) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    std::vector<uint64_t> made(kItems, 0);
    uint64_t beside = 0, seen = 0;
    {
      build::tasks::Later later;
      later.start([&] {
        build::tasks::for_chunks(kItems, 1024, [&](size_t begin, size_t end) {
          for (size_t i = begin; i < end; ++i) made[i] = i * 3 + 1;
        });
      });
      build::tasks::run_all([&] { beside = 7; },
                            [&] {
                              later.join();
                              for (uint64_t v : made) seen += v;
                            });
    }
    EXPECT_EQ(beside, 7u);
    EXPECT_EQ(seen, 3 * (kItems * (kItems - 1) / 2) + kItems) << one_thread;

    build::tasks::Later failing;
    if (one_thread) {
      EXPECT_THROW(failing.start([] { throw std::runtime_error("failed"); }), std::runtime_error);
    } else {
      failing.start([] { throw std::runtime_error("failed"); });
      EXPECT_THROW(failing.join(), std::runtime_error);
    }
    failing.join();  // a second join has nothing left to wait for

    std::atomic<bool> done = false;
    {
      build::tasks::Later unjoined;
      unjoined.start([&] { done = true; });
    }
    EXPECT_TRUE(done) << one_thread;
  }
}

TEST(BuildThreads, PooledNameIndexMatchesOneThread) {
  GoFiles files_in = many_packages(15, 20);
  for (int p = 0; p < 15; ++p) {  // names only one file declares
    std::string path = fmt::format("pkg{}/only.go", p);
    files_in.push_back({path, pkg_line(path, fmt::format("type T{0} struct{{}}\nfunc Only{0}() {{}}\n", p))});
  }
  const auto built = build_go_files(files_in);
  const types::RepoGraph& graph = built.first;
  std::vector<std::string> names;
  std::vector<NodeId> files;
  for (const auto& [owner, members] : graph.symbols.module_members) {
    files.push_back(owner);
    for (const auto& [name, id] : members) names.emplace_back(name);
  }
  names.push_back("nowhere");
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 256u);  // more than one run of owners
  auto answers = [&](bool one_thread) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    calls::GlobalNames index(graph);
    std::vector<std::optional<NodeId>> out;
    for (const auto& name : names) {
      out.push_back(index.type(name));
      out.push_back(index.function(name));
      for (size_t f = 0; f < files.size(); f += 7) {
        out.push_back(index.function_near(name, files[f]));
        out.push_back(index.type_near(name, files[f]));
      }
    }
    return out;
  };
  const auto serial = answers(true);
  const auto pooled = answers(false);
  EXPECT_EQ(pooled, serial);
  // The namesakes are placed on first use: asked from several threads at
  // once, each name is placed once and answers as asked one by one.
  {
    calls::GlobalNames index(graph);
    index.index_members();
    std::vector<std::optional<NodeId>> at_once(names.size() * files.size() * 2);
    build::tasks::for_chunks(names.size() * files.size(), 64, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        const std::string& name = names[i % names.size()];
        const NodeId from = files[i / names.size()];
        at_once[2 * i] = index.function_near(name, from);
        at_once[2 * i + 1] = index.type_near(name, from);
      }
    });
    calls::GlobalNames one_by_one(graph);
    for (size_t i = 0; i < names.size() * files.size(); ++i) {
      const std::string& name = names[i % names.size()];
      const NodeId from = files[i / names.size()];
      EXPECT_EQ(at_once[2 * i], one_by_one.function_near(name, from)) << name;
      EXPECT_EQ(at_once[2 * i + 1], one_by_one.type_near(name, from)) << name;
    }
  }
  // And they are right: a name is unique when every owner declaring it
  // names the same node.
  std::map<std::string, std::set<NodeId>> declared;
  for (const auto& [owner, members] : graph.symbols.module_members)
    for (const auto& [name, id] : members) declared[std::string(name)].insert(id);
  size_t ambiguous = 0, near = 0;
  calls::GlobalNames index(graph);
  for (const auto& [name, ids] : declared) {
    const std::optional<NodeId> unique = ids.size() == 1 ? std::optional(*ids.begin()) : std::nullopt;
    EXPECT_EQ(index.function(name), unique) << name;
    if (!unique && index.function_near(name, files.front())) ++near;
    ambiguous += !unique;
  }
  EXPECT_GT(ambiguous, 10u);
  EXPECT_GE(declared.size() - ambiguous, 30u);
  EXPECT_GT(near, 0u);
}

// The index of methods by name is built in shards on the pool over more
// than one run of types: a method only one type declares is its answer, one
// that several types declare has none, on one thread or many.
TEST(BuildThreads, PooledMethodIndexMatchesTypeMembers) {
  GoFiles files_in;
  for (int t = 0; t < 300; ++t) {
    std::string path = fmt::format("pkg{}/t{}.go", t % 15, t);
    files_in.push_back({path, pkg_line(path, fmt::format("type S{0} struct{{}}\nfunc (S{0}) Own{0}() {{}}\n"
                                                          "func (S{0}) Pair{1}() {{}}\nfunc (S{0}) Common() {{}}\n",
                                                          t, t / 2))});
  }
  const auto built = build_go_files(files_in);
  const types::RepoGraph& graph = built.first;
  ASSERT_GT(graph.symbols.type_members.size(), 256u);
  std::map<std::string, std::set<NodeId>> declared;  // name -> types declaring it
  std::map<std::string, NodeId> method_of;
  for (const auto& [type, methods] : graph.symbols.type_members)
    for (const auto& [name, id] : methods) {
      declared[std::string(name)].insert(type);
      method_of[std::string(name)] = id;
    }
  declared["nowhere"];
  for (bool one_thread : {true, false}) {
    std::optional<build::tasks::SerialScope> one;
    if (one_thread) one.emplace();
    calls::GlobalNames index(graph);
    size_t unique = 0;
    for (const auto& [name, types] : declared) {
      const auto want = types.size() == 1 ? std::optional(method_of[name]) : std::nullopt;
      EXPECT_EQ(index.type_method(name), want) << name << " " << one_thread;
      unique += want.has_value();
    }
    EXPECT_EQ(unique, 300u);  // the Own methods; every Pair and Common is shared
  }
}

// After nodes move (here: the files of one package take another package's
// directory, and the qname table grows past a rehash), the relocated index
// answers as one built afresh, and differently from before the move.
TEST(BuildThreads, RelocatedNameIndexMatchesFreshOne) {
  auto built = build_go_files(many_packages(6, 4));
  types::RepoGraph& graph = built.first;
  std::vector<std::string> names;
  std::vector<NodeId> files;
  for (const auto& [owner, members] : graph.symbols.module_members) {
    files.push_back(owner);
    for (const auto& [name, id] : members) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  std::sort(files.begin(), files.end());
  auto answers = [&](calls::GlobalNames& index) {
    std::vector<std::optional<NodeId>> out;
    for (const auto& name : names) {
      for (NodeId f : files) {
        out.push_back(index.function_near(name, f));
        out.push_back(index.type_near(name, f));
      }
    }
    return out;
  };
  calls::GlobalNames kept(graph);
  kept.index_members();
  const auto before = answers(kept);

  auto& qnames = graph.nav.node_qnames;
  std::vector<std::pair<NodeId, std::string>> renamed;
  for (const auto& [id, q] : qnames)
    if (q.starts_with("pkg0::")) renamed.emplace_back(id, "pkg1::" + std::string(q.substr(6)));
  for (const auto& [id, q] : renamed) qnames.insert_or_assign(id, q);
  for (size_t i = 0, n = 4 * qnames.size(); i < n; ++i)
    qnames.emplace(NodeId::from_parts("test", kRepo, tarv_code_domain::node_kind::ROUTE, fmt::format("x{}", i)), "x");
  kept.relocate();
  calls::GlobalNames fresh(graph);
  const auto after = answers(fresh);
  EXPECT_EQ(answers(kept), after);
  EXPECT_NE(before, after);
}

// A name first asked for while a namesake's parent is moved, and held, is
// placed as with the parent in place; one not held is placed where the
// parent now is.
TEST(BuildThreads, HeldParentsPlaceNamesakesAsBeforeTheMove) {
  const GoFiles files_in = {{"a/x.go", "package a\n\nfunc Dup() {}\n"},
                            {"b/y.go", "package b\n\nfunc Dup() {}\n"},
                            {"c/z.go", "package c\n\nfunc Dup() {}\n"}};
  auto built = build_go_files(files_in);
  types::RepoGraph& graph = built.first;
  auto module_of = [&](std::string_view qname) {
    const auto it = graph.symbols.modules.find(std::string(qname));
    EXPECT_NE(it, graph.symbols.modules.end()) << qname;
    return it->second;
  };
  const NodeId in_a = module_of("a::x"), in_c = module_of("c::z");
  const std::optional<NodeId> dup = calls::GlobalNames(graph).function_near("Dup", in_a);
  ASSERT_TRUE(dup);
  ASSERT_NE(calls::GlobalNames(graph).function("Dup"), dup);  // ambiguous
  const NodeId parent = graph.nav.parents.at(*dup);
  graph.nav.parents.insert_or_assign(*dup, in_c);

  calls::GlobalNames held(graph);
  const std::pair<NodeId, NodeId> back[] = {{*dup, in_c}, {*dup, parent}};  // the last pair counts
  held.hold_parents(back);
  EXPECT_EQ(held.function_near("Dup", in_a), dup);
  const std::optional<NodeId> moved = calls::GlobalNames(graph).function_near("Dup", in_a);
  EXPECT_NE(moved, dup);
  // Let go, the hold no longer places anything: placed again, the name
  // lives where its parent now is.
  held.hold_parents({});
  held.relocate();
  EXPECT_EQ(held.function_near("Dup", in_a), moved);
}

}  // namespace build_threads_test
}  // namespace tarv_graph::testing
