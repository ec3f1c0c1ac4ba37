#include "engine/src/pipeline/steps/walk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "code-domain/src/cell_type.h"
#include "core/src/unicode.h"
#include "code-domain/src/node_kind.h"
#include "testing/src/temp_tree.h"

namespace tarv_engine::walk {
namespace walk_test {

using tarv_code_domain::walk_gating::Gate;
using tarv_testing::TempTree;

std::vector<std::string> paths(const std::vector<WalkedFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path);
  return out;
}

// A small repository with one case of every gating rule.
void make_repo(const TempTree& t) {
  t.write(".gitignore", "debug.go\nignored_dir/\n");
  t.write("README.md", "# app\n");
  t.write("main.go", "package main\n");
  t.write("debug.go", "package main\n");
  t.write("go.mod", "module example.com/app\n");
  t.write("huge.go", std::string(2000, 'x'));
  t.write("latin1.go", "package main // caf\xe9\n");
  t.write("web/package.json", "{\"name\": \"web\"}");
  t.write("web/src/app.ts", "export const a = 1;\n");
  t.write("web/src/app.min.js", "x");
  t.write("web/node_modules/x/index.js", "module.exports = 1;\n");
  t.write("web/data.json", "{}");
  t.write("lib/CMakeLists.txt", "add_subdirectory(x)\n");
  t.write("native/CMakeLists.txt", "project(native)\n");
  t.write("native/x.cc", "int x;\n");
  t.write("skipme/a.go", "package a\n");
  t.write("ignored_dir/a.go", "package a\n");
  t.write("sub/.git", "gitdir: elsewhere\n");
  t.write("sub/a.go", "package a\n");
  t.write("docs/guide.md", "guide\n");
  t.mkdir("tools");
  t.write("notes.txt", "not read\n");
  ASSERT_EQ(::mkfifo(t.path("fifo.go").c_str(), 0644), 0);
  t.symlink(".", "loop");
  t.symlink("main.go", "link_in.go");
  t.symlink("/etc/hostname", "link_out.go");
  t.symlink("missing.go", "dangling.go");
}

TEST(WalkTest, GatingRulesOnASmallTree) {
  TempTree t;
  make_repo(t);
  WalkOptions opts;
  opts.skip = {"skipme/"};
  opts.projects = {{"tools", "Tools"}, {"web", "WebApp"}, {"missing", std::nullopt}, {"../x", std::nullopt}};
  opts.max_file_bytes = 1000;
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), opts);
  std::string err = testing::internal::GetCapturedStderr();

  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"go.mod", "latin1.go", "link_in.go", "main.go",
                                                     "lib/CMakeLists.txt", "native/CMakeLists.txt", "native/x.cc",
                                                     "web/package.json", "web/src/app.ts"}));
  EXPECT_EQ(r.files[1].text(), "package main // caf\xef\xbf\xbd\n");  // the Latin-1 byte replaced
  EXPECT_EQ(r.files[2].text(), "package main\n");  // read through the link
  EXPECT_EQ(paths(r.docs), (std::vector<std::string>{"README.md", "docs/guide.md"}));

  ASSERT_EQ(r.anchors.size(), 2u);
  EXPECT_EQ(r.anchors[0].dir, "sub");
  EXPECT_EQ(r.anchors[0].gate, Gate::NestedRepo);
  EXPECT_EQ(r.anchors[1].dir, "web/node_modules");
  EXPECT_EQ(r.anchors[1].gate, Gate::Dependency);

  ASSERT_EQ(r.roots.size(), 4u);
  auto root_of = [&](size_t i) {
    const auto& p = r.roots[i];
    return p.dir + "|" + p.label + "|" + p.ecosystem + "|" + p.manifest;
  };
  EXPECT_EQ(root_of(0), "|app|go|go.mod");
  EXPECT_EQ(root_of(1), "native|native|cmake|native/CMakeLists.txt");
  EXPECT_EQ(root_of(2), "web|WebApp|npm|web/package.json");
  EXPECT_EQ(root_of(3), "tools|Tools|overlay|.tarv/overlay.toml");

  EXPECT_EQ(r.stats.over_cap, 1u);
  EXPECT_EQ(r.stats.not_utf8, 0u);
  EXPECT_EQ(r.stats.utf8_replaced, 1u);
  EXPECT_EQ(r.stats.special_skipped, 1u);
  EXPECT_EQ(r.stats.links_skipped, 3u);
  EXPECT_EQ(r.stats.ignored_files, 1u);
  EXPECT_EQ(r.stats.json_sniffed, 1u);
  EXPECT_EQ(r.stats.json_admitted, 0u);
  EXPECT_NE(err.find("[contract] json sniffed=1 admitted=0\n"), std::string::npos) << err;
  EXPECT_EQ(err.find("over_cap=0 cap_bytes=512000"), std::string::npos) << err;
  EXPECT_NE(err.find("[walk] skipped files: over_cap=1 cap_bytes=1000"), std::string::npos) << err;
  EXPECT_NE(err.find("[walk] invalid UTF-8 replaced: files=1\n"), std::string::npos) << err;

  // The same tree walks the same way again.
  testing::internal::CaptureStderr();
  WalkResult again = walk_source_files(t.str() + "/", opts);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(again.files), paths(r.files));
  EXPECT_EQ(err.find("[walk] skipped file="), std::string::npos) << err;

  // Asked to, the walk names each file it passed over, and why, in walk order.
  ::setenv("TARV_WALK_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  walk_source_files(t.str(), opts);
  std::string named = testing::internal::GetCapturedStderr();
  ::unsetenv("TARV_WALK_DEBUG");
  std::vector<std::string> lines;
  for (size_t at = 0; (at = named.find("[walk] skipped file=", at)) != std::string::npos;) {
    const size_t end = named.find('\n', at);
    lines.push_back(named.substr(at, end - at));
    at = end;
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "[walk] skipped file=dangling.go reason=link",
                       "[walk] skipped file=fifo.go reason=fifo",
                       "[walk] skipped file=link_out.go reason=link",
                       "[walk] skipped file=loop reason=link",
                       "[walk] skipped file=huge.go reason=over_cap size=2000 cap_bytes=1000",
                   }))
      << named;
  EXPECT_NE(named.find("[walk] replaced invalid UTF-8 file=latin1.go\n"), std::string::npos) << named;
}

