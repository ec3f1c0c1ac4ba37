#include "activation/src/passes.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarv_activation::passes {
namespace passes_test {

struct Log {
  std::vector<std::string> calls;
};
struct Ctx {};

void a(Log& l, const Ctx&) { l.calls.push_back("a"); }
void b(Log& l, const Ctx&) { l.calls.push_back("b"); }
void c(Log& l, const Ctx&) { l.calls.push_back("c"); }
void d(Log& l, const Ctx&) { l.calls.push_back("d"); }
void boom(Log&, const Ctx&) { throw std::runtime_error("boom"); }

constexpr std::string_view kAfterD[] = {"d"};

// Finalize first in the table, and a row whose `after` names a later row of
// its own stage: the runner orders by stage, then table order, and nothing else.
const PassSpec<Log, Ctx> kTable[] = {
    {"a", {}, {}, a, Stage::Finalize},
    {"b", kAfterD, {}, b, Stage::Post},
    {"c", {}, {}, c, Stage::Resolve},
    {"d", {}, {}, d, Stage::Post},
};

TEST(PassRegistry, RunsByStageThenTableOrder) {
  PassRegistry<Log, Ctx> reg{kTable};
  Log log;
  PassReport r = reg.run(log, Ctx{});
  EXPECT_EQ(log.calls, (std::vector<std::string>{"c", "b", "d", "a"}));
  EXPECT_EQ(r.ran, (std::vector<std::string_view>{"c", "b", "d", "a"}));
  ASSERT_EQ(r.timings.size(), 4u);
  EXPECT_EQ(r.stage_counts, (std::array<uint64_t, 3>{1, 2, 1}));
  Duration post = r.timings[1].second + r.timings[2].second;
  EXPECT_EQ(r.stage_totals[1], post);
  EXPECT_EQ(r.stage_totals[0], r.timings[0].second);
  EXPECT_TRUE(r.slowest().has_value());
}

TEST(PassRegistry, EmptyTable) {
  PassRegistry<Log, Ctx> reg{};
  Log log;
  PassReport r = reg.run(log, Ctx{});
  EXPECT_TRUE(r.ran.empty());
  EXPECT_TRUE(r.timings.empty());
  EXPECT_EQ(r.stage_counts, (std::array<uint64_t, 3>{0, 0, 0}));
  EXPECT_EQ(r.stage_totals[2], Duration{});
  EXPECT_FALSE(r.slowest().has_value());
}

TEST(PassReport, SlowestKeepsTheEarliestAmongEquals) {
  PassReport r;
  r.timings = {{"x", Duration{0, 5}}, {"y", Duration{1, 0}}, {"z", Duration{1, 0}}, {"w", Duration{0, 999999999}}};
  auto s = r.slowest();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "y");
  EXPECT_EQ(Duration::of(std::chrono::nanoseconds(2500000001)), (Duration{2, 500000001}));
  EXPECT_EQ((Duration{1, 600000000} + Duration{0, 600000000}), (Duration{2, 200000000}));
}

TEST(PassRegistry, APassThatThrowsStopsTheRun) {
  const PassSpec<Log, Ctx> table[] = {{"a", {}, {}, a, Stage::Resolve}, {"boom", {}, {}, boom, Stage::Post},
                                      {"d", {}, {}, d, Stage::Finalize}};
  PassRegistry<Log, Ctx> reg{table};
  Log log;
  EXPECT_THROW(reg.run(log, Ctx{}), std::runtime_error);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"a"}));
}

// Two-phase rows: each read notes how many calls the log held when it read,
// and its step appends the name with that count.
template <const char* Name>
ApplyStep<Log> read_as(const Log& l, const Ctx&) {
  const size_t seen = l.calls.size();
  return [seen](Log& g) { g.calls.push_back(std::string(Name) + std::to_string(seen)); };
}
template <const char* Name>
void run_as(Log& l, const Ctx& ctx) {
  read_as<Name>(l, ctx)(l);
}
ApplyStep<Log> read_boom(const Log&, const Ctx&) { throw std::runtime_error("boom"); }

constexpr char kP[] = "p", kQ[] = "q", kR[] = "r";
constexpr std::string_view kAfterQ[] = {"q"};

// Neighbouring two-phase rows read the graph as their batch found it and
// apply in table order; a row whose `after` names one of them, a one-phase
// row or a new stage starts afresh.
TEST(PassRegistry, TwoPhaseRowsReadTogetherAndApplyInOrder) {
  const PassSpec<Log, Ctx> table[] = {
      {"c", {}, {}, c, Stage::Resolve},
      {"p", {}, {}, run_as<kP>, Stage::Resolve, read_as<kP>},
      {"q", {}, {}, run_as<kQ>, Stage::Resolve, read_as<kQ>},
      {"r", kAfterQ, {}, run_as<kR>, Stage::Resolve, read_as<kR>},
      {"d", {}, {}, d, Stage::Resolve},
      {"p", {}, {}, run_as<kP>, Stage::Resolve, read_as<kP>},
      {"q", {}, {}, run_as<kQ>, Stage::Post, read_as<kQ>},
  };
  PassRegistry<Log, Ctx> reg{table};
  Log log;
  PassReport r = reg.run(log, Ctx{});
  EXPECT_EQ(log.calls, (std::vector<std::string>{"c", "p1", "q1", "r3", "d", "p5", "q6"}));
  EXPECT_EQ(r.ran, (std::vector<std::string_view>{"c", "p", "q", "r", "d", "p", "q"}));
  EXPECT_EQ(r.stage_counts, (std::array<uint64_t, 3>{6, 1, 0}));
}

// A read that throws ends the run before any step of its batch applies.
TEST(PassRegistry, AThrowingReadAppliesNothingOfItsBatch) {
  const PassSpec<Log, Ctx> table[] = {{"p", {}, {}, run_as<kP>, Stage::Resolve, read_as<kP>},
                                      {"boom", {}, {}, boom, Stage::Resolve, read_boom},
                                      {"d", {}, {}, d, Stage::Post}};
  PassRegistry<Log, Ctx> reg{table};
  Log log;
  EXPECT_THROW(reg.run(log, Ctx{}), std::runtime_error);
  EXPECT_TRUE(log.calls.empty());
}

}  // namespace passes_test
}  // namespace tarv_activation::passes
