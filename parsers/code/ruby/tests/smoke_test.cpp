// Every .rb file of the installed Rails (Action Pack, Active Record,
// Railties), Sinatra and Faraday sources parses to a record with its module
// node. Skipped when the packages are absent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "code-domain/src/node_kind.h"
#include "parsers/code/ruby/src/parse.h"

namespace smoke_test {

namespace fs = std::filesystem;

TEST(RubySmoke, InstalledFrameworksParse) {
  std::vector<fs::path> files;
  const fs::path gems = "/usr/share/rubygems-integration/all/gems";
  std::error_code ec;
  for (fs::directory_iterator it(gems, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool wanted = false;
    for (const char* p : {"actionpack-", "activerecord-", "railties-", "sinatra-", "faraday-"})
      wanted = wanted || name.starts_with(p);
    if (!wanted) continue;
    std::error_code walk_ec;
    for (fs::recursive_directory_iterator f(it->path(), walk_ec), fend; !walk_ec && f != fend; f.increment(walk_ec))
      if (f->is_regular_file(walk_ec) && f->path().extension() == ".rb") files.push_back(f->path());
  }
  if (files.empty()) GTEST_SKIP() << "no Ruby framework sources installed";
  std::sort(files.begin(), files.end());

  int saved = dup(2);
  int devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 2);
  size_t classes = 0, calls = 0, imports = 0;
  for (const auto& p : files) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tarv_parser_ruby::parse_file(text, p.string(), "gems::file", tarv_core::RepoId{1});
    auto* fp = std::get_if<tarv_code_domain::FileParse>(&r);
    if (!fp || fp->nodes.empty()) {
      ADD_FAILURE() << p;
      continue;
    }
    for (const auto& [id, kind] : fp->nav.node_kinds) classes += kind == tarv_code_domain::node_kind::CLASS;
    calls += fp->calls.size();
    imports += fp->imports.size();
  }
  dup2(saved, 2);
  close(devnull);
  close(saved);
  EXPECT_GT(classes, 100u);
  EXPECT_GT(calls, 1000u);
  EXPECT_GT(imports, 100u);
}

}  // namespace smoke_test