TEST(WalkTest, RelativeRootWalksAlike) {
  TempTree t;
  t.write(".gitignore", "skip.go\n");
  t.write("a/x.go", "package a\n");
  t.write("skip.go", "package main\n");
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(t.root());
  WalkResult r = walk_source_files(".", {});
  WalkResult r2 = walk_source_files("./a/..", {});
  std::filesystem::current_path(cwd);
  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"a/x.go"}));
  EXPECT_EQ(paths(r2.files), paths(r.files));
}

// Directories are listed and read side by side, each as soon as its parent
// is listed: the walk order stays depth first, files before subdirectories,
// whatever the tree's shape, and a link below the root resolves from its own
// directory.
TEST(WalkTest, UnevenTreeKeepsTheWalkOrder) {
  TempTree t;
  std::vector<std::string> want;
  t.write("top.go", "package top\n");
  want.push_back("top.go");
  std::string deep;
  for (int level = 0; level < 6; ++level) {
    deep += (deep.empty() ? "" : "/") + std::string("d") + std::to_string(level);
    t.write(deep + "/f.go", "package d\n");
    want.push_back(deep + "/f.go");
  }
  t.mkdir("d0/d1/linked");
  t.symlink("../../../top.go", "d0/d1/linked/up.go");
  // Depth first: d0/d1's files, then its subdirectories in name order, the
  // whole d2 chain before linked.
  want.push_back("d0/d1/linked/up.go");
  for (int w = 0; w < 40; ++w) {
    const std::string dir = "wide/w" + std::to_string(100 + w);
    t.write(dir + "/a.go", "package w\n");
    t.write(dir + "/inner/b.go", "package w\n");
    want.push_back(dir + "/a.go");
    want.push_back(dir + "/inner/b.go");
  }
  WalkResult r = walk_source_files(t.root().string(), {});
  EXPECT_EQ(paths(r.files), want);
  ASSERT_GE(r.files.size(), 8u);
  EXPECT_EQ(r.files[7].text(), "package top\n");
  EXPECT_EQ(r.stats.links_skipped, 0u);
}

