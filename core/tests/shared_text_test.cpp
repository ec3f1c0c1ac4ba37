#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/shared_text.h"

namespace tarv_core {
namespace {

// Copies share one text and count it; the text goes with the last strong
// handle, while a weak one still sees whether it lives.
TEST(SharedTextTest, CountsHandlesAndWeakSeesOnlyALiveText) {
  SharedText a = make_shared_text(std::string("package main"));
  const std::string* text = a.get();
  SharedText b = a;
  EXPECT_EQ(b.get(), text);
  EXPECT_EQ(a.use_count(), 2u);
  const WeakText weak = a;
  EXPECT_EQ(weak.lock().get(), text);
  EXPECT_EQ(a.use_count(), 2u) << "a lock let go is no handle";
  SharedText moved = std::move(b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(moved, a);
  a.reset();
  EXPECT_EQ(*moved, "package main");
  EXPECT_EQ(weak.lock(), moved);
  moved = nullptr;
  EXPECT_EQ(weak.lock(), nullptr);
  EXPECT_EQ(WeakText().lock(), nullptr);
  EXPECT_EQ(SharedText().use_count(), 0u);
}

// Many threads copying and dropping handles to one text leave its count
// where it started.
TEST(SharedTextTest, CountsHoldAcrossThreads) {
  const SharedText text = make_shared_text("shared by all");
  const WeakText weak = text;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        SharedText copy = (i % 2) ? text : weak.lock();
        ASSERT_EQ(*copy, "shared by all");
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(text.use_count(), 1u);
}

}  // namespace
}  // namespace tarv_core
