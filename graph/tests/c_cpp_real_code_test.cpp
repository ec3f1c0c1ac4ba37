// The C/C++ build over real code: the libxcrypt sources and the googletest
// sources Debian installs, each bound in one build. Skipped where they are
// not installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "graph/tests/c_cpp_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_graph::testing {
namespace c_cpp_real_code_test {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;

// C and C++ files under `root`, by path relative to it, in path order.
Files collect(const fs::path& root) {
  Files out;
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return out;
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    auto ext = it->path().extension().string();
    if (ext == ".c" || ext == ".h" || ext == ".cc") paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    out.emplace_back(fs::relative(p, root).generic_string(), std::move(text));
  }
  return out;
}

TEST(CppRealCode, Libxcrypt) {
  auto files = collect("/usr/src/libxcrypt");
  if (files.size() < 20) GTEST_SKIP() << "libxcrypt sources not installed";
  tarv_testing::StderrCapture cap;
  auto g = build_files(files);
  auto err = cap.take();
  // A prototype in a header of the same directory leads to its definition.
  EXPECT_THAT(render(g, ec::CALLS),
              Contains("lib::crypt-sha256.c::crypt_sha256crypt_rn -> lib::alg-sha256.c::SHA256_Init [prototype]"));
  EXPECT_THAT(err, HasSubstr("[cpp-scope] implicit_this=0 "));
}

TEST(CppRealCode, Googletest) {
  auto files = collect("/usr/src/googletest");
  if (files.size() < 20) GTEST_SKIP() << "googletest sources not installed";
  tarv_testing::StderrCapture cap;
  auto g = build_files(files, {"googletest::include", "googlemock::include", "googletest"});
  auto err = cap.take();
  EXPECT_THAT(err, HasSubstr("[cpp-members] out-of-line members bound: "));
  // A call qualified by a nested namespace, seen through the includes.
  EXPECT_THAT(render(g, ec::CALLS),
              Contains("googletest::src::gtest.cc::testing::GetDefaultFilter -> "
                       "googletest::include::gtest::internal::gtest-port.h::testing::internal::posix::GetEnv "
                       "[qualified]"));
}

}  // namespace c_cpp_real_code_test
}  // namespace tarv_graph::testing