TEST(WalkTest, JsonCandidatesOverTheCapAreCounted) {
  TempTree t;
  t.write("big.json", std::string(kJsonCap + 1, ' '));
  t.write("small.json", "{\"openapi\": \"3.0.0\"}");
  t.write("package.json", "{}");  // a manifest, not a candidate
  WalkOptions opts;
  opts.admit_json = [](std::string_view, std::string_view text) { return text.find("openapi") != std::string_view::npos; };
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), opts);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"package.json", "small.json"}));
  EXPECT_EQ(r.stats.json_over_cap, 1u);
  EXPECT_NE(err.find("[contract] json sniffed=2 admitted=1\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[contract] json over_cap=1 cap_bytes=512000\n"), std::string::npos) << err;

  auto [text, over] = read_one(t.path("big.json").string(), "big.json", opts.admit_json);
  EXPECT_FALSE(text);
  EXPECT_TRUE(over);
}

TEST(WalkTest, UnreadableFileIsPassedOver) {
  TempTree t;
  t.write("ok.go", "package ok\n");
  t.write("locked.go", "package locked\n");
  ::chmod(t.root().c_str(), 0755);
  ::chmod(t.path("locked.go").c_str(), 0);
  // Root reads anything; the walk runs as an unprivileged user in a child.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
    ::close(2);
    WalkResult r = walk_source_files(t.str(), {});
    bool ok = r.files.size() == 1 && r.files[0].path == "ok.go" && r.stats.unreadable == 1;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WalkTest, NamesThatAreNotUtf8AreSkippedAndCounted) {
  TempTree t;
  t.write("ok.go", "package ok\n");
  t.write("caf\xe9.go", "package bad\n");
  t.write("d\xe9p/inner.go", "package inner\n");
  t.write("fine/\xff.md", "# doc\n");
  t.write("fine/x.go", "package fine\n");
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), {});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"ok.go", "fine/x.go"}));
  EXPECT_TRUE(r.docs.empty());
  EXPECT_EQ(r.stats.bad_name, 3u);
  EXPECT_NE(err.find("[walk] skipped files: over_cap=0 cap_bytes=4194304 unreadable=0 not_utf8=0 links=0 "
                     "special=0 bad_name=3\n"),
            std::string::npos)
      << err;
}

// A directory chain deeper than a path can name, made one level at a time
// below the tree's root: the descriptor of its bottom, or -1.
int deep_chain(const TempTree& t) {
  int fd = ::open(t.str().c_str(), O_RDONLY | O_DIRECTORY);
  const std::string part(200, 'x');
  for (int i = 0; i < 25 && fd >= 0; ++i) {
    int next = ::mkdirat(fd, part.c_str(), 0755) == 0 ? ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    fd = next;
  }
  return fd;
}

// A link is read only when its end can be resolved and lies inside the
// repository, outside the version-control directories: a `.git` holds the
// clone's configuration, credentials included.
TEST(WalkTest, LinksIntoGitDirectoriesOrBeyondResolvingAreNotRead) {
  TempTree t;
  t.write(".git/config", "[remote \"origin\"]\n\turl = https://u:secret@host/r\n");
  t.write("sub/.git/config", "[core]\n");
  t.write("ok.go", "package ok\n");
  t.symlink(".git/config", "config.go");
  t.symlink("../sub/.git/config", "d/nested.go");
  t.symlink("ok.go", "again.go");
  // A link at the bottom of a chain too deep to name cannot be resolved.
  int fd = deep_chain(t);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::symlinkat("/etc/passwd", fd, "deep.go"), 0);
  ::close(fd);
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"again.go", "ok.go"}));
  EXPECT_EQ(r.stats.links_skipped, 3u);
}

// The ignore file of a directory too deep for its path to be opened rules it.
TEST(WalkTest, DeepIgnoreFilesStillRule) {
  TempTree t;
  int fd = deep_chain(t);
  ASSERT_GE(fd, 0);
  for (const char* name : {"kept.go", "left.go"}) {
    int f = ::openat(fd, name, O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "package x\n", 10), 10);
    ::close(f);
  }
  int ig = ::openat(fd, ".gitignore", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(ig, 0);
  ASSERT_EQ(::write(ig, "left.go\n", 8), 8);
  ::close(ig);
  ::close(fd);
  WalkResult r = walk_source_files(t.str(), {});
  ASSERT_EQ(r.files.size(), 1u);
  EXPECT_TRUE(r.files[0].path.ends_with("/kept.go")) << r.files[0].path.size();
  EXPECT_EQ(r.stats.ignored_files, 1u);
}

