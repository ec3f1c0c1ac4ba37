// The answers' indexes built ahead on the pool (while the first question may
// already be running) must give the answers the indexes built on first use
// give, byte for byte.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/answers/blast.h"
#include "engine/src/answers/find.h"
#include "engine/src/answers/live.h"
#include "engine/src/answers/pack.h"
#include "engine/src/answers/warm.h"
#include "engine/src/questions/implementors.h"
#include "engine/src/questions/why.h"
#include "engine/tests/flows_fixture.h"

namespace warm_test {

namespace {

using namespace tarv_engine::flows_testing;
namespace im = tarv_engine::implementors;

// A service with handlers, a type hierarchy, calls across two repositories.
Fixture service() {
  Fixture f;
  f.node(1, nk::MODULE, "api", "api", "api.go");
  f.node(2, nk::FUNCTION, "main", "api::main", "api.go");
  f.node(3, nk::FUNCTION, "handleOrder", "api::handleOrder", "api.go");
  f.node(4, nk::INTERFACE, "Store", "api::Store", "store.go");
  f.node(5, nk::STRUCT, "pgStore", "api::pgStore", "store.go");
  f.node(6, nk::METHOD, "Save", "api::Store::Save", "store.go");
  f.node(7, nk::METHOD, "Save", "api::pgStore::Save", "store.go");
  f.edge(1, 2, ec::DEFINES).edge(1, 3, ec::DEFINES).edge(2, 3).edge(3, 6).edge(5, 4, ec::IMPLEMENTS);
  f.edge(4, 6, ec::DEFINES).edge(5, 7, ec::DEFINES).edge(3, 7, ec::USES);
  f.repo(2);
  f.node(10, nk::FUNCTION, "client", "web::client", "web.go");
  f.node(11, nk::FUNCTION, "handleOrderView", "web::handleOrderView", "web.go");
  f.edge(11, 10).cross(10, 3, ec::HTTP_CALLS);
  return f;
}

std::vector<std::string> answers(const MergedGraph& g) {
  std::vector<std::string> out;
  auto live = tarv_engine::answers::entrypoint_reachable_shared(g);
  tarv_engine::find::FindOptions fo;
  for (const char* q : {"handleOrder", "save", "Store", "ord", "api::pgStore::Save"})
    out.push_back(tarv_engine::find::find_json(g, *live, q, fo));
  tarv_engine::answers::BlastOptions bo;
  out.push_back(tarv_engine::answers::blast_json(tarv_engine::answers::blast_radius(g, {"handleOrder", "client"}, bo)));
  out.push_back(tarv_engine::pack::pack_json(tarv_engine::pack::pack(g, "handleOrder", {})));
  for (auto [a, b] : {std::pair{"main", "handleOrder"}, std::pair{"handleOrder", "main"}, std::pair{"client", "Save"}}) {
    auto why = tarv_engine::why::why_edge(g, a, b, std::nullopt);
    out.push_back(why.ok() ? why->to_json() : why.error().message);
  }
  for (const char* q : {"Store", "api::Store::Save", "pgStore"})
    for (auto d : {im::HierarchyDirection::Down, im::HierarchyDirection::Up})
      out.push_back(im::implementors_with_live(g, *live, q, d, true).to_json(im::write_implementor));
  return out;
}

TEST(Warm, IndexesBuiltAheadGiveTheSameAnswers) {
  Fixture lazy = service();
  const auto expected = answers(lazy.m);

  Fixture ahead = service();
  tarv_engine::answers::build_indexes(ahead.m);
  EXPECT_EQ(answers(ahead.m), expected);

  // Asked at once, while the indexes are still building.
  Fixture racing = service();
  tarv_engine::answers::IndexWarming warming(racing.m);
  EXPECT_EQ(answers(racing.m), expected);
  warming.wait();

  // Stopped before or while building: what was not started is left to the
  // questions, which build it themselves and answer as before.
  Fixture stopped = service();
  const std::atomic<bool> stop = true;
  tarv_engine::answers::build_indexes(stopped.m, {}, &stop);
  EXPECT_EQ(answers(stopped.m), expected);
  Fixture cancelled = service();
  {
    tarv_engine::answers::IndexWarming dropped(cancelled.m);
    dropped.cancel();
    dropped.wait();
  }
  EXPECT_EQ(answers(cancelled.m), expected);

  // An empty graph has nothing to build.
  MergedGraph empty;
  tarv_engine::answers::IndexWarming none(empty);
  none.wait();
}

// While a foreground call is held, a warming starts none of its indexes;
// cancelled meanwhile, it ends at once without them; once no call is held
// it builds them all. The answers stay those built on first use.
TEST(Warm, WarmingWaitsForForegroundCalls) {
  Fixture lazy = service();
  const auto expected = answers(lazy.m);

  Fixture held = service();
  std::atomic<int> ran = 0;
  const std::vector<tarv_engine::answers::IndexTask> more = {[&] { ++ran; }};
  std::optional<tarv_engine::answers::ForegroundCall> first(std::in_place), second(std::in_place);
  tarv_engine::answers::IndexWarming waiting(held.m, more);
  {
    tarv_engine::answers::IndexWarming dropped(held.m, more);
    dropped.cancel();
    dropped.wait();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran.load(), 0);
  first.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran.load(), 0) << "one call is still held";
  second.reset();
  waiting.wait();
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(answers(held.m), expected);
}

}  // namespace

}  // namespace warm_test
