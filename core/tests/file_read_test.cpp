#include "core/src/file_read.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "testing/src/temp_tree.h"

namespace file_read_test {

namespace fr = tarv_core::file_read;
using tarv_testing::TempTree;

// A file is read whole, whatever its size against the reader's own buffer,
// up to the cap and no further; what is not a regular file is never read.
TEST(FileRead, ReadsWholeFilesUpToTheCap) {
  TempTree t;
  std::string big;
  for (size_t i = 0; big.size() < (size_t{300} << 10) + 17; ++i) big += std::to_string(i) + '\n';
  struct Case {
    const char* name;
    std::string text;
    size_t cap;
    fr::ReadStatus status;
  };
  const Case cases[] = {
      {"empty", "", 10, fr::ReadStatus::Ok},
      {"small", "package main\n", 100, fr::ReadStatus::Ok},
      {"at the cap", "12345", 5, fr::ReadStatus::Ok},
      {"past the cap", "123456", 5, fr::ReadStatus::TooLarge},
      {"several buffers long", big, big.size(), fr::ReadStatus::Ok},
      {"several buffers past the cap", big, big.size() - 1, fr::ReadStatus::TooLarge},
  };
  for (const Case& c : cases) {
    t.write(c.name, c.text);
    const fr::ReadResult r = fr::read_regular(t.path(c.name), c.cap);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.text, c.status == fr::ReadStatus::Ok ? c.text : std::string()) << c.name;
    EXPECT_EQ(r.size, c.text.size()) << c.name;
  }

  t.mkdir("dir");
  ASSERT_EQ(::mkfifo(t.path("fifo").c_str(), 0644), 0);
  EXPECT_EQ(fr::read_regular(t.path("dir"), 100).status, fr::ReadStatus::NotRegular);
  EXPECT_EQ(fr::read_regular(t.path("fifo"), 100).status, fr::ReadStatus::NotRegular);
  EXPECT_EQ(fr::read_regular(t.path("missing"), 100).status, fr::ReadStatus::Missing);
}

// A regular file may hold more than fstat gave (the kernel's own files give
// no size at all): it is still read to its end, and the cap still holds.
TEST(FileRead, ReadsPastTheSizeFstatGave) {
  const char* const file = "/proc/self/maps";
  struct stat st {};
  ASSERT_EQ(::stat(file, &st), 0);
  ASSERT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(st.st_size, 0);
  const fr::ReadResult whole = fr::read_regular(file, size_t{1} << 20);
  ASSERT_EQ(whole.status, fr::ReadStatus::Ok);
  EXPECT_GT(whole.text.size(), 0u);
  EXPECT_EQ(whole.text.back(), '\n');
  EXPECT_EQ(whole.size, whole.text.size());
  const fr::ReadResult capped = fr::read_regular(file, 8);
  EXPECT_EQ(capped.status, fr::ReadStatus::TooLarge);
  EXPECT_TRUE(capped.text.empty());
}

// Reading into a kept buffer gives what a fresh read gives, whatever the
// buffer held before, and leaves it empty when the file is not read.
TEST(FileRead, ReadsIntoAKeptBuffer) {
  TempTree t;
  t.write("small", "ab\n");
  t.write("large", std::string(5000, 'x'));
  t.mkdir("dir");
  std::string buf(20000, '?');
  struct Case {
    const char* name;
    size_t cap;
    fr::ReadStatus status;
    std::string text;
  };
  const Case cases[] = {
      {"small", 100, fr::ReadStatus::Ok, "ab\n"},
      {"large", 5000, fr::ReadStatus::Ok, std::string(5000, 'x')},
      {"small", 2, fr::ReadStatus::TooLarge, ""},
      {"dir", 100, fr::ReadStatus::NotRegular, ""},
  };
  for (const Case& c : cases) {
    const int fd = ::open(t.path(c.name).c_str(), fr::open_flags(true));
    ASSERT_GE(fd, 0) << c.name;
    const fr::ReadResult r = fr::read_open_into(fd, c.cap, buf);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(buf, c.text) << c.name;
    EXPECT_TRUE(r.text.empty()) << c.name;
    buf.assign(20000, '?');
  }
}

}  // namespace file_read_test
