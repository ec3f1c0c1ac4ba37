#pragma once
// Runs a test body on a thread with a 256 KiB stack, so a parser that
// recurses on deep input fails loudly instead of passing on a large stack.
#include <pthread.h>

#include <gtest/gtest.h>

namespace tarv_parser_testing {

template <typename Fn>
void on_small_stack(Fn fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 256 << 10);
  pthread_t t;
  auto run = [](void* arg) -> void* {
    (*static_cast<Fn*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, &fn), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace tarv_parser_testing
