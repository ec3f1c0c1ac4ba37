#include "core/src/rel_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace rel_path_test {

namespace rp = tarv_core::rel_path;

TEST(RelPath, ConfinedPaths) {
  for (const char* ok : {"a.py", "src/a.py", "src/..a/b", "a/.../b", "./a", ".", "ab:c", "a../b", "a//b/", "a/b./c"})
    EXPECT_TRUE(rp::is_confined(ok)) << ok;
  for (const char* bad : {"", "/etc/passwd", "..", "../x", "a/../../x", "a/..", "\\x", "a\\..\\b", "C:/x", "c:x", "a/b\\..", "a/../b/"})
    EXPECT_FALSE(rp::is_confined(bad)) << bad;
  EXPECT_FALSE(rp::is_confined(std::string_view("a\0b", 3)));
}

TEST(RelPath, JoinAndSplit) {
  struct Row {
    std::string_view path, dir, name;
  } rows[] = {{"a/b/c.go", "a/b", "c.go"}, {"c.go", "", "c.go"}, {"a/", "a", ""}};
  for (const Row& r : rows) {
    EXPECT_EQ(rp::dir_of(r.path), r.dir) << r.path;
    EXPECT_EQ(rp::name_of(r.path), r.name) << r.path;
    EXPECT_EQ(rp::join(r.dir, r.name), r.path) << r.path;
  }
}

}  // namespace rel_path_test