// An ignore file rules its own directory and those below it, and only them;
// one that is no regular file rules nothing.
TEST(WalkTest, NestedIgnoreFilesRuleTheirOwnSubtree) {
  TempTree t;
  for (const char* dir : {"", "a/", "a/b/", "c/", "d/"}) {
    t.write(std::string(dir) + "gen.go", "package x\n");
    t.write(std::string(dir) + "keep.go", "package x\n");
  }
  t.write("a/.gitignore", "gen.go\n");
  t.write("a/b/.gitignore", "keep.go\n");
  t.mkdir("d/.gitignore");
  WalkResult r = walk_source_files(t.str(), {});
  EXPECT_EQ(paths(r.files), (std::vector<std::string>{"gen.go", "keep.go", "a/keep.go", "c/gen.go", "c/keep.go",
                                                      "d/gen.go", "d/keep.go"}));
  EXPECT_EQ(r.stats.ignored_files, 3u);
}

// A text is UTF-8 only when it is so throughout, wherever its other bytes
// fall against the words the check reads at a time. A source file that is
// not is read with U+FFFD for each bad sequence; any other text is left out.
TEST(WalkTest, TextsThatAreNotUtf8AreRepairedOrSkipped) {
  struct Case {
    std::string text;
    bool kept;
  };
  const std::string pad(13, 'a');
  const Case cases[] = {
      {"", true},
      {pad + pad + pad, true},
      {"caf\xc3\xa9", true},
      {pad + "\xe2\x82\xac" + pad + "\xf0\x9f\x98\x80", true},
      {"1234567\xc3\xa9" + pad, true},  // a character across two words
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + pad, true},
      {pad + "\xe9" + pad, false},        // a lone Latin-1 byte
      {pad + "\xc3", false},              // cut off at the end
      {"\xc3" + pad, false},              // cut off by an ASCII byte
      {pad + "\xc0\xaf" + pad, false},   // overlong
      {pad + "\xed\xa0\x80" + pad, false},  // a surrogate
      {pad + "\xf4\x90\x80\x80", false},   // past U+10FFFF
      {pad + "\xc3\xa9\xa9" + pad, false},  // a stray continuation byte
      // Against the blocks of 64 bytes the check passes over at a time.
      {std::string(62, 'a') + "\xf0\x9f\x98\x80" + std::string(70, 'a'), true},  // across two blocks
      {std::string(63, 'a') + "\xc3\xa9" + std::string(64, 'a') + "\xe2\x82\xac", true},
      {std::string(200, 'a') + "\xe2\x82\xac", true},  // in the tail after whole blocks
      {std::string(62, 'a') + "\xf0\x9f\x98" + std::string(70, 'a'), false},  // cut across two blocks
      {std::string(130, 'a') + "\xe9" + std::string(100, 'a'), false},  // in a later block
      {std::string(61, 'a') + "\xf0\x9f\x98", false},  // a block's last bytes, cut off at the end
      {std::string(64, 'a') + "\xe2\x82\xac" + std::string(61, 'a') + "\xff", false},
  };
  TempTree t;
  std::vector<std::string> sources, docs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "f" + std::to_string(i);
    t.write(name + ".go", cases[i].text);
    t.write(name + ".md", cases[i].text);
    sources.push_back(name + ".go");
    if (cases[i].kept) docs.push_back(name + ".md");
  }
  std::sort(sources.begin(), sources.end());
  std::sort(docs.begin(), docs.end());
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), {});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(paths(r.files), sources);
  EXPECT_EQ(paths(r.docs), docs);
  EXPECT_EQ(r.stats.not_utf8, std::size(cases) - docs.size());
  EXPECT_EQ(r.stats.utf8_replaced, std::size(cases) - docs.size());
  for (const WalkedFile& f : r.files) {
    const std::string& text = cases[std::stoul(f.path.substr(1))].text;
    EXPECT_EQ(f.text(), tarv_core::unicode::to_valid_utf8(text)) << f.path;
    EXPECT_TRUE(tarv_core::unicode::is_valid_utf8(f.text())) << f.path;
  }
}

TEST(WalkTest, FilesCarryTheirClassAndLanguage) {
  TempTree t;
  t.write("a.go", "package a\n");
  t.write("web/package.json", "{}");
  t.write("README.md", "# r\n");
  WalkResult r = walk_source_files(t.str(), {});
  ASSERT_EQ(paths(r.files), (std::vector<std::string>{"a.go", "web/package.json"}));
  EXPECT_EQ(r.files[0].cls, FileClass::Source);
  ASSERT_NE(r.files[0].language, nullptr);
  EXPECT_EQ(r.files[0].language->word, "go");
  EXPECT_EQ(r.files[1].cls, FileClass::Routed);
  EXPECT_EQ(r.files[1].language, nullptr);
  ASSERT_EQ(r.docs.size(), 1u);
  EXPECT_EQ(r.docs[0].cls, FileClass::Markdown);
}

