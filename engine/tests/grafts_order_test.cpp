// The post-cache grafts driver: the order in which it calls the steps whose
// extractors it is given, and the wrapper pass hand-off.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "engine/src/pipeline/grafts/grafts.h"
#include "engine/tests/graft_fixture.h"
#include "testing/src/stderr_capture.h"

namespace tarv_engine::build::grafts {
namespace grafts_order_test {

using testing_grafts::Repo;
namespace nk = tarv_code_domain::node_kind;

using Log = std::vector<std::string>;

class LogSources : public wrappers::WrapperSources {
 public:
  explicit LogSources(Log& log) : log_(log) {}
  std::vector<wrappers::Site> collection_param_calls(std::string_view) const override {
    log_.push_back("infer");
    return {{0, "coll"}};
  }
  std::pair<std::vector<wrappers::Candidate>, uint64_t> owner_candidates(
      const wrappers::GoFile& f, std::span<const wrappers::Site>) const override {
    return {{{"findOne", std::string(f.path), 0}}, 0};
  }

 private:
  Log& log_;
};

class LogPass : public wrappers::WrapperPass {
 public:
  explicit LogPass(Log& log) : log_(log) {}
  void mint(bool second, lang_build::Groups&, wrappers::Files, tarv_core::RepoId, const route::ModuleQnames&,
            std::vector<std::string>&) override {
    log_.push_back(second ? "mint2" : "mint1");
  }
  void report(std::string_view label) const override { log_.push_back("report " + std::string(label)); }

 private:
  Log& log_;
};

class LogFactory : public wrappers::WrapperPassFactory {
 public:
  LogFactory(Log& log, bool make) : log_(log), make_(make) {}
  std::unique_ptr<wrappers::WrapperPass> scan(const tarv_code_domain::tarv_config::LoadedConfig* overlay,
                                              wrappers::InferredWrappers inferred, wrappers::Files,
                                              std::vector<std::string>&) const override {
    std::string line = "scan overlay=" + std::string(overlay ? "yes" : "no");
    for (const auto& w : inferred.wrappers) line += " " + w.name + "/" + std::to_string(w.level);
    log_.push_back(line);
    return make_ ? std::make_unique<LogPass>(log_) : nullptr;
  }

 private:
  Log& log_;
  bool make_;
};

class LogPages : public next_pages::PageGrafter {
 public:
  explicit LogPages(Log& log) : log_(log) {}
  std::optional<std::string> page_route(std::string_view rel) const override {
    log_.push_back("page " + std::string(rel));
    return std::nullopt;
  }
  std::optional<next_pages::PageGraft> graft_page(std::string_view, std::string_view, tarv_core::NodeId,
                                                  tarv_core::RepoId) const override {
    return std::nullopt;
  }

 private:
  Log& log_;
};

class LogRefolder : public SiteRefolder {
 public:
  LogRefolder(Log& log, std::string name) : log_(log), name_(std::move(name)) {}
  SiteFold extract(std::string_view, std::string_view, tarv_core::NodeId, tarv_core::RepoId,
                   const ConstResolver&) const override {
    log_.push_back(name_);
    return {};
  }
  void replace(tarv_code_domain::FileParse&, tarv_core::NodeId, std::string_view, SiteFold) const override {}

 private:
  Log& log_;
  std::string name_;
};

// The pre-filters read only the texts and may run beside the other steps,
// so they are counted apart; the search they admit is logged in order.
class LogRpc : public rpc_needles::RpcExtractors {
 public:
  explicit LogRpc(Log& log) : log_(log) {}
  bool file_has_grpc_context(std::string_view) const override {
    ++gated;  // called from pool workers
    return false;
  }
  bool may_hold_grpc_server(std::string_view text) const override {
    return text.find("Collection") != std::string_view::npos;
  }
  rpc_needles::GrpcNodes extract_grpc_server_nodes(std::string_view, std::string_view path, tarv_core::NodeId,
                                                   tarv_core::RepoId, std::span<const rpc_needles::ProtoServiceRef>,
                                                   const rpc_needles::NeedleRecord&) const override {
    std::lock_guard lock(mu_);
    log_.push_back("search " + std::string(path));
    return {};
  }
  mutable std::atomic<int> gated{0};

 private:
  Log& log_;
  mutable std::mutex mu_;
};

TEST(ApplyPostCache, StepOrderAndWrapperHandOff) {
  Repo r({{"package.json", R"({"dependencies":{"next":"1"}})"},
          {"store/db.go", "func findOne(coll string) { c.Collection(coll) }"}});
  for (bool with_pass : {true, false}) {
    Log log;
    lang_build::Groups g;
    g["go"].push_back(r.record("store/db.go"));
    testing_grafts::add_node(g["go"][0], tarv_core::NodeId(1), nk::QUEUE_PRODUCER, "queue_producer:t",
                             r.module("store/db.go"), "store/db.go");
    testing_grafts::add_node(g["go"][0], tarv_core::NodeId(2), nk::EVENT_EMITTER, "event_emit:e",
                             r.module("store/db.go"), "store/db.go");
    LogSources sources(log);
    LogFactory factory(log, with_pass);
    LogPages pages(log);
    LogRefolder queues(log, "queues"), events(log, "events");
    LogRpc rpc(log);
    GraftExtractors x{&sources, &factory, &pages, {&queues, &events}, &rpc};
    rpc_needles::RpcContext ctx;
    ctx.services.push_back({"S", {}, {}, {}, {}, {}});
    GraftInputs in{r.files, r.repo, {}, {}, nullptr, nullptr, "r"};
    in.rpc_context = &ctx;
    in.extractors = &x;
    std::vector<std::string> errors;
    tarv_testing::StderrCapture err;
    apply_post_cache(g, in, errors);
    const std::string printed = err.take();
    EXPECT_NE(printed.find("[grpc-client] 0 stubs from 1 known services (proto-needle +0) repo=r\n"),
              std::string::npos);
    Log want{"infer", "scan overlay=no findOne/1"};
    if (with_pass) want.push_back("mint1");
    want.insert(want.end(), {"page package.json", "page store/db.go", "queues", "events"});
    if (with_pass) want.insert(want.end(), {"mint2", "report r"});
    want.push_back("search store/db.go");
    EXPECT_EQ(log, want) << with_pass;
    // package.json has no language, so it is never searched and not scanned.
    EXPECT_EQ(rpc.gated.load(), 1) << "one pre-filter scan per searchable file";
    EXPECT_TRUE(errors.empty());
  }
}

TEST(ApplyPostCache, WithoutExtractorsNothingChanges) {
  Repo r({{"store/db.go", "func findOne(coll string) { c.Collection(coll) }"},
          {"package.json", R"({"dependencies":{"next":"1"}})"},
          {"pages/index.tsx", "export default 1"}});
  lang_build::Groups g;
  g["go"].push_back(r.record("store/db.go"));
  testing_grafts::add_node(g["go"][0], tarv_core::NodeId(1), nk::QUEUE_PRODUCER, "queue_producer:t",
                           r.module("store/db.go"), "store/db.go");
  g["react"].push_back(r.record("pages/index.tsx"));
  const auto before = g;
  GraftInputs in{r.files, r.repo, {}, {}, nullptr, nullptr, "r"};
  std::vector<std::string> errors;
  tarv_testing::StderrCapture err;
  EXPECT_EQ(apply_post_cache(g, in, errors), rpc_needles::RpcNeedleStats{});
  EXPECT_EQ(err.take(), "");
  EXPECT_EQ(g, before);
  EXPECT_TRUE(errors.empty());
}

}  // namespace grafts_order_test
}  // namespace tarv_engine::build::grafts