TEST(WalkTest, Classify) {
  struct Case {
    const char* path;
    FileClass cls;
  } cases[] = {
      {"a/main.go", FileClass::Source},      {"a/README.MD", FileClass::Markdown},
      {"a/api.proto", FileClass::Source},    {"web/package.json", FileClass::Routed},
      {"x/tsconfig.json", FileClass::Json},  {"k8s/deploy.yaml", FileClass::Routed},
      {".env.local", FileClass::Routed},     {"Dockerfile", FileClass::Routed},
      {"db/001_init.sql", FileClass::Routed}, {"app/x.component.html", FileClass::Routed},
      {"requirements-dev.txt", FileClass::Routed}, {"notes.txt", FileClass::Skip},
      {"dist.min.js", FileClass::Skip},      {"image.png", FileClass::Skip},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.path), c.cls) << c.path;
}

// A declared project is a directory of the repository: one reached through a
// link anywhere on its path is dropped, and no manifest behind the link is
// read for its label.
TEST(WalkTest, DeclaredProjectsBehindLinksAreDropped) {
  TempTree outside;
  outside.write("sub/Cargo.toml", "[package]\nname = \"outside\"\n");
  TempTree t;
  t.write("app/sub/Cargo.toml", "[package]\nname = \"inside\"\n");
  t.symlink(outside.str(), "out");
  t.symlink("app/sub", "alias");
  WalkOptions opts;
  opts.projects = {{"out/sub", std::nullopt}, {"alias", std::nullopt}, {"app/sub", std::nullopt}};
  testing::internal::CaptureStderr();
  WalkResult r = walk_source_files(t.str(), opts);
  testing::internal::GetCapturedStderr();
  std::vector<std::string> roots;
  for (const auto& p : r.roots) roots.push_back(p.dir + "|" + p.label + "|" + p.ecosystem);
  EXPECT_EQ(roots, (std::vector<std::string>{"app/sub|inside|cargo"}));
}

TEST(WalkTest, ProjectAndRegionNodes) {
  tarv_core::RepoId repo(7);
  auto fp = build_project_graph({{"", "app", "go", "go.mod"}, {"web", "web \"x\"", "npm", "web/package.json"}}, repo);
  ASSERT_EQ(fp.nodes.size(), 2u);
  auto id0 = tarv_core::NodeId::from_parts("code", repo, tarv_code_domain::node_kind::PROJECT, "project:.");
  EXPECT_EQ(fp.nodes[0].id, id0);
  EXPECT_EQ(fp.nodes[0].repo, repo);
  EXPECT_EQ(fp.nav.node_qnames.at(id0), "project:.");
  EXPECT_EQ(fp.nav.node_names.at(id0), "app");
  EXPECT_EQ(fp.nav.node_kinds.at(id0), tarv_code_domain::node_kind::PROJECT);
  ASSERT_EQ(fp.nodes[0].cells.size(), 1u);
  EXPECT_EQ(fp.nodes[0].cells[0].cell_type, tarv_code_domain::cell_type::ORIGIN);
  EXPECT_EQ(fp.nodes[0].cells[0].payload.str(),
            R"({"path":"","label":"app","ecosystem":"go","manifest":"go.mod","provenance":"project_root"})");
  EXPECT_EQ(fp.nodes[1].cells[0].payload.str(),
            R"({"path":"web","label":"web \"x\"","ecosystem":"npm","manifest":"web/package.json","provenance":"project_root"})");

  auto rg = build_region_graph({{"web/node_modules", Gate::Dependency}}, repo);
  ASSERT_EQ(rg.nodes.size(), 1u);
  auto rid = rg.nodes[0].id;
  EXPECT_EQ(rg.nav.node_qnames.at(rid), "region:web/node_modules");
  EXPECT_EQ(rg.nav.node_names.at(rid), "node_modules");
  EXPECT_EQ(rg.nav.node_kinds.at(rid), tarv_code_domain::node_kind::REGION);
  EXPECT_EQ(rg.nodes[0].cells[0].payload.str(),
            R"({"path":"web/node_modules","reason":"dependency","provenance":"region"})");
}

}  // namespace walk_test
}  // namespace tarv_engine::walk
